/*
 * Checks the JSON parser through parse and parse_object, one literal input per case: the fault
 * text with its line and column for malformed input, the cap on nesting depth, integers kept exact
 * to 64 bits, the last value winning for a repeated key, values built in a caller-given memory
 * resource, and a named type fault when an object is required.
 */
#include "platform/json/parse.hpp"

#include <gtest/gtest.h>
#include <boost/json/monotonic_resource.hpp>

#include <string>

namespace kestrum::json {
namespace {

TEST(Parse, FaultDescriptionsNameTheFaultAndWhere) {
  struct Case {
    std::string in;
    std::string error;
  };
  // Columns count characters read so far on the line: "{\"a\":1" is six characters and ends at
  // column 6, and empty input reports column 0.
  const Case cases[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {"   ", "EOF while parsing a value at line 1 column 3"},
      {"{\"a\":1", "EOF while parsing a value at line 1 column 6"},
      {"[1,x]", "expected value at line 1 column 4"},
      {"x", "expected value at line 1 column 1"},
      {"{1:2}", "key must be a string at line 1 column 2"},
      {"{\"a\":1,}", "key must be a string at line 1 column 8"},
      {"{\"a\" 1}", "expected `:` at line 1 column 6"},
      {"{\"a\":1 \"b\":2}", "expected `,` or `}` at line 1 column 8"},
      {"[1 2]", "expected `,` or `]` at line 1 column 4"},
      {"{} x", "trailing characters at line 1 column 4"},
      {"{}\n\n  {}", "trailing characters at line 3 column 3"},
      {"{\n\"a\": tru }", "expected value at line 2 column 6"},
      {"\"a\x01\"", "invalid character in string at line 1 column 3"},
      {"\"\xff\"", "invalid character in string at line 1 column 2"},
      {"[1.]", "invalid number at line 1 column 4"},
      {"[-]", "invalid number at line 1 column 3"},
      {"[1e]", "invalid number at line 1 column 4"},
      {"[12x]", "invalid number at line 1 column 4"},
      {"[truex]", "expected ident at line 1 column 6"},
      {"[true x]", "expected `,` or `]` at line 1 column 7"},
      {"\"\\uzzzz\"", "invalid escape at line 1 column 4"},
      {"\"\\x\"", "invalid character in string at line 1 column 3"},
  };
  for (const auto& c : cases) {
    const auto r = parse(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error(), c.error) << c.in;
  }
}

TEST(Parse, NestingDepthIsCapped) {
  // Exactly kDefaultMaxDepth nested arrays parse; one level more fails with a recursion-limit
  // fault.
  const std::string ok = std::string(kDefaultMaxDepth, '[') + std::string(kDefaultMaxDepth, ']');
  EXPECT_TRUE(parse(ok));
  const std::string deep = std::string(kDefaultMaxDepth + 1, '[') + std::string(kDefaultMaxDepth + 1, ']');
  const auto r = parse(deep);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error(), "recursion limit exceeded at line 1 column 129");
  // Hostile nesting fails cleanly instead of exhausting the stack.
  EXPECT_FALSE(parse(std::string(1'000'000, '[')));
  EXPECT_FALSE(parse(std::string(500'000, '{').insert(1, "\"a\":")));
  // The second argument sets the depth cap, so with a cap of 1 the two nested arrays in "[[1]]"
  // already exceed it.
  EXPECT_FALSE(parse("[[1]]", 1));
}

TEST(Parse, IntegersAreHeldExactly) {
  // The inputs sit at the edges: uint64 maximum, int64 minimum, and 2^53+1, which a double cannot
  // hold exactly; one past the uint64 maximum becomes a double, and so do 1.0 and 1e2 even though
  // their values are whole.
  const auto r =
      parse("[18446744073709551615,-9223372036854775808,9007199254740993,18446744073709551616,1.0,1e2]");
  ASSERT_TRUE(r) << r.error();
  const auto& a = r->as_array();
  EXPECT_EQ(a[0].as_uint64(), 18446744073709551615ull);
  EXPECT_EQ(a[1].as_int64(), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(a[2].to_number<std::uint64_t>(), 9007199254740993ull);
  EXPECT_TRUE(a[3].is_double());
  EXPECT_TRUE(a[4].is_double());
  EXPECT_TRUE(a[5].is_double());
}

TEST(Parse, RepeatedKeyKeepsTheLastValue) {
  const auto r = parse_object(R"({"tag":"a","x":1,"tag":"b"})");
  ASSERT_TRUE(r) << r.error();
  // A size of 2 rather than 3 shows that the second "tag" replaced the first instead of being
  // added beside it.
  EXPECT_EQ(r->size(), 2u);
  EXPECT_EQ(r->at("tag").as_string(), "b");
}

// The value is built in the caller's resource, and a document far larger than the stack buffers
// of the parse (many members, deep nesting, long strings) still arrives whole.
TEST(Parse, LargeDocumentIntoCallersResource) {
  std::string text = "{";
  for (int i = 0; i < 500; ++i)
    text += "\"key" + std::to_string(i) + "\":[[[\"" + std::string(40, 'x') + "\"]]],";
  text += "\"deep\":" + std::string(100, '[') + std::string(100, ']') + "}";
  // The 256-byte buffer is far smaller than the document, so the monotonic resource must grow past
  // it; the storage() check shows the result still points at the caller's resource.
  unsigned char buffer[256];
  boost::json::monotonic_resource resource(buffer, sizeof buffer);
  const auto parsed = parse_object(text, kDefaultMaxDepth, &resource);
  ASSERT_TRUE(parsed) << parsed.error();
  EXPECT_EQ(parsed->storage().get(), &resource);
  EXPECT_EQ(parsed->size(), 501u);
  EXPECT_EQ(parsed->at("key499").at(0).at(0).at(0).as_string(), std::string(40, 'x'));
}

TEST(Parse, ObjectRequiredNamesWhatWasFound) {
  struct Case {
    std::string in;
    std::string error;
  };
  // For an array the column is its opening bracket, as in " [1, 2]" at column 2; for a scalar it
  // is the scalar's last character, so the trailing space after -12 is not counted.
  const Case cases[] = {
      {"[]", "invalid type: sequence, expected a map at line 1 column 1"},
      {" [1, 2]", "invalid type: sequence, expected a map at line 1 column 2"},
      {"null", "invalid type: null, expected a map at line 1 column 4"},
      {"5", "invalid type: integer `5`, expected a map at line 1 column 1"},
      {"-12 ", "invalid type: integer `-12`, expected a map at line 1 column 3"},
      {"1.5", "invalid type: floating point `1.5`, expected a map at line 1 column 3"},
      {"true", "invalid type: boolean `true`, expected a map at line 1 column 4"},
      {"\"ab\"", "invalid type: string \"ab\", expected a map at line 1 column 4"},
      {"", "EOF while parsing a value at line 1 column 0"},
  };
  for (const auto& c : cases) {
    const auto r = parse_object(c.in);
    ASSERT_FALSE(r) << c.in;
    EXPECT_EQ(r.error(), c.error) << c.in;
  }
  // Whitespace around the object is accepted.
  EXPECT_TRUE(parse_object(" {\"a\":[]} \n"));
}

}  // namespace
}  // namespace kestrum::json
