// The per-tag half of a series call: the concurrent tag walks and the series entry of each.
#include "service/series_walk.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <boost/asio/strand.hpp>
#include <boost/asio/this_coro.hpp>
#include <limits>

#include "app_state.hpp"
#include "models/rfc3339.hpp"
#include "platform/json/writer.hpp"
#include "platform/sync/join.hpp"
#include "service/exchange.hpp"
#include "service/fleet.hpp"

namespace kestrum::service {

using detail::Task;

namespace {

namespace r = storage::result;

// Sends one SeriesWalk command for one tag and maps the answer to an outcome; only Series,
// NotFound and Busy set a kind, so a closed channel or any other answer returns the
// default-constructed outcome.
template <typename T>
Task<SeriesTagOutcome> walk_one(const storage::Dispatcher<T>& dispatcher, const std::string& tag,
                                const storage::SeriesWalk& walk,
                                const std::vector<storage::SeriesField>& fields,
                                const std::vector<std::string>& names, bool offset_time,
                                const log::Span* span) {
  storage::command::SeriesWalk command{walk, fields};
  auto answer = co_await dispatcher.send(tag, std::move(command));
  SeriesTagOutcome outcome;
  if (!answer) {
    detail::log_tag("Dispatcher channel closed on series walk", tag, span);
    co_return outcome;
  }
  if (auto* series = std::get_if<r::Series>(&*answer)) {
    log::debug(detail::kTarget, "Series walk succeeded",
               {{"tag", tag}, {"points", series->response.sequence.size()}}, span);
    outcome.kind = SeriesTagOutcome::Kind::Series;
    // The response is turned into the tag's JSON entry here on the worker, so the stored outcome
    // carries finished text rather than the raw response.
    outcome.entry = format_series_entry(tag, names, series->response, offset_time);
  } else if (std::holds_alternative<r::NotFound>(*answer)) {
    detail::log_tag("Series walk: tag has no actor", tag, span);
    outcome.kind = SeriesTagOutcome::Kind::Missing;
  } else if (std::holds_alternative<r::Busy>(*answer)) {
    detail::log_tag("Series walk rejected: server overloaded", tag, span);
    outcome.kind = SeriesTagOutcome::Kind::Busy;
  } else {
    detail::log_unexpected("Unexpected dispatcher result for series walk", tag, *answer, span);
  }
  co_return outcome;
}

// floor(d / 1,000,000) of the saturated difference a - b.
std::int64_t offset_ms(std::int64_t a, std::int64_t b) {
  std::int64_t d = 0;
  // On overflow the difference saturates toward the sign of a - b, e.g. a = max and b = -1 gives
  // max instead of wrapping.
  if (__builtin_sub_overflow(a, b, &d)) {
    d = a > b ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  constexpr std::int64_t kMs = 1'000'000;
  auto q = d / kMs;
  // Integer division truncates toward zero, so an inexact negative quotient is lowered to reach
  // the floor: d = -1,500,000 gives q = -1, then -2.
  if (d % kMs != 0 && d < 0) --q;
  return q;
}

}  // namespace

// Builds one JSON object per tag with its keys in ascending string order, mixing fixed keys and
// one array per requested field. With offset_time true and fields {"rx", "cpu"}, the order is cpu,
// cursor, dt_ms, gap, max_sequence, min_sequence, next, reset, restart, run, rx, sequence, t0,
// tag, truncated.
std::string format_series_entry(std::string_view tag, const std::vector<std::string>& field_names,
                                const storage::SeriesWalkResponse& response, bool offset_time) {
  // Sixteen zero-padded hex digits, used both for the run key and inside the next token.
  const auto run = fmt::format("{:016x}", response.run);
  // Fixed keys and field columns merged into ascending key order; field names never equal a
  // fixed key.
  enum Key : std::size_t {
    kCursor,
    kDtMs,
    kGap,
    kMax,
    kMin,
    kNext,
    kReset,
    kRestart,
    kRun,
    kSequence,
    kT0,
    kTag,
    kTimestamp,
    kTruncated,
    kFixed
  };
  static constexpr std::string_view kNames[kFixed] = {
      "cursor",  "dt_ms", "gap",      "max_sequence", "min_sequence", "next",      "reset",
      "restart", "run",   "sequence", "t0",           "tag",          "timestamp", "truncated"};
  std::vector<std::pair<std::string_view, std::size_t>> keys;
  keys.reserve(kFixed + field_names.size());
  for (std::size_t k = 0; k < kFixed; ++k) {
    // Offset mode drops the timestamp array; plain mode drops dt_ms and t0.
    if (offset_time ? k == kTimestamp : (k == kDtMs || k == kT0)) continue;
    keys.emplace_back(kNames[k], k);
  }
  for (std::size_t i = 0; i < field_names.size(); ++i) keys.emplace_back(field_names[i], kFixed + i);
  // Pairs compare by name first, so the index only decides order between equal names.
  std::ranges::sort(keys);

  const auto points = response.sequence.size();
  std::string out;
  // A capacity hint of about 12 bytes per value: 100 points and 2 fields give 64 + 100 × 5 × 12 =
  // 6064.
  out.reserve(64 + points * (field_names.size() + 3) * 12);
  json::Writer w(out);
  w.begin_object();
  for (const auto& [name, k] : keys) {
    w.key(name);
    switch (k) {
      case kCursor:
        w.value(response.cursor);
        break;
      case kDtMs:
        w.begin_array();
        // Each point's offset in milliseconds from the first timestamp, so the first is 0; front()
        // is read only inside the loop, so no points gives [].
        for (const auto ts : response.timestamp) w.value(offset_ms(ts, response.timestamp.front()));
        w.end_array();
        break;
      case kGap:
        w.value(response.gap);
        break;
      case kMax:
        w.value(response.max_sequence);
        break;
      case kMin:
        w.value(response.min_sequence);
        break;
      case kNext:
        // The continuation token tag:run:cursor, e.g. tag "a", run 42 and cursor 7 give
        // "a:000000000000002a:7".
        w.value(fmt::format("{}:{}:{}", tag, run, response.cursor));
        break;
      case kReset:
        w.value(response.reset);
        break;
      case kRestart:
        w.begin_array();
        for (const bool b : response.restart) w.value(b);
        w.end_array();
        break;
      case kRun:
        w.value(run);
        break;
      case kSequence:
        w.begin_array();
        for (const auto s : response.sequence) w.value(s);
        w.end_array();
        break;
      case kT0:
        // With no points there is no first timestamp, so t0 is null.
        if (response.timestamp.empty()) {
          w.null();
        } else {
          w.value(models::nanos_to_rfc3339(response.timestamp.front()));
        }
        break;
      case kTag:
        w.value(tag);
        break;
      case kTimestamp: {
        w.begin_array();
        std::string text;
        // Each timestamp is quoted here and written with raw, so the writer adds no quotes or
        // escaping; one buffer is reused for every point.
        for (const auto ts : response.timestamp) {
          text.clear();
          text += '"';
          models::append_rfc3339(text, ts);
          text += '"';
          w.raw(text);
        }
        w.end_array();
        break;
      }
      case kTruncated:
        w.value(response.truncated);
        break;
      default: {
        // A requested field with no column in the response yields an empty array; an empty cell is
        // written as null.
        const auto column = k - kFixed;
        w.begin_array();
        if (column < response.columns.size()) {
          for (const auto& cell : response.columns[column]) {
            if (cell) {
              w.value(*cell);
            } else {
              w.null();
            }
          }
        }
        w.end_array();
      }
    }
  }
  w.end_object();
  return out;
}

namespace {

// What the workers of one call share: their inputs, the next tag walk to take and the outcomes.
// Owned jointly by the call and its workers, so a call that is given up (its frame destroyed)
// leaves nothing dangling; its workers then finish the walk in hand and take no other.
struct WalkCall {
  std::shared_ptr<const AppState> state;
  detail::RecordType kind;
  std::vector<TagWalk> walks;
  std::vector<storage::SeriesField> fields;
  std::vector<std::string> names;
  bool offset_time = false;
  log::SpanPtr span;
  // Sized to walks before any worker starts; slot i is written only by the worker that claimed
  // walk i, which keeps the results in request order.
  std::vector<SeriesTagOutcome> outcomes;
  std::size_t next = 0;  // touched on the workers' strand only
  // Set by the Abandon guard when series_walk_tags ends; workers read it only before claiming
  // another walk.
  std::atomic<bool> abandoned{false};
};

// Loops claiming the next walk index until all are taken or the call is abandoned.
Task<void> series_worker(std::shared_ptr<WalkCall> call) {
  while (!call->abandoned.load(std::memory_order_relaxed) && call->next < call->walks.size()) {
    // The index is claimed before the await, so no two workers take the same walk.
    const auto i = call->next++;
    const TagWalk& walk = call->walks[i];
    // The lambda's reference capture of walk points into call->walks, which stays alive through
    // the shared_ptr this worker holds.
    auto outcome = co_await detail::with_dispatcher(*call->state, call->kind, [&](const auto& dispatcher) {
      return walk_one(dispatcher, walk.first, walk.second, call->fields, call->names, call->offset_time,
                      call->span.get());
    });
    call->outcomes[i] = std::move(outcome);
  }
}

}  // namespace

Task<std::vector<SeriesTagOutcome>> series_walk_tags(std::shared_ptr<const AppState> state,
                                                     detail::RecordType kind, std::vector<TagWalk> walks,
                                                     std::vector<storage::SeriesField> fields,
                                                     std::vector<std::string> names, std::size_t concurrency,
                                                     bool offset_time, log::SpanPtr span) {
  // No walks means no strand and no workers; the result is empty.
  if (walks.empty()) co_return std::vector<SeriesTagOutcome>{};
  auto call = std::make_shared<WalkCall>();
  call->state = std::move(state);
  call->kind = kind;
  call->walks = std::move(walks);
  call->fields = std::move(fields);
  call->names = std::move(names);
  call->offset_time = offset_time;
  call->span = std::move(span);
  // Outcomes are preallocated so workers can fill them by index in any order.
  call->outcomes.resize(call->walks.size());
  // The guard fires on normal return, after every worker has joined, and also when the caller
  // destroys the suspended frame.
  struct Abandon {
    std::shared_ptr<WalkCall> call;
    ~Abandon() { call->abandoned = true; }
  } const abandon{call};

  // At most `concurrency` walks under way: that many workers, each taking the next tag walk in
  // order, all on one strand of the caller's executor, so they share the call without a lock.
  const auto workers = std::clamp<std::size_t>(concurrency, 1, call->walks.size());
  // Worker count example: concurrency 0 with 5 walks gives 1 worker; concurrency 8 with 3 walks
  // gives 3.
  auto strand = boost::asio::make_strand(co_await boost::asio::this_coro::executor);
  std::vector<platform::JoinHandle> handles;
  handles.reserve(workers);
  for (std::size_t i = 0; i < workers; ++i)
    handles.push_back(platform::spawn_joinable(strand, series_worker(call)));
  // Handles are awaited in order, and the outcomes are read only after every worker has finished.
  for (auto& handle : handles) co_await handle.wait();
  co_return std::move(call->outcomes);
}

}  // namespace kestrum::service
