// Every query reports the first failing argument in its own order, before the store is asked.
#include <gtest/gtest.h>

#include <functional>

#include "service/format.hpp"
#include "support/store_fixture.hpp"

namespace kestrum::service {
namespace {

using storage::QueryDirection;
using testing::LiveStore;
using testing::StoreLimits;

// Used both for texts that fail the grammar and for zero.
const std::string kLimit = "limit must be a positive integer";
// Matches the max_query_limit of 10 given to the store below.
const std::string kExceeds = "limit 11 exceeds maximum 10 (configure endpoints.max_query_limit to raise)";
// The type is quoted exactly as given, so a trailing space or an empty text shows in the message.
std::string type_error(const char* t) {
  return std::string("invalid type '") + t + "': must be 'client' or 'server'";
}

// Reduces any result to text, "<ok>" on success, so passing and failing queries fit in one table.
template <typename T>
std::string error_of(const platform::Expected<T>& c) {
  return c.ok() ? std::string("<ok>") : c.error();
}

// One query with its expected first error; the name labels a failing case.
struct Case {
  const char* name;
  std::function<std::string(LiveStore&)> run;
  std::string error;
};

TEST(ArgumentOrder, FirstFailureWins) {
  // A ceiling of 10 makes 11 the smallest limit that exceeds it while 10 still passes.
  LiveStore store(StoreLimits{.max_query_limit = 10});
  const auto& svc = store.svc();
  // none stands for an absent optional argument, and t wraps a literal as a present one.
  const std::optional<std::string_view> none;
  const auto t = [](const char* s) { return std::optional<std::string_view>(s); };
  // Most cases give two or more bad arguments, so the expected text shows which check runs first.
  // For example, get_latest with type "Client" and limit 0 reports the limit, because the limit is
  // checked before the type, which must be lower-case.
  const std::vector<Case> cases = {
      {"latest limit before type",
       [&](LiveStore& s) { return error_of(s.run(svc.get_latest("x", "Client", 0))); }, kLimit},
      {"latest above max", [&](LiveStore& s) { return error_of(s.run(svc.get_latest("x", "client", 11))); },
       kExceeds},
      {"latest at max", [&](LiveStore& s) { return error_of(s.run(svc.get_latest("x", "client", 10))); },
       "<ok>"},
      {"latest type", [&](LiveStore& s) { return error_of(s.run(svc.get_latest("x", "client ", 1))); },
       type_error("client ")},
      {"oldest limit", [&](LiveStore& s) { return error_of(s.run(svc.get_oldest("x", "", 0))); }, kLimit},
      {"oldest type", [&](LiveStore& s) { return error_of(s.run(svc.get_oldest("x", "", 1))); },
       type_error("")},
      {"dump type only", [&](LiveStore& s) { return error_of(s.run(svc.dump_tag("x", "both", 0))); },
       type_error("both")},
      {"sequence limit",
       [&](LiveStore& s) {
         // Limit 11 is reported before the bad type "Server".
         return error_of(s.run(svc.get_sequence("x", "Server", 0, 11, QueryDirection::Forward)));
       },
       kExceeds},
      {"sequence type",
       [&](LiveStore& s) {
         return error_of(s.run(svc.get_sequence("x", "Server", 0, 1, QueryDirection::Forward)));
       },
       type_error("Server")},
      {"range from before to",
       [&](LiveStore& s) {
         // Both bounds are bad and 'from' is reported.
         return error_of(s.run(svc.get_range("x", "Client", t("bad"), t("worse"), t("0"), none, none, none)));
       },
       "timestamp is not valid RFC 3339: 'bad'"},
      {"range to",
       [&](LiveStore& s) {
         return error_of(
             s.run(svc.get_range("x", "client", t("2026-01-01T00:00:00Z"), t(""), none, none, none, none)));
       },
       "timestamp is not valid RFC 3339: ''"},
      {"range order, texts as given",
       [&](LiveStore& s) {
         // 01:00+01:00 is 00:00Z, one nanosecond after 'to'. The message quotes both texts
         // unchanged, not normalised.
         return error_of(s.run(svc.get_range("x", "client", t("2026-01-01T01:00:00+01:00"),
                                             t("2025-12-31T23:59:59.999999999Z"), none, none, none, none)));
       },
       "'from' (2026-01-01T01:00:00+01:00) must not be after 'to' (2025-12-31T23:59:59.999999999Z)"},
      {"range equal bounds pass",
       [&](LiveStore& s) {
         // The same instant written with two offsets counts as equal bounds and passes.
         return error_of(s.run(svc.get_range("x", "client", t("2026-01-01T01:00:00+01:00"),
                                             t("2026-01-01T00:00:00Z"), none, none, none, none)));
       },
       "<ok>"},
      {"range limit before type",
       [&](LiveStore& s) {
         // A limit of "0" is reported before the bad type.
         return error_of(s.run(svc.get_range("x", "Client", none, none, t("0"), none, none, none)));
       },
       kLimit},
      {"range direction",
       [&](LiveStore& s) {
         // Direction is matched case-sensitively.
         return error_of(s.run(svc.get_range("x", "Client", none, none, none, t("Forward"), none, none)));
       },
       "invalid direction 'Forward': must be 'forward' or 'backward'"},
      {"range event",
       [&](LiveStore& s) {
         return error_of(
             s.run(svc.get_range("x", "Client", none, none, none, t("backward"), t("Final"), none)));
       },
       "event must be 'stats' or 'final', got 'Final'"},
      {"range type before fields",
       [&](LiveStore& s) {
         // The type is checked before the field list "nope".
         return error_of(s.run(svc.get_range("x", "Client", none, none, none, none, t("final"), t("nope"))));
       },
       type_error("Client")},
      {"range fields refuse delta",
       [&](LiveStore& s) {
         // "delta" is not a field that range queries accept.
         return error_of(s.run(svc.get_range("x", "client", none, none, none, none, none, t("delta"))));
       },
       "unknown field 'delta'"},
      {"changes type first",
       [&](LiveStore& s) {
         // The arguments run min_delta, from, to, limit, direction and fields. Here the type is
         // reported before the bad field "bogus", the bad min_delta, the bad window and the bad
         // limit.
         return error_of(
             s.run(svc.get_changes("x", "Client", "bogus", t("0"), t("bad"), none, t("0"), none, none)));
       },
       type_error("Client")},
      {"changes gauge refused",
       [&](LiveStore& s) {
         // The field is checked against the client list before the bad 'from' text.
         return error_of(
             s.run(svc.get_changes("x", "client", "rtt_p99_ns", none, t("bad"), none, none, none, none)));
       },
       "invalid field 'rtt_p99_ns': valid client fields are: sent, received, lost, reordered, duplicated, "
       "too_low, "
       "too_high, send_error, recv_error, icmp_port_unreachable, icmp_host_unreachable, "
       "icmp_network_unreachable"},
      {"changes uptime refused",
       [&](LiveStore& s) {
         return error_of(
             s.run(svc.get_changes("x", "server", "uptime_ms", none, none, none, none, none, none)));
       },
       "invalid field 'uptime_ms': valid server fields are: packets_received, packets_sent, invalid_key, "
       "decode_error, recv_error, send_error"},
      {"changes window before min_delta",
       [&](LiveStore& s) {
         // The window is checked before min_delta, which here is the bad "0" in fourth place.
         return error_of(
             s.run(svc.get_changes("x", "server", "packets_sent", t("0"), t("x"), none, none, none, none)));
       },
       "timestamp is not valid RFC 3339: 'x'"},
      {"changes min_delta",
       [&](LiveStore& s) {
         // min_delta is checked before the limit "0" that follows it.
         return error_of(
             s.run(svc.get_changes("x", "server", "packets_sent", t("0"), none, none, t("0"), none, none)));
       },
       "min_delta must be a positive integer"},
      {"changes limit",
       [&](LiveStore& s) {
         // The limit is checked before the bad direction "up".
         return error_of(
             s.run(svc.get_changes("x", "server", "packets_sent", none, none, none, t("0"), t("up"), none)));
       },
       kLimit},
      {"changes direction",
       [&](LiveStore& s) {
         // The direction is checked before the field list.
         return error_of(s.run(
             svc.get_changes("x", "server", "packets_sent", none, none, none, none, t("up"), t("lost"))));
       },
       "invalid direction 'up': must be 'forward' or 'backward'"},
      {"changes fields of the other type",
       [&](LiveStore& s) {
         // "lost" is a client field and so unknown for a server query.
         return error_of(
             s.run(svc.get_changes("x", "server", "packets_sent", none, none, none, none, none, t("lost"))));
       },
       "unknown field 'lost'"},
      {"changes delta allowed",
       [&](LiveStore& s) {
         // Unlike range queries, changes queries accept "delta" in the field list.
         return error_of(
             s.run(svc.get_changes("x", "server", "packets_sent", none, none, none, none, none, t("delta"))));
       },
       "<ok>"},
      {"status type", [&](LiveStore& s) { return error_of(s.run(svc.get_status("x", "Client"))); },
       type_error("Client")},
      {"snapshot type before limit",
       [&](LiveStore& s) { return error_of(s.run(svc.get_snapshot("x", "x", 0, none))); }, type_error("x")},
      {"snapshot limit",
       [&](LiveStore& s) { return error_of(s.run(svc.get_snapshot("x", "client", 0, t("?")))); }, kLimit},
      {"snapshot fields",
       [&](LiveStore& s) { return error_of(s.run(svc.get_snapshot("x", "server", 1, t("sent")))); },
       "unknown field 'sent'"},
      {"list tags refuses both", [&](LiveStore& s) { return error_of(s.run(svc.list_tags("both"))); },
       type_error("both")},
  };
  // All cases share one store, and each runs its query through that store's run.
  for (const auto& c : cases) EXPECT_EQ(c.run(store), c.error) << c.name;
}

TEST(ArgumentOrder, FailuresClassifyAsInvalidRequestWithTheTextUnchanged) {
  LiveStore store;
  const auto& svc = store.svc();
  // An argument failure is classified as an invalid request, keeping its text.
  const auto error = svc.classify_query(store.run(svc.get_latest("x", "Server", 1))).error();
  EXPECT_EQ(error, ServiceError::invalid_request(type_error("Server")));
  // An empty JSON object has no tag, so collect fails before reading anything else.
  EXPECT_EQ(svc.classify_collect(store.run(svc.collect("{}"))).error(),
            ServiceError::invalid_request("missing required field: tag"));
}

}  // namespace
}  // namespace kestrum::service
