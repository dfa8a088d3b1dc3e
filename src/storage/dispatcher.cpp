/*
 * Runs the per-store dispatcher. Dispatcher::spawn makes a request mailbox and an idle-report
 * mailbox that share one doorbell, then starts a joinable DispatcherTask coroutine. The task owns
 * the tag table, which maps each live tag to its actor's command sender. It starts an actor on a
 * tag's first insert, forwards other commands to that actor, and answers ListTags and Evictions
 * itself. Actors' idle reports are judged against spawn epochs and forwarded-insert counts before
 * an actor is evicted and logged. Callers use offer or send, which push without waiting and then
 * await a one-shot reply.
 */
#include "storage/dispatcher.hpp"

#include <deque>
#include <new>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <boost/asio/post.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "platform/log/log.hpp"
#include "storage/actor.hpp"
#include "storage/run_salt.hpp"

namespace kestrum::storage {

namespace {

namespace asio = boost::asio;
using log::DebugText;
using platform::PushStatus;

// Only the newest 64 evictions are kept; each push past that drops the oldest.
constexpr std::size_t kEvictionLogLength = 64;
// Requests handled in a row before the task lets other work on its thread run.
constexpr int kBudget = 128;

// What the task logs for a forwarded command: when its tag has no actor (none: no log), when
// the actor's queue is full, and when it is closed.
struct Messages {
  // Null for Newest, Oldest and Dump, whose unknown-tag case answers NotFound without a log line.
  const char* not_found;
  const char* full;
  const char* closed;
};

// Chosen at compile time per command type; the static_assert turns any command left out of the
// chain into a build error.
template <typename C>
constexpr Messages messages_of() {
  if constexpr (std::is_same_v<C, command::Newest>) {
    return {nullptr, "Actor channel full during newest query",
            "Actor channel closed during newest query, removed"};
  } else if constexpr (std::is_same_v<C, command::Oldest>) {
    return {nullptr, "Actor channel full during oldest query",
            "Actor channel closed during oldest query, removed"};
  } else if constexpr (std::is_same_v<C, command::Dump>) {
    return {nullptr, "Actor channel full during dump query",
            "Actor channel closed during dump query, removed"};
  } else if constexpr (std::is_same_v<C, command::BySequence>) {
    return {"Sequence query: tag not found", "Actor channel full during sequence query",
            "Actor channel closed during sequence query, removed"};
  } else if constexpr (std::is_same_v<C, command::Status>) {
    return {"Status query: tag not found", "Actor channel full during status query",
            "Actor channel closed during status query, removed"};
  } else if constexpr (std::is_same_v<C, command::TimeRange>) {
    return {"Time range query: tag not found", "Actor channel full during time range query",
            "Actor channel closed during time range query, removed"};
  } else if constexpr (std::is_same_v<C, command::FindChanges>) {
    return {"Changes query: tag not found", "Actor channel full during changes query",
            "Actor channel closed during changes query, removed"};
  } else if constexpr (std::is_same_v<C, command::WindowAggregate>) {
    return {"Window aggregate: tag not found", "Actor channel full during window aggregate",
            "Actor channel closed during window aggregate, removed"};
  } else if constexpr (std::is_same_v<C, command::FindEpisodes>) {
    return {"Episode walk: tag not found", "Actor channel full during episode walk",
            "Actor channel closed during episode walk, removed"};
  } else {
    static_assert(std::is_same_v<C, command::SeriesWalk>);
    return {"Series walk: tag not found", "Actor channel full during series walk",
            "Actor channel closed during series walk, removed"};
  }
}

// Everything the task copies at spawn, including the run salt drawn once per dispatcher.
struct TaskSetup {
  DispatcherConfig config;
  std::chrono::nanoseconds idle_timeout;
  std::uint64_t run_salt;
  std::optional<FoldThreads> folds;
};

// The state of one dispatcher task; `run` is the task body. Touched by that task alone.
template <typename T>
class DispatcherTask {
  using ActorSender = typename platform::Mailbox<ActorCommand<T>>::Sender;

 public:
  DispatcherTask(const TaskSetup& setup, typename platform::Mailbox<DispatcherRequest<T>>::Receiver requests,
                 platform::Mailbox<IdleReport>::Sender idle_tx,
                 platform::Mailbox<IdleReport>::Receiver idle_rx, asio::io_context::executor_type base)
      : max_tags_(setup.config.max_tags),
        buffer_length_(setup.config.buffer_length),
        idle_timeout_(setup.idle_timeout),
        actor_channel_size_(setup.config.actor_channel_size),
        run_salt_(setup.run_salt),
        folds_(setup.folds),
        base_(base),
        requests_(std::move(requests)),
        idle_tx_(std::move(idle_tx)),
        idle_rx_(std::move(idle_rx)) {}

  asio::awaitable<void> run() {
    log::debug(kTarget, "Dispatcher task started",
               {{"max_tags", max_tags_},
                {"buffer_length", buffer_length_},
                {"idle_timeout", DebugText{debug_duration(idle_timeout_)}}});
    auto executor = co_await asio::this_coro::executor;
    // The request and idle-report queues ring the same doorbell, so one wait covers both.
    const auto bell = requests_.doorbell();
    int budget = kBudget;
    for (;;) {
      // A ready request always goes before a ready idle report.
      auto request = requests_.try_pop();
      if (request.item) {
        handle(std::move(*request.item));
      } else if (request.closed) {
        break;
      } else if (auto report = idle_rx_.try_pop(); report.item) {
        on_idle_report(*report.item);
      } else {
        co_await bell->async_wait(asio::use_awaitable);
        continue;
      }
      // Every handled request or report counts; waking from the bell does not.
      if (--budget == 0) {
        budget = kBudget;
        co_await asio::post(executor, asio::use_awaitable);
      }
    }
    log::debug(kTarget, "Dispatcher request channel closed, shutting down");
    // Dropping the tag table closes every actor's queue; each actor drains and ends by itself.
    evictions_.clear();
    forwarded_ = {};
    epochs_ = {};
    // Clearing the table drops each actor's command sender. The task does not wait for the actors
    // to finish.
    table_.clear();
    idle_tx_ = {};
    idle_rx_ = {};
    requests_ = {};
  }

 private:
  void handle(DispatcherRequest<T>&& request) {
    try {
      // The reply is moved into the chosen handler. If bad_alloc strikes, the reply is dropped
      // unanswered with the request.
      std::visit([&](auto& c) { on_command(request.tag, std::move(c), std::move(request.reply)); },
                 request.command);
    } catch (const std::bad_alloc&) {
      // The request is dropped, so its caller sees the store fail this once; the task goes on.
      log::warn(kTarget, "Out of memory handling a request; request dropped", {{"tag", request.tag}});
    }
  }

  // Inserts alone start actors. The cap counts live tags, so with max_tags 10 and 10 tags live, an
  // insert for a new tag gets CapacityExceeded while inserts for existing tags still go through.
  void on_command(const std::string& tag, command::Insert<T>&& c, ReplySender<T>&& reply) {
    auto it = table_.find(tag);
    if (it == table_.end()) {
      if (table_.size() >= max_tags_) {
        reply.send(result::CapacityExceeded{});
        KESTRUM_LOG(log::Level::Debug, kTarget, fmt::format("Rejecting insert: at capacity ({})", max_tags_),
                    {{"tag", tag}});
        return;
      }
      it = start_actor(tag);
      if (it == table_.end()) {
        reply.send(result::Busy{});
        return;
      }
    }
    auto pushed = it->second.try_push(ActorCommand<T>{ActorCommandKind<T>(std::move(c)), std::move(reply)});
    switch (pushed.status) {
      case PushStatus::Ok:
        // Counted only when the push succeeded; judge_idle_report weighs this count against the
        // processed count in the actor's idle report.
        forwarded_.record(tag);
        return;
      case PushStatus::Full:
        log::debug(kTarget, "Actor channel full during insert", {{"tag", tag}});
        // A refused push returns the command, so its reply can still be answered.
        pushed.returned->reply.send(result::Busy{});
        return;
      case PushStatus::Closed:
        // A closed queue means the actor has ended. Its entry goes without an eviction record, and
        // the next insert for the tag starts a fresh actor.
        remove_tag(it);
        log::info(kTarget, "Actor channel closed during insert, removed", {{"tag", tag}});
        pushed.returned->reply.send(result::NotFound{});
        return;
    }
  }

  void on_command(const std::string&, command::ListTags&&, ReplySender<T>&& reply) {
    std::vector<std::string> tags;
    tags.reserve(table_.size());
    // Tags come in the table's iteration order.
    for (const auto& entry : table_) tags.push_back(entry.first);
    log::debug(kTarget, "Listing active tags", {{"count", tags.size()}});
    reply.send(result::Tags{std::move(tags)});
  }

  void on_command(const std::string&, command::Evictions&&, ReplySender<T>&& reply) {
    // Oldest eviction first, since new ones are appended at the back.
    std::vector<EvictionRecord> copy(evictions_.begin(), evictions_.end());
    log::debug(kTarget, "Copying eviction log", {{"count", copy.size()}});
    reply.send(result::Evictions{std::move(copy)});
  }

  // Every other command goes to the tag's actor unchanged.
  template <typename C>
  void on_command(const std::string& tag, C&& c, ReplySender<T>&& reply) {
    constexpr Messages m = messages_of<std::remove_cvref_t<C>>();
    auto it = table_.find(tag);
    // An unknown tag gets NotFound; reads never start an actor.
    if (it == table_.end()) {
      if constexpr (std::is_same_v<std::remove_cvref_t<C>, command::BySequence>) {
        log::debug(kTarget, m.not_found, {{"tag", tag}, {"sequence", c.sequence}});
      } else if constexpr (m.not_found != nullptr) {
        log::debug(kTarget, m.not_found, {{"tag", tag}});
      }
      reply.send(result::NotFound{});
      return;
    }
    auto pushed =
        it->second.try_push(ActorCommand<T>{ActorCommandKind<T>(std::forward<C>(c)), std::move(reply)});
    switch (pushed.status) {
      case PushStatus::Ok:
        return;
      case PushStatus::Full:
        log::debug(kTarget, m.full, {{"tag", tag}});
        pushed.returned->reply.send(result::Busy{});
        return;
      case PushStatus::Closed:
        remove_tag(it);
        log::info(kTarget, m.closed, {{"tag", tag}});
        pushed.returned->reply.send(result::NotFound{});
        return;
    }
  }

  // Starts an actor for `tag` and enters it in the table; the end iterator when its ring cannot
  // be allocated (the insert is then refused, and nothing else changes).
  typename TagMap<ActorSender>::iterator start_actor(const std::string& tag) {
    // The ring is allocated first, so a failure leaves the table, epochs and counts untouched.
    auto ring = RingBuffer<T>::create(static_cast<std::size_t>(buffer_length_));
    if (!ring) {
      log::warn(kTarget, "Ring buffer allocation failed, insert refused",
                {{"tag", tag}, {"buffer_length", buffer_length_}});
      return table_.end();
    }
    auto [tx, rx] = platform::Mailbox<ActorCommand<T>>::make(static_cast<std::size_t>(actor_channel_size_));
    // One counter across all tags starting at 0, so the first actor gets epoch 1. A tag spawned
    // again always gets a higher epoch than its earlier actor.
    const std::uint64_t epoch = ++epoch_counter_;
    epochs_.insert(tag, epoch);
    // The new actor starts from zero forwarded inserts, matching its processed count of zero.
    forwarded_.reset(tag);
    spawn_actor<T>(base_, ActorStart<T>{tag, epoch, run_value(epoch, run_salt_), std::move(*ring),
                                        idle_timeout_, folds_, std::move(rx), idle_tx_});
    auto it = table_.emplace(tag, std::move(tx)).first;
    log::info(kTarget, "Spawned new actor", {{"tag", tag}, {"epoch", epoch}, {"count", table_.size()}});
    return it;
  }

  // Forgets a tag whose actor has ended; no eviction record.
  void remove_tag(typename TagMap<ActorSender>::iterator it) {
    // The tag is copied before the erase, which destroys the key the iterator refers to.
    const std::string tag = it->first;
    table_.erase(it);
    forwarded_.remove(tag);
    epochs_.remove(tag);
  }

  void on_idle_report(const IdleReport& report) {
    // A Zombie report comes from an epoch that is no longer current for the tag, and is ignored.
    // Skip means inserts are still on their way to the actor. Only Evict removes the tag.
    switch (judge_idle_report(report.tag, report.epoch, report.processed, epochs_, forwarded_)) {
      case IdleVerdict::Zombie: {
        const auto current = epochs_.get(report.tag);
        KESTRUM_LOG(log::Level::Debug, kTarget, "Ignoring idle report from a dead actor epoch (zombie)",
                    {{"tag", report.tag},
                     {"report_epoch", report.epoch},
                     {"current_epoch",
                      DebugText{current ? fmt::format("Some({})", *current) : std::string("None")}}});
        return;
      }
      case IdleVerdict::Skip:
        // Inserts reached the actor's queue after it took stock: it is not idle.
        log::debug(kTarget, "Skipping idle eviction: inserts forwarded after the actor's idle report",
                   {{"tag", report.tag},
                    {"forwarded", forwarded_.get(report.tag)},
                    {"processed_in_report", report.processed}});
        return;
      case IdleVerdict::Evict:
        break;
    }
    // Erasing drops the sender, so the actor answers whatever is still queued and then ends.
    if (auto it = table_.find(report.tag); it != table_.end()) table_.erase(it);  // closes the actor's queue
    forwarded_.remove(report.tag);
    epochs_.remove(report.tag);
    evictions_.push_back(EvictionRecord{report.tag, report.last_timestamp, report.silence_secs});
    // Keeps the log at kEvictionLogLength entries.
    if (evictions_.size() > kEvictionLogLength) evictions_.pop_front();
    log::info(kTarget, "Evicted idle actor", {{"tag", report.tag}, {"count", table_.size()}});
  }

  const std::uint64_t max_tags_;
  const std::uint64_t buffer_length_;
  const std::chrono::nanoseconds idle_timeout_;
  const std::uint64_t actor_channel_size_;
  const std::uint64_t run_salt_;
  const std::optional<FoldThreads> folds_;
  const asio::io_context::executor_type base_;

  typename platform::Mailbox<DispatcherRequest<T>>::Receiver requests_;
  platform::Mailbox<IdleReport>::Sender idle_tx_;  // held so the idle-report queue stays open
  platform::Mailbox<IdleReport>::Receiver idle_rx_;
  TagMap<ActorSender> table_;
  SpawnEpochs epochs_;
  ForwardedCounts forwarded_;
  // Only ever incremented, by start_actor.
  std::uint64_t epoch_counter_ = 0;
  std::deque<EvictionRecord> evictions_;
};

// The task object lives in this coroutine frame, so run's state lasts as long as the coroutine.
template <typename T>
asio::awaitable<void> dispatcher_task(TaskSetup setup,
                                      typename platform::Mailbox<DispatcherRequest<T>>::Receiver requests,
                                      platform::Mailbox<IdleReport>::Sender idle_tx,
                                      platform::Mailbox<IdleReport>::Receiver idle_rx,
                                      asio::io_context::executor_type base) {
  DispatcherTask<T> task(setup, std::move(requests), std::move(idle_tx), std::move(idle_rx), base);
  // The check takes the coroutine's own parameter copies, moved from above, for uses here.
  co_await task.run();  // NOLINT(bugprone-use-after-move)
}

}  // namespace

template <typename T>
Dispatcher<T> Dispatcher<T>::spawn(const StoreExecutors& executors, const DispatcherConfig& config) {
  // The configured idle time-out in seconds is converted to a duration; the other overload takes
  // one directly.
  return spawn(executors, config, seconds_to_duration(config.idle_timeout));
}

template <typename T>
Dispatcher<T> Dispatcher<T>::spawn(const StoreExecutors& executors, const DispatcherConfig& config,
                                   std::chrono::nanoseconds idle_timeout) {
  const auto executor = executors.tasks;
  const TaskSetup setup{config, idle_timeout, draw_run_salt(), executors.folds};
  auto [request_tx, request_rx] =
      platform::Mailbox<DispatcherRequest<T>>::make(static_cast<std::size_t>(config.handler_channel_size));
  // Built on the request receiver's doorbell, so the task's single wait hears both queues.
  auto [idle_tx, idle_rx] = platform::Mailbox<IdleReport>::make(kIdleReportCapacity, request_rx.doorbell());
  // The join handle lets an owner wait for the task, which ends once the request queue closes and
  // the loop drains it.
  auto handle = platform::spawn_joinable(
      executor,
      dispatcher_task<T>(setup, std::move(request_rx), std::move(idle_tx), std::move(idle_rx), executor));
  return Dispatcher(std::move(request_tx), std::move(handle));
}

// The handle sits in a heap slot with a mutex, so take_handle can hand it out from a const
// Dispatcher.
template <typename T>
Dispatcher<T>::Dispatcher(typename platform::Mailbox<DispatcherRequest<T>>::Sender sender,
                          platform::JoinHandle handle)
    : sender_(std::move(sender)), handle_(std::make_unique<HandleSlot>()) {
  handle_->handle.emplace(std::move(handle));
}

template <typename T>
asio::awaitable<std::optional<DispatchResult<T>>> Dispatcher<T>::send(std::string tag,
                                                                      DispatcherCommand<T> command) const {
  // Equivalent to offer followed by awaiting its reply.
  auto pending = offer(std::move(tag), std::move(command));
  co_return co_await pending.reply();
}

// Never waits for room: a full request queue answers Busy at once, and a closed one answers with
// an empty optional, without queuing anything.
template <typename T>
typename Dispatcher<T>::Pending Dispatcher<T>::offer(std::string tag, DispatcherCommand<T> command) const {
  auto [reply_tx, reply_rx] = platform::OneShot<DispatchResult<T>>::make();
  auto pushed =
      sender_.try_push(DispatcherRequest<T>{std::move(tag), std::move(command), std::move(reply_tx)});
  Pending pending;
  if (pushed.status == PushStatus::Full) {
    pending.settled_.emplace(DispatchResult<T>{result::Busy{}});
  } else if (pushed.status == PushStatus::Closed) {
    pending.settled_.emplace(std::nullopt);
  } else {
    pending.receiver_ = std::move(reply_rx);
  }
  return pending;
}

template <typename T>
asio::awaitable<std::optional<DispatchResult<T>>> Dispatcher<T>::Pending::reply() {
  // An answer settled at offer time is returned without suspending; otherwise this awaits the
  // one-shot reply.
  if (settled_) co_return std::move(*settled_);
  co_return co_await receiver_.receive();
}

template <typename T>
std::optional<platform::JoinHandle> Dispatcher<T>::take_handle() const {
  // A moved-from Dispatcher has no slot. Otherwise the first caller takes the handle and every
  // later call gets nullopt.
  if (!handle_) return std::nullopt;
  std::lock_guard lock(handle_->mutex);
  return std::exchange(handle_->handle, std::nullopt);
}

// Explicit instantiations for the two record types.
template class Dispatcher<models::ClientStats>;
template class Dispatcher<models::ServerStats>;

}  // namespace kestrum::storage
