/*
 * Tests for the JSON Writer and its free helpers. A Writer appends to a string the caller owns,
 * and its calls chain. It puts commas and colons between siblings by itself, so callers only open,
 * close, name and write values. Objects expect their keys in sorted order unless they are opened
 * with KeyOrder::AsWritten. append_double and serialize_sorted cover values that do not go through
 * a Writer.
 */
#include "platform/json/writer.hpp"

#include <gtest/gtest.h>
#include <boost/json/parse.hpp>
#include <boost/json/value.hpp>

#include <cmath>
#include <cstdint>
#include <limits>

namespace kestrum::json {
namespace {

// No separators are passed in: the Writer writes a comma before each sibling after the first. An
// empty object or array writes just its two brackets.
TEST(Writer, StreamsNestedContainersWithSeparators) {
  std::string out;
  Writer w(out);
  w.begin_object();
  w.key("a")
      .begin_array()
      .value(1)
      .value("x")
      .null()
      .begin_object()
      .end_object()
      .begin_array()
      .end_array()
      .end_array();
  // member writes the key and its value in one call, after the array under "a" has been closed.
  w.member("b", true);
  w.key("c").begin_object().member("d", false).member("e", -3).end_object();
  w.end_object();
  EXPECT_EQ(out, R"({"a":[1,"x",null,{},[]],"b":true,"c":{"d":false,"e":-3}})");
}

// For text that needs no escaping, the plain_ calls must give exactly the bytes that key and value
// give, and an empty string must still be quoted.
TEST(Writer, PlainKeysAndValuesWriteTheSameBytesAsEscapedOnes) {
  std::string plain, escaped;
  Writer p(plain), e(escaped);
  p.begin_object()
      .plain_key("event")
      .plain_value("final")
      .plain_key("tag")
      .begin_array()
      .plain_value("")
      .end_array();
  e.begin_object().key("event").value("final").key("tag").begin_array().value("").end_array();
  p.end_object();
  e.end_object();
  EXPECT_EQ(plain, R"({"event":"final","tag":[""]})");
  EXPECT_EQ(plain, escaped);
}

// The Writer does not clear its string, so the "x" already there stays in front. All kMaxDepth
// levels can be opened and closed again.
TEST(Writer, NestsToItsFixedDepthAndAppendsToExistingText) {
  std::string out = "x";
  Writer w(out);
  for (std::size_t i = 0; i < Writer::kMaxDepth; ++i) w.begin_array();
  for (std::size_t i = 0; i < Writer::kMaxDepth; ++i) w.end_array();
  EXPECT_EQ(out, "x" + std::string(Writer::kMaxDepth, '[') + std::string(Writer::kMaxDepth, ']'));
}

// Each 64-bit bound is written with every digit. This includes the int64 minimum, whose magnitude
// has no positive int64.
TEST(Writer, IntegersAreExactAtTheLimits) {
  std::string out;
  Writer w(out);
  w.begin_array()
      .value(std::numeric_limits<std::uint64_t>::max())
      .value(std::numeric_limits<std::int64_t>::min())
      .value(std::numeric_limits<std::int64_t>::max())
      .value(std::uint64_t{9007199254740993})  // not representable as a double
      .value(0)
      .end_array();
  EXPECT_EQ(out, "[18446744073709551615,-9223372036854775808,9223372036854775807,9007199254740993,0]");
}

// append_double writes the shortest digits that read back as the same double. Whole values get
// ".0" so they still read as doubles. Plain notation ends at 1e15, and from 1e16 up an exponent is
// used, with no '+' sign. Small values are written plainly down to 0.00001, and 0.000001 becomes
// "1e-6". NaN and infinity, which JSON cannot express, become null.
TEST(Writer, DoublesInShortestFormWithFractionOrExponent) {
  struct Case {
    double in;
    const char* out;
  };
  const Case cases[] = {
      {5.0, "5.0"},
      {100.0, "100.0"},
      {1.5, "1.5"},
      {-2.25, "-2.25"},
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {0.1, "0.1"},
      {0.0001, "0.0001"},
      {0.00001, "0.00001"},
      {0.000001, "1e-6"},
      {1.5e-7, "1.5e-7"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e16"},
      {1.2345e20, "1.2345e20"},
      {18446744073709551616.0, "1.8446744073709552e19"},
      {123456.789, "123456.789"},
      {5e-324, "5e-324"},
      {1.7976931348623157e308, "1.7976931348623157e308"},
      {std::nan(""), "null"},
      {std::numeric_limits<double>::infinity(), "null"},
  };
  for (const auto& c : cases) {
    std::string out;
    append_double(out, c.in);
    EXPECT_EQ(out, c.out) << c.in;
  }
}

// Keys are sorted by bytes at every depth: "" < "A" < "a" < "aa" < "b". The two-byte é sorts after
// "z" because its lead byte is above every ASCII byte. A value passed to member is sorted the same
// way.
TEST(Writer, DynamicValuesGetSortedKeysAtEveryLevel) {
  const boost::json::value v = boost::json::parse(
      R"({"b":1,"a":{"z":[{"y":1,"x":2}],"\u00e9":0,"B":true,"a":null},"A":"s\n","aa":1.5,"":-1})");
  EXPECT_EQ(serialize_sorted(v),
            "{\"\":-1,\"A\":\"s\\n\",\"a\":{\"B\":true,\"a\":null,\"z\":[{\"x\":2,\"y\":1}],\"\xc3\xa9\":0},"
            "\"aa\":1.5,\"b\":1}");
  std::string out;
  Writer w(out);
  w.begin_object().member("k", v.at("a").at("z")).member("l", 18446744073709551615ull).end_object();
  EXPECT_EQ(out, R"({"k":[{"x":2,"y":1}],"l":18446744073709551615})");
}

// raw text is inserted unchanged as one element, with the usual comma placed before it.
TEST(Writer, RawValuesTakeTheirPlaceInTheSequence) {
  std::string out;
  Writer w(out);
  w.begin_array().raw(R"({"x":1})").raw("2").end_array();
  EXPECT_EQ(out, R"([{"x":1},2])");
}

// Only the envelope keeps the order its keys were written in. The nested object is opened with the
// default order, so its keys must still be given sorted.
TEST(Writer, ProtocolEnvelopeKeepsItsOwnOrderButNestedObjectsStaySorted) {
  std::string out;
  Writer w(out);
  w.begin_object(Writer::KeyOrder::AsWritten).member("jsonrpc", "2.0");
  w.key("result").begin_object().member("a", 1).member("b", 2).end_object();
  w.member("id", 7).end_object();
  EXPECT_EQ(out, R"({"jsonrpc":"2.0","result":{"a":1,"b":2},"id":7})");
}

#ifndef NDEBUG
// Only debug builds check key order, so this test is compiled only when NDEBUG is undefined. The
// empty pattern accepts any message the process dies with.
TEST(WriterDeathTest, KeysOutOfOrderAreCaughtInDebugBuilds) {
  EXPECT_DEATH(
      {
        std::string out;
        Writer w(out);
        w.begin_object().member("b", 1).member("a", 2).end_object();
      },
      "");
}
#endif

}  // namespace
}  // namespace kestrum::json
