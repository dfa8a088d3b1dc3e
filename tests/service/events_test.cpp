// Each store exchange logs exactly one DEBUG event for its outcome, with the named fields.
#include <gtest/gtest.h>

#include "support/log_capture.hpp"
#include "support/store_fixture.hpp"

namespace kestrum::service {
namespace {

using storage::QueryDirection;
using testing::LiveStore;

// Both message and fields must match exactly, so an extra or renamed field fails.
struct Expected {
  std::string message;
  boost::json::object fields;
};

// The service's events since the last clear.
std::vector<Expected> service_events(const ::kestrum::testing::LogCapture& capture) {
  std::vector<Expected> out;
  for (const auto& e : capture.events()) {
    // Events from other targets are skipped, but every service event must be at DEBUG.
    if (e.target != "kestrum::service") continue;
    EXPECT_EQ(e.level, "DEBUG") << e.message;
    out.push_back({e.message, e.fields});
  }
  return out;
}

void expect_events(::kestrum::testing::LogCapture& capture, const std::vector<Expected>& want,
                   const char* what) {
  // Count is checked first, then each event pairwise in order, so order matters.
  const auto got = service_events(capture);
  ASSERT_EQ(got.size(), want.size()) << what;
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].message, want[i].message) << what;
    EXPECT_EQ(got[i].fields, want[i].fields) << what;
  }
  // Clearing makes each step see only the events of its own call.
  capture.clear();
}

TEST(ServiceEvents, OneEventPerOutcome) {
  // One client tag slot lets A in and turns B away at capacity.
  LiveStore store(testing::StoreLimits{.client_tags = 1, .buffer_length = 4}, 1);
  const auto& svc = store.svc();
  ::kestrum::testing::LogCapture capture("kestrum::service=debug");
  // The view borrows the string, which must outlive the call; late is kept in a named local for
  // that.
  const auto t = [](const std::string& s) { return std::optional<std::string_view>(s); };
  const std::optional<std::string_view> none;

  store.post(testing::client_payload("A", 0));
  expect_events(capture, {{"Record inserted successfully", {{"tag", "A"}, {"sequence", 0}}}}, "insert");
  (void)store.run(svc.collect(testing::client_payload("B", 0)));
  expect_events(capture, {{"Rejecting insert: dispatcher at capacity", {{"tag", "B"}}}}, "capacity");
  (void)store.run(svc.collect("not json"));
  expect_events(capture, {}, "parser refusal logs nothing");

  (void)store.run(svc.get_latest("A", "client", 5));
  expect_events(capture, {{"Latest query succeeded", {{"tag", "A"}, {"count", 1}}}}, "latest");
  (void)store.run(svc.get_oldest("Z", "client", 5));
  expect_events(capture, {{"Oldest query: tag not found", {{"tag", "Z"}}}}, "oldest");
  (void)store.run(svc.get_sequence("A", "client", 9, 1, QueryDirection::Forward));
  expect_events(capture, {{"Sequence query: out of range", {{"tag", "A"}, {"sequence", 9}}}}, "sequence");
  (void)store.run(svc.get_sequence("A", "client", 0, 1, QueryDirection::Forward));
  expect_events(capture, {{"Sequence query succeeded", {{"tag", "A"}, {"sequence", 0}, {"count", 1}}}},
                "sequence found");
  // A start time after the only record leaves the window empty.
  const std::string late = testing::client_time(99);
  (void)store.run(svc.get_range("A", "client", t(late), none, none, none, none, none));
  expect_events(capture, {{"Time range query: no matches inside window", {{"tag", "A"}}}}, "range");
  (void)store.run(svc.get_changes("A", "client", "lost", none, none, none, none, none, none));
  expect_events(
      capture,
      {{"Changes query succeeded", {{"tag", "A"}, {"field", "lost"}, {"min_delta", 1}, {"count", 0}}}},
      "changes");
  (void)store.run(svc.get_snapshot("A", "client", 1, none));
  // A snapshot logs two events: status first, then latest.
  expect_events(
      capture,
      {{"Status query succeeded", {{"tag", "A"}}}, {"Latest query succeeded", {{"tag", "A"}, {"count", 1}}}},
      "snapshot: status first, then latest");
  (void)store.run(svc.list_all_tags());
  // One event per listing: the first holds A, the second is empty.
  expect_events(capture, {{"GET /tags succeeded", {{"count", 1}}}, {"GET /tags succeeded", {{"count", 0}}}},
                "both listings");
  (void)store.run(svc.get_latest("A", "Client", 1));
  expect_events(capture, {}, "argument failures log nothing here");
}

}  // namespace
}  // namespace kestrum::service
