/*
 * Runs one tag's actor coroutine: spawn_actor starts actor_task, which builds an Actor from its
 * ActorStart and awaits its loop. The loop takes commands from the mailbox and drops reads whose
 * caller has gone. It runs short commands in place through the execute overloads, hands long ones
 * to the fold threads, and yields after every kBudget commands run in place. When nothing is
 * queued it checks the idle tick and otherwise sleeps on the mailbox doorbell. Each insert keeps
 * the window totals in step with the ring: it adds the new interval and subtracts the one the
 * overwrite evicts.
 */
#include "storage/actor.hpp"

#include <algorithm>
#include <new>
#include <optional>
#include <string_view>
#include <type_traits>
#include <utility>

#include <fmt/format.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/log/log.hpp"
#include "platform/sync/run_on.hpp"
#include "platform/sync/wakeup.hpp"
#include "storage/folds.hpp"
#include "storage/run_salt.hpp"

namespace kestrum::storage {

namespace {

namespace asio = boost::asio;
using log::DebugText;
using log::Level;

// Commands handled in a row before the actor lets other work on its thread run.
constexpr int kBudget = 128;

// Formats an optional for a debug log field as "Some(v)" or "None"; some_text does the same but
// uses fmt's debug specifier, so the string is shown quoted and escaped.
template <typename V>
std::string some(const std::optional<V>& v) {
  return v ? fmt::format("Some({})", *v) : std::string("None");
}
std::string some_text(const std::optional<std::string>& v) {
  return v ? fmt::format("Some({:?})", *v) : std::string("None");
}

// Holds the state of one actor life; its `run` is the task body.
template <typename T>
class Actor {
  using Clock = std::chrono::steady_clock;

 public:
  // Takes everything out of the ActorStart; the start is left moved-from and is not used again.
  explicit Actor(ActorStart<T>&& s)
      : tag_(std::move(s.tag)),
        epoch_(s.epoch),
        run_(s.run),
        ring_(std::move(s.ring)),
        idle_timeout_(s.idle_timeout),
        folds_(s.folds),
        commands_(std::move(s.commands)),
        idle_reports_(std::move(s.idle_reports)) {}

  asio::awaitable<void> run() {
    log::info(kTarget, "Actor task started",
              {{"tag", tag_},
               {"epoch", epoch_},
               {"buffer_length", ring_.capacity()},
               {"idle_timeout", DebugText{debug_duration(idle_timeout_)}}});
    // The Wakeup resumes the actor when the command mailbox's doorbell rings, or at the deadline
    // passed to wait.
    auto executor = co_await asio::this_coro::executor;
    platform::Wakeup wakeup(executor, commands_.doorbell());
    const auto period = idle_check_period(idle_timeout_);
    std::optional<Clock::time_point> next_tick;
    // When idle_check_period gives no period, next_tick stays empty: on_tick never runs and the
    // wait below has no deadline.
    if (period) next_tick = Clock::now();  // the first tick comes at once

    int budget = kBudget;
    for (;;) {
      // A waiting command always goes before a due tick.
      auto popped = commands_.try_pop();
      if (popped.item) {
        // A skipped read does not count against the budget; it costs only the pop.
        if (abandoned(*popped.item)) continue;
        // For example, Newest with n = 10000 on a ring holding 5000 spans 5000; with the default
        // min_records of 4096 it goes to the fold threads. Without fold threads every command runs
        // here.
        if (folds_ && span(popped.item->kind) >= folds_->min_records) {
          co_await handle_apart(std::move(*popped.item));
          // The hand-over already suspended the actor and let other work run, so the count starts
          // afresh.
          budget = kBudget;
          continue;
        }
        handle(std::move(*popped.item));
        // After 128 commands in a row, the post requeues the actor behind other work on the same
        // executor, so a busy tag cannot hold the thread.
        if (--budget == 0) {
          budget = kBudget;
          co_await asio::post(executor, asio::use_awaitable);
        }
        continue;
      }
      // Closure is acted on only when no item came, so every command queued before the close is
      // still answered before the loop ends.
      if (popped.closed) break;
      if (next_tick) {
        const auto now = Clock::now();
        if (now >= *next_tick) {
          on_tick();
          // Ticks missed while busy are skipped, not delivered in a burst.
          *next_tick += ((now - *next_tick) / *period + 1) * *period;
          continue;
        }
      }
      // Sleeps until a command rings the doorbell or the next tick is due.
      co_await wakeup.wait(next_tick);
    }
    log::debug(kTarget, "Actor shutting down: channel closed", {{"tag", tag_}});
    log::info(kTarget, "Actor task exited", {{"tag", tag_}});
  }

 private:
  // A bad_alloc leaves no answer. The reply sender is dropped with the command unsent, and the
  // loop goes on with the next command.
  void handle(ActorCommand<T>&& command) {
    std::optional<DispatchResult<T>> answer;
    try {
      answer.emplace(execute_any(command.kind));
    } catch (const std::bad_alloc&) {
      out_of_memory();
      return;
    }
    // A caller that stopped waiting is no concern: the command's effect stays.
    command.reply.send(std::move(*answer));
  }

  // A read whose caller has gone (a timed-out request, or a fleet query that ended before this
  // tag's turn) is not worth its copy or fold: nobody would see the answer. An insert always runs:
  // its record stays whether or not anyone waits for the sequence.
  static bool abandoned(const ActorCommand<T>& command) {
    // Only the reply's receiver is checked, so a read is skipped only when its caller has already
    // dropped it.
    return !std::holds_alternative<command::Insert<T>>(command.kind) && command.reply.receiver_gone();
  }

  // Runs a long command on the fold threads and answers it from there; the actor waits, so its
  // commands stay one at a time and in order while other tags' actors go on.
  asio::awaitable<void> handle_apart(ActorCommand<T> command) {
    try {
      // Answered where it was built: the caller wakes without a hop back through here. The caller
      // may have gone while the command waited for a fold thread.
      co_await platform::run_on(folds_->executor, [this, &command] {
        if (!abandoned(command)) command.reply.send(execute_any(command.kind));
      });
    } catch (const std::bad_alloc&) {
      // A bad_alloc reaching here means no answer was sent, as in handle.
      out_of_memory();
    }
  }

  // Picks the execute overload by the command's alternative; each overload's result type converts
  // into DispatchResult.
  DispatchResult<T> execute_any(ActorCommandKind<T>& kind) {
    return std::visit([this](auto& c) { return DispatchResult<T>(execute(c)); }, kind);
  }

  void out_of_memory() {
    // Only an answer's copies allocate; a store never ends over it. The caller sees the reply
    // channel dropped and reports a storage failure.
    log::warn(kTarget, "Out of memory building an answer; reply dropped", {{"tag", tag_}});
  }

  // The records a command may read or copy at most; inserts and status read a handful.
  std::size_t span(const ActorCommandKind<T>& kind) const {
    // Examples with 5000 records held: Newest n = 10 spans 10; BySequence limit = 9000 spans 5000;
    // a WindowAggregate over the newest 100 samples spans 100; a time window spans all 5000.
    const std::size_t held = ring_.count();
    return std::visit(
        [held](const auto& c) -> std::size_t {
          using C = std::remove_cvref_t<decltype(c)>;
          if constexpr (std::is_same_v<C, command::Insert<T>> || std::is_same_v<C, command::Status>) {
            return 0;
          } else if constexpr (std::is_same_v<C, command::Newest> || std::is_same_v<C, command::Oldest>) {
            return std::min(c.n, held);
          } else if constexpr (std::is_same_v<C, command::BySequence>) {
            return std::min(c.limit, held);
          } else if constexpr (std::is_same_v<C, command::WindowAggregate> ||
                               std::is_same_v<C, command::FindEpisodes>) {
            // A window of the newest samples walks those alone; a time window walks the ring.
            return c.selection.samples
                       ? static_cast<std::size_t>(std::min<std::uint64_t>(*c.selection.samples, held))
                       : held;
          } else {
            return held;  // a dump, or a scan or fold that may walk the whole ring
          }
        },
        kind);
  }

  // Totals invariant: they sum the deltas between neighbouring records in the ring where uptime
  // rises. Example with capacity 3 holding sequences 5, 6 and 7: the insert subtracts delta(6 from
  // 5), pushes record 8, then adds delta(8 from 7). A non-rising uptime pair is never added, so it
  // is never subtracted either.
  result::Inserted execute(command::Insert<T>& c) {
    // Counts inserts executed. The idle report carries it, and the dispatcher compares it with the
    // inserts it forwarded.
    ++processed_;
    if (ring_.full()) {
      // The overwrite below removes the oldest interval: take it out of the totals first.
      const std::uint64_t evicted = ring_.oldest_sequence();
      // With capacity 1 the ring never holds two records, so no interval was ever added for the
      // evicted one.
      if (ring_.capacity() == 1) {
        log::debug(kTarget, "Eviction: single record in buffer, no interval to subtract",
                   {{"tag", tag_}, {"evicted_seq", evicted}});
      } else {
        const T& oldest = ring_.at(evicted);
        const T& successor = ring_.at(evicted + 1);
        if (successor.uptime_ms > oldest.uptime_ms) {
          totals_ = totals_.subtract_delta(successor.delta_to(oldest));
          log::debug(kTarget, "Evicted interval subtracted from totals",
                     {{"tag", tag_}, {"evicted_seq", evicted}, {"successor_seq", evicted + 1}});
        } else {
          log::debug(kTarget, "Eviction skipped: successor uptime not greater than evicted",
                     {{"tag", tag_}, {"evicted_seq", evicted}});
        }
      }
    }
    // push returns the new record's sequence. With at least two records held, seq - 1 is the one
    // before it.
    const std::uint64_t seq = ring_.push(c.record);
    if (ring_.count() >= 2) {
      const T& predecessor = ring_.at(seq - 1);
      const T& record = ring_.at(seq);
      if (record.uptime_ms > predecessor.uptime_ms) {
        totals_ = totals_.add_delta(record.delta_to(predecessor));
        log::debug(kTarget, "Insert delta added to totals",
                   {{"tag", tag_}, {"new_seq", seq}, {"pred_seq", seq - 1}});
      } else {
        log::debug(kTarget, "Insert delta skipped: new uptime not greater than predecessor",
                   {{"tag", tag_}, {"new_seq", seq}});
      }
    }
    return {seq};
  }

  result::Ok<T> execute(command::Newest& c) { return {records(ring_.get_newest_n(c.n))}; }
  result::Ok<T> execute(command::Oldest& c) { return {records(ring_.get_oldest_n(c.n))}; }
  result::Ok<T> execute(command::Dump&) { return {records(ring_.dump())}; }

  // Runs the range read, then answers SequenceNotFound with an empty list when nothing matched, or
  // when a one-record request got a record other than its anchor.
  DispatchResult<T> execute(command::BySequence& c) {
    const DebugText direction{debug_text(c.direction)};
    log::debug(kTarget, "BySequence query received",
               {{"tag", tag_}, {"sequence", c.sequence}, {"limit", c.limit}, {"direction", direction}});
    auto found = ring_.get_range(c.sequence, c.limit, c.direction);
    if (found.empty()) {
      log::debug(kTarget, "Sequence range query: no records found",
                 {{"tag", tag_}, {"sequence", c.sequence}, {"limit", c.limit}, {"direction", direction}});
      // The empty answer still goes through records, so it carries the ring's current metadata.
      return result::SequenceNotFound<T>{records({})};
    }
    if (c.limit == 1 && found.front().sequence != c.sequence) {
      // A single-record request insists on the exact anchor; the read moved it.
      log::debug(kTarget, "Sequence query: exact anchor not found in buffer",
                 {{"tag", tag_}, {"sequence", c.sequence}});
      return result::SequenceNotFound<T>{records({})};
    }
    log::debug(kTarget, "Sequence range query succeeded",
               {{"tag", tag_}, {"sequence", c.sequence}, {"count", found.size()}});
    return result::Ok<T>{records(std::move(found))};
  }

  result::Status<T> execute(command::Status&) {
    log::debug(kTarget, "Status query received", {{"tag", tag_}});
    return {StatusResponse<T>{totals_, ring_.metadata()}};
  }

  result::Ok<T> execute(command::TimeRange& c) {
    KESTRUM_LOG(Level::Debug, kTarget, "TimeRange query received",
                {{"tag", tag_},
                 {"from", DebugText{some(c.from)}},
                 {"to", DebugText{some(c.to)}},
                 {"limit", c.limit},
                 {"direction", DebugText{debug_text(c.direction)}},
                 {"event", DebugText{some_text(c.event)}}});
    std::optional<std::string_view> event;
    // The view points into c.event, which outlives the scan below.
    if (c.event) event = *c.event;
    auto found = ring_.get_time_range(c.from, c.to, c.limit, c.direction, event);
    log::debug(kTarget, "TimeRange scan complete", {{"tag", tag_}, {"matches", found.size()}});
    return {records(std::move(found))};
  }

  result::Changes<T> execute(command::FindChanges& c) {
    KESTRUM_LOG(Level::Debug, kTarget, "FindChanges query received",
                {{"tag", tag_},
                 {"field", c.field},
                 {"min_delta", c.min_delta},
                 {"from", DebugText{some(c.from)}},
                 {"to", DebugText{some(c.to)}},
                 {"limit", c.limit},
                 {"direction", DebugText{debug_text(c.direction)}}});
    auto matches = ring_.find_changes(c.field, c.min_delta, c.from, c.to, c.limit, c.direction);
    log::debug(kTarget, "FindChanges scan complete",
               {{"tag", tag_}, {"field", c.field}, {"matches", matches.size()}});
    ChangesResponse<T> response;
    // The count is taken before the move empties matches.
    response.count = matches.size();
    response.matches = std::move(matches);
    response.metadata = ring_.metadata();
    return {std::move(response)};
  }

  result::WindowAggregate<T> execute(command::WindowAggregate& c) {
    KESTRUM_LOG(Level::Debug, kTarget, "WindowAggregate query received",
                {{"tag", tag_},
                 {"samples", DebugText{some(c.selection.samples)}},
                 {"from", DebugText{some(c.selection.from)}},
                 {"to", DebugText{some(c.selection.to)}},
                 {"gauge_max", DebugText{some_text(c.gauge_max)}}});
    std::optional<std::string_view> gauge;
    if (c.gauge_max) gauge = *c.gauge_max;
    // fold_window does the work over the ring; the gauge name, when given, is passed as a view
    // into the command.
    auto response = fold_window(ring_, c.selection, gauge);
    log::debug(kTarget, "WindowAggregate fold complete",
               {{"tag", tag_},
                {"samples", response.samples},
                {"intervals", response.intervals},
                {"restarts", response.restarts}});
    return {std::move(response)};
  }

  result::Episodes execute(command::FindEpisodes& c) {
    KESTRUM_LOG(Level::Debug, kTarget, "FindEpisodes query received",
                {{"tag", tag_},
                 {"walk", DebugText{debug_text(c.walk)}},
                 {"samples", DebugText{some(c.selection.samples)}},
                 {"from", DebugText{some(c.selection.from)}},
                 {"to", DebugText{some(c.selection.to)}}});
    // The episode walk is done by fold_episodes; c.keep is passed through unchanged.
    auto response = fold_episodes(ring_, c.walk, c.selection, c.keep);
    log::debug(kTarget, "FindEpisodes walk complete",
               {{"tag", tag_}, {"episodes", response.episodes.size()}});
    return {std::move(response)};
  }

  result::Series execute(command::SeriesWalk& c) {
    KESTRUM_LOG(Level::Debug, kTarget, "SeriesWalk query received",
                {{"tag", tag_}, {"walk", DebugText{debug_text(c.walk)}}, {"fields", c.fields.size()}});
    // walk_series also receives run_, the per-life value the dispatcher derived from the epoch.
    auto response = walk_series(ring_, run_, c.walk, c.fields);
    log::debug(kTarget, "SeriesWalk walk complete",
               {{"tag", tag_},
                {"points", response.sequence.size()},
                {"slots_read", response.slots_read},
                {"gap", response.gap},
                {"truncated", response.truncated}});
    return {std::move(response)};
  }

  // Wraps found records with their count (taken before the move) and the ring's metadata as of
  // this answer.
  ActorResponse<T> records(std::vector<models::Record<T>> found) const {
    ActorResponse<T> response;
    response.count = found.size();
    response.records = std::move(found);
    response.metadata = ring_.metadata();
    return response;
  }

  // Reports only once the time since the last insert reaches idle_timeout_. The actor does not
  // stop; it keeps serving until the dispatcher closes its queue.
  void on_tick() {
    const auto elapsed = ring_.last_insert_elapsed();
    if (elapsed < idle_timeout_) return;
    IdleReport report;
    report.tag = tag_;
    report.epoch = epoch_;
    report.processed = processed_;
    // The newest record has sequence next_sequence() - 1; an empty ring reports 0.
    report.last_timestamp = ring_.empty() ? 0 : ring_.at(ring_.next_sequence() - 1).timestamp;
    report.silence_secs =
        static_cast<std::uint64_t>(std::chrono::duration_cast<std::chrono::seconds>(elapsed).count());
    const auto pushed = idle_reports_.try_push(std::move(report));
    switch (pushed.status) {
      case platform::PushStatus::Ok:
        log::debug(kTarget, "Actor idle timeout expired, notifying dispatcher",
                   {{"tag", tag_}, {"epoch", epoch_}, {"processed", processed_}});
        break;
      case platform::PushStatus::Full:
        // The silence only grows until an insert, so the next tick sends the report again.
        log::debug(kTarget, "Idle report dropped: report channel full, next tick retries",
                   {{"tag", tag_}, {"epoch", epoch_}, {"processed", processed_}});
        break;
      case platform::PushStatus::Closed:
        log::debug(
            kTarget,
            "Idle report dropped: dispatcher no longer receiving, actor keeps serving until its command "
            "channel closes",
            {{"tag", tag_}, {"epoch", epoch_}, {"processed", processed_}});
        break;
    }
  }

  std::string tag_;
  // Rises with each actor the dispatcher spawns; the dispatcher uses it to ignore reports from an
  // earlier actor of the same tag.
  std::uint64_t epoch_;
  std::uint64_t run_;
  RingBuffer<T> ring_;
  std::chrono::nanoseconds idle_timeout_;
  std::optional<FoldThreads> folds_;
  typename platform::Mailbox<ActorCommand<T>>::Receiver commands_;
  platform::Mailbox<IdleReport>::Sender idle_reports_;
  // Starts value-initialised and changes only in execute(Insert).
  typename T::Totals totals_{};
  std::uint64_t processed_ = 0;
};

// The Actor lives in this coroutine frame for the whole task, so the `this` captured during a
// hand-over stays valid.
template <typename T>
asio::awaitable<void> actor_task(ActorStart<T> start) {
  Actor<T> actor(std::move(start));
  co_await actor.run();
}

}  // namespace

template <typename T>
void spawn_actor(const StoreExecutor& executor, ActorStart<T> start) {
  // Detached: no handle is kept. The actor's end is seen only through its closed mailbox.
  asio::co_spawn(executor, actor_task<T>(std::move(start)), asio::detached);
}

// Explicit instantiations for the two record types the header declares extern.
template void spawn_actor<models::ClientStats>(const StoreExecutor&, ActorStart<models::ClientStats>);
template void spawn_actor<models::ServerStats>(const StoreExecutor&, ActorStart<models::ServerStats>);

}  // namespace kestrum::storage
