/*
 * Tests query-string reading in two stages. decode_query_pairs turns a raw query into decoded
 * key/value pairs. read_query<R> then fills a route's query record from those pairs, or returns a
 * QueryRejection whose detail names the problem. query_rejection_response turns that detail into a
 * plain-text 400 answer. outcome reduces a read to its detail or "ok", so one table can cover
 * every record type.
 */
#include "handlers/query_string.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "handlers/queries.hpp"
#include "support/log_capture.hpp"

namespace kestrum::handlers {
namespace {

using Pairs = std::vector<QueryPair>;

TEST(DecodeQueryPairs, SplitsThenDecodesEachKeyAndValue) {
  struct Case {
    const char* query;
    Pairs pairs;
  };
  // Splits on '&' and drops empty segments, then splits each segment at its first '='; a segment
  // with no '=' gets an empty value. '+' becomes a space, and percent escapes are decoded in keys
  // and values after splitting, so an encoded '&' or '=' stays inside its value. An escape without
  // two hex digits stays literal (in "%%41" the first '%' stays and "%41" decodes). Decoded bytes
  // that are not valid UTF-8 become the three bytes shown, and commas pass through.
  const std::vector<Case> cases = {
      {"", {}},
      {"&&&", {}},
      {"a=1&b", {{"a", "1"}, {"b", ""}}},
      {"=x&y=", {{"", "x"}, {"y", ""}}},
      {"a=1=2", {{"a", "1=2"}}},
      {"tag=a&tag=b&tag=a", {{"tag", "a"}, {"tag", "b"}, {"tag", "a"}}},
      {"t%61g=a+b%2Bc", {{"tag", "a b+c"}}},
      {"tag=a%26type%3Dserver&type=client", {{"tag", "a&type=server"}, {"type", "client"}}},
      {"k=%4a%4A%7e", {{"k", "JJ~"}}},
      {"k=100%", {{"k", "100%"}}},
      {"k=%2&j=%zz1&l=%%41", {{"k", "%2"}, {"j", "%zz1"}, {"l", "%A"}}},
      {"k=%FF", {{"k", "\xEF\xBF\xBD"}}},
      {"k=%C3%A9&%E2%82=1", {{"k", "\xC3\xA9"}, {"\xEF\xBF\xBD", "1"}}},
      {"k=%00", {{"k", std::string(1, '\0')}}},
      {"a,b=%2C,", {{"a,b", ",,"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(decode_query_pairs(c.query), c.pairs) << c.query;
}

// The rejection detail for a query string read as R, or "ok".
template <typename R>
std::string outcome(std::string_view query) {
  auto read = read_query<R>(query);
  // The detail is the text query_rejection_response later puts after its prefix.
  if (!read) return read.error().detail;
  return "ok";
}

TEST(ReadQuery, RefusesRepeatedFieldsFirstThenTheFirstMissingRequiredField) {
  struct Case {
    const char* route;
    std::function<std::string(std::string_view)> read;
    const char* query;
    const char* expected;
  };
  // Duplicates are reported before missing fields: "tag=a&tag=b" names the repeated tag, not the
  // missing type. Names match exactly after decoding, so "TAG" and "tag " do not count. Unknown
  // names are ignored even when repeated, and an empty value still satisfies a required field.
  const std::vector<Case> cases = {
      {"latest", outcome<LatestQuery>, "", "missing field `tag`"},
      {"latest", outcome<LatestQuery>, "type=client", "missing field `tag`"},
      {"latest", outcome<LatestQuery>, "tag=a", "missing field `type`"},
      {"latest", outcome<LatestQuery>, "tag=a&type=client", "ok"},
      {"latest", outcome<LatestQuery>, "tag=a&type=client&limit=5&limit=5", "duplicate field `limit`"},
      {"latest", outcome<LatestQuery>, "tag=a&tag=b", "duplicate field `tag`"},
      {"latest", outcome<LatestQuery>, "tag=a&tag=a&type=client", "duplicate field `tag`"},
      {"latest", outcome<LatestQuery>, "TAG=a&type=client", "missing field `tag`"},
      {"latest", outcome<LatestQuery>, "tag=a&type=client&x=1&x=2&limit", "ok"},
      {"latest", outcome<LatestQuery>, "tag=&type=client", "ok"},
      {"latest", outcome<LatestQuery>, "tag%20=a&type=client", "missing field `tag`"},
      {"tags", outcome<TagsQuery>, "tag=a", "missing field `type`"},
      {"tags", outcome<TagsQuery>, "type=both&tag=a&tag=b", "ok"},
      {"overview", outcome<OverviewQuery>, "tag=a&samples=5", "missing field `type`"},
      {"episodes", outcome<EpisodesQuery>, "kind=gauge&min_value=1", "missing field `type`"},
      {"changes", outcome<ChangesQuery>, "tag=a&type=client", "missing field `field`"},
      {"changes", outcome<ChangesQuery>, "field=lost", "missing field `tag`"},
      {"sequence", outcome<SequenceQuery>, "tag=a&type=client", "ok"},
      {"series", outcome<SeriesQuery>, "type=client", "missing field `fields`"},
      {"series", outcome<SeriesQuery>, "fields=a", "missing field `type`"},
      {"series", outcome<SeriesQuery>, "type=client&type=server&fields=a", "duplicate field `type`"},
      {"series", outcome<SeriesQuery>, "type=client&fields=a&tag=x&tag=y&after=1&after=2", "ok"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.read(c.query), c.expected) << c.route << " ?" << c.query;
}

// Every record knows exactly its route's parameters: each is refused when given twice, and
// the required ones are named when missing.
TEST(ReadQuery, EachRecordKnowsItsRoutesParameters) {
  struct Case {
    const char* route;
    std::function<std::string(std::string_view)> read;
    std::vector<std::string> required;
    std::vector<std::string> optional;
  };
  const std::vector<Case> cases = {
      {"tags", outcome<TagsQuery>, {"type"}, {}},
      {"latest", outcome<LatestQuery>, {"tag", "type"}, {"limit"}},
      {"oldest", outcome<OldestQuery>, {"tag", "type"}, {"limit"}},
      {"dump", outcome<DumpQuery>, {"tag", "type"}, {"limit"}},
      {"sequence", outcome<SequenceQuery>, {"tag", "type"}, {"seq", "limit", "direction"}},
      {"status", outcome<StatusQuery>, {"tag", "type"}, {}},
      {"snapshot", outcome<SnapshotQuery>, {"tag", "type"}, {"limit", "fields"}},
      {"range",
       outcome<RangeQuery>,
       {"tag", "type"},
       {"from", "to", "limit", "direction", "event", "fields"}},
      {"changes",
       outcome<ChangesQuery>,
       {"tag", "type", "field"},
       {"min_delta", "from", "to", "limit", "direction", "fields"}},
      {"overview", outcome<OverviewQuery>, {"type"}, {"tag", "tag_contains", "samples", "from", "to"}},
      {"episodes",
       outcome<EpisodesQuery>,
       {"type"},
       {"tag", "tag_contains", "samples", "from", "to", "field", "min_delta", "min_value", "gap", "limit",
        "direction", "kind"}},
      {"series",
       outcome<SeriesQuery>,
       {"type", "fields"},
       {"samples", "limit", "tag_contains", "time", "from", "to"}},
  };
  // Names no record declares: "after" is unknown even to series, "Type" differs only in case, and
  // "limits" only extends a real name.
  const std::vector<std::string> never_known = {"after", "x", "Type", "limits"};
  for (const auto& c : cases) {
    std::string all_required;
    // The trailing '&' leaves an empty segment, which decoding drops.
    for (const auto& name : c.required) all_required += name + "=v&";
    EXPECT_EQ(c.read(all_required), "ok") << c.route;
    for (std::size_t i = 0; i < c.required.size(); ++i) {
      // Leaves out one required field at a time; with two or more required, the rest are still
      // present.
      std::string without;
      for (std::size_t j = 0; j < c.required.size(); ++j) {
        if (j != i) without += c.required[j] + "=v&";
      }
      // Only the first missing field in declaration order is named.
      EXPECT_EQ(c.read(without), "missing field `" + c.required[i] + "`") << c.route;
    }
    // Every known name, required or optional, must be refused by name when given twice.
    std::vector<std::string> known = c.required;
    known.insert(known.end(), c.optional.begin(), c.optional.end());
    for (const auto& name : known) {
      EXPECT_EQ(c.read(all_required + name + "=1&" + name + "=1"), "duplicate field `" + name + "`")
          << c.route;
    }
    for (const auto& name : never_known) {
      EXPECT_EQ(c.read(all_required + name + "=1&" + name + "=2"), "ok") << c.route << " " << name;
    }
  }
}

TEST(ReadQuery, FillsFieldsWithDecodedValues) {
  // A name with no '=' is present with an empty value, so limit is "" rather than nullopt.
  auto latest = read_query<LatestQuery>("t%61g=a+b%2Bc&type=client&limit").value();
  EXPECT_EQ(latest.tag, "a b+c");
  EXPECT_EQ(latest.type, "client");
  EXPECT_EQ(latest.limit, std::optional<std::string>(""));

  // Parameters may come in any order; an optional one that is absent stays nullopt.
  auto sequence = read_query<SequenceQuery>("direction=backward&type=server&tag=x&seq=7").value();
  EXPECT_EQ(sequence.tag, "x");
  EXPECT_EQ(sequence.type, "server");
  EXPECT_EQ(sequence.seq, std::optional<std::string>("7"));
  EXPECT_EQ(sequence.limit, std::nullopt);
  EXPECT_EQ(sequence.direction, std::optional<std::string>("backward"));

  // The fields value is kept as one string, commas included, with %20 decoded to a space; "from="
  // gives an empty string, not nullopt.
  auto series = read_query<SeriesQuery>("type=client&fields=a,%20b&tag=x&from=").value();
  EXPECT_EQ(series.fields, "a, b");
  EXPECT_EQ(series.from, std::optional<std::string>(""));
  EXPECT_EQ(series.to, std::nullopt);
}

TEST(QueryRejectionResponse, IsPlainText400WithTheDetail) {
  testing::LogCapture capture;
  const auto r = query_rejection_response(QueryRejection{"missing field `tag`"});
  EXPECT_EQ(r.status, 400u);
  EXPECT_EQ(r.body, "Failed to deserialize query string: missing field `tag`");
  ASSERT_EQ(r.headers.all().size(), 1u);
  // The header name is given in lower case here, unlike the other tests.
  EXPECT_EQ(r.headers.get("content-type"), "text/plain; charset=utf-8");
  const auto events = capture.events();
  ASSERT_EQ(events.size(), 1u);
  // The rejection is logged once at TRACE with the status and body; rejection_type is only checked
  // for presence.
  EXPECT_EQ(events[0].level, "TRACE");
  EXPECT_EQ(events[0].message, "rejecting request");
  EXPECT_EQ(events[0].fields.at("status"), 400);
  EXPECT_EQ(events[0].fields.at("body"), "Failed to deserialize query string: missing field `tag`");
  EXPECT_TRUE(events[0].fields.contains("rejection_type"));
}

}  // namespace
}  // namespace kestrum::handlers
