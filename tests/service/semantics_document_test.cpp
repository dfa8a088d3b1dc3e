/*
 * Checks the fixed text returned by semantics_document() for its exact byte size, line count,
 * valid UTF-8, closing line, no trailing spaces, title and ordered level-two headings. It then
 * finds each fenced json block, pairs it with the line above it as a label, parses it and compares
 * the order of its keys with the documented field order, plus a few sample values. Both tests walk
 * the same line list produced by lines_of.
 */
#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <string>
#include <vector>

#include "platform/text/utf8.hpp"
#include "service/semantics.hpp"

namespace kestrum::service {
namespace {

// Splits on '\n'. Empty lines in the middle are kept as empty strings, and a text ending in '\n'
// yields no empty last entry.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(SemanticsDocument, HasItsFixedSizeShapeAndOutline) {
  const std::string_view doc = semantics_document();
  EXPECT_EQ(doc.size(), 12240u);
  EXPECT_EQ(text::to_utf8_lossy(doc), doc);  // valid UTF-8
  ASSERT_TRUE(doc.ends_with("(`\"type\": \"object\"`).\n"));
  const auto lines = lines_of(doc);
  ASSERT_EQ(lines.size(), 152u);
  EXPECT_EQ(lines.front(), "# Kestrum Data Semantics");
  std::vector<std::string> headings;
  for (const auto& line : lines) {
    // Only lines starting with "## " count. The title "# " is skipped, and "### " is skipped too
    // because its third character is '#' rather than a space.
    if (line.starts_with("## ")) headings.push_back(line.substr(3));
    // Streaming the line shows which line has the trailing space.
    EXPECT_FALSE(line.ends_with(" ")) << line;
  }
  EXPECT_EQ(headings, (std::vector<std::string>{"Tag naming conventions", "Record fields",
                                                "Interpretation rules", "Example records (illustrative)",
                                                "Client RTT percentile gauges (v1.2.0)", "Time-aware queries",
                                                "Change detection", "Overview", "Episodes", "Series",
                                                "Result format"}));
}

// The example records are real JSON with their keys in the documented order.
TEST(SemanticsDocument, ExampleRecordsAreValidJsonInFieldOrder) {
  const auto lines = lines_of(semantics_document());
  std::vector<std::pair<std::string, boost::json::object>> examples;
  // Each "```json" line opens a block that runs to the next "```" line.
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != "```json") continue;
    std::string text;
    std::size_t j = i + 1;
    for (; lines[j] != "```"; ++j) text += lines[j] + "\n";
    // The line before the fence is the block's label.
    examples.emplace_back(lines[i - 1], boost::json::parse(text).as_object());
    // Jumping to the closing fence makes the loop resume after it, so block contents are never
    // scanned as fences.
    i = j;
  }
  ASSERT_EQ(examples.size(), 3u);
  // boost::json::object keeps insertion order, so the joined keys follow the order written in the
  // document.
  auto keys = [](const boost::json::object& o) {
    std::string out;
    for (const auto& kv : o) out += std::string(kv.key()) + ",";
    return out;
  };
  EXPECT_EQ(examples[0].first, "Server record (`SITE2_GRANITE`):");
  EXPECT_EQ(keys(examples[0].second),
            "tag,event,sequence,timestamp,uptime_ms,packets_sent,packets_received,send_error,recv_error,"
            "decode_error,invalid_key,");
  EXPECT_EQ(examples[1].first, "Client record (`WILLOW-HERON`):");
  const std::string client_keys =
      "tag,event,sequence,timestamp,uptime_ms,sent,received,lost,duplicated,reordered,too_high,too_low,"
      "rtt_min_ns,rtt_avg_ns,rtt_max_ns,";
  const std::string client_tail =
      "icmp_host_unreachable,icmp_network_unreachable,icmp_port_unreachable,send_error,recv_error,";
  EXPECT_EQ(keys(examples[1].second), client_keys + client_tail);
  EXPECT_EQ(examples[2].first, "Client record with percentiles (`WILLOW-HERON`, illustrative):");
  // The percentile example inserts four rtt percentile keys between rtt_max_ns and the icmp
  // counters.
  EXPECT_EQ(keys(examples[2].second),
            client_keys + "rtt_p50_ns,rtt_p90_ns,rtt_p95_ns,rtt_p99_ns," + client_tail);
  EXPECT_EQ(examples[2].second.at("lost"), 1);
  EXPECT_EQ(examples[2].second.at("received"), 38875667);
  EXPECT_EQ(examples[1].second.at("timestamp"), "2026-08-15T09:52:58.075463044Z");
}

}  // namespace
}  // namespace kestrum::service
