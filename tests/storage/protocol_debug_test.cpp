/*
 * Checks how debug_text renders a DispatchResult over ClientStats. Each variant prints its name,
 * and a variant with a payload also prints that payload in parentheses, with tags, eviction
 * records, response records and metadata written out field by field.
 */
#include <gtest/gtest.h>

#include "storage/protocol.hpp"

namespace kestrum::storage {
namespace {

using models::ClientStats;
using Result = DispatchResult<ClientStats>;

TEST(ProtocolDebugText, NamesTheVariantAndItsPayload) {
  // The metadata text inside SequenceNotFound is built with debug_text itself, so this only checks
  // how it is embedded, not how it is formatted.
  BufferMetadata empty_ring;
  empty_ring.capacity = 3;
  const struct {
    Result result;
    std::string text;
  } cases[] = {
      {result::Busy{}, "Busy"},
      {result::NotFound{}, "NotFound"},
      {result::CapacityExceeded{}, "CapacityExceeded"},
      {result::Inserted{5}, "Inserted(5)"},
      {result::Tags{{"a", "b-1"}}, R"(Tags(["a", "b-1"]))"},
      {result::Evictions{{EvictionRecord{"x", -2, 7}}},
       R"(Evictions([EvictionRecord { tag: "x", last_timestamp: -2, silence_secs: 7 }]))"},
      {result::SequenceNotFound<ClientStats>{ActorResponse<ClientStats>{{}, 0, empty_ring}},
       "SequenceNotFound(ActorResponse { records: [], count: 0, metadata: " + debug_text(empty_ring) + " })"},
  };
  for (const auto& c : cases) EXPECT_EQ(debug_text(c.result), c.text);
}

TEST(ProtocolDebugText, RecordsPrintInFull) {
  ActorResponse<ClientStats> response;
  response.records.push_back({4, ClientStats{}});
  response.count = 1;
  const auto text = debug_text(Result{result::Ok<ClientStats>{response}});
  // rfind starting at position 0 can only match at the start, so this is a prefix check, and the
  // ClientStats fields after timestamp are not pinned.
  EXPECT_EQ(
      text.rfind("Ok(ActorResponse { records: [Record { sequence: 4, data: ClientStats { timestamp: 0, ", 0),
      0u)
      << text;
}

}  // namespace
}  // namespace kestrum::storage
