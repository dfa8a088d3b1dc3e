/*
 * Tests the conversions between RFC 3339 text and int64 nanoseconds since the epoch in UTC.
 * rfc3339_to_nanos parses and range-checks the text. nanos_to_rfc3339 writes a fixed 30-character
 * UTC form with nine fractional digits. validate_timestamp checks syntax only and returns the
 * DateTime fields as written. Both parsers report syntax failures with the same message. Only the
 * conversion can fail on range, and such inputs still pass validation.
 */
#include "models/rfc3339.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <string>

namespace kestrum::models {
namespace {

constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();

TEST(Rfc3339, AcceptedFormsConvertToUtcNanoseconds) {
  struct Case {
    const char* text;
    const char* utc;  // the same instant as written back
  };
  // The accepted forms include a space or lowercase t and z, fractions longer than nine digits
  // (truncated, not rounded), and second 60, which rolls into the next second. Offsets up to
  // ±23:59 are accepted, so 00:30+23:59 becomes 00:31 of the previous UTC day. The three-byte sign
  // acts as a negative offset, so 00:00 with −02:30 becomes 02:30Z.
  const Case cases[] = {
      {"2026-08-15T10:52:39.5+01:00", "2026-08-15T09:52:39.500000000Z"},
      {"2026-08-15 09:52:39Z", "2026-08-15T09:52:39.000000000Z"},
      {"2026-08-15t09:52:39z", "2026-08-15T09:52:39.000000000Z"},
      {"2026-08-15T09:52:39.1234567891Z", "2026-08-15T09:52:39.123456789Z"},
      {"2026-08-15T09:52:39.123456789999999999999Z", "2026-08-15T09:52:39.123456789Z"},
      {"2026-08-15T09:52:39.000000001Z", "2026-08-15T09:52:39.000000001Z"},
      {"2016-12-31T23:59:60Z", "2017-01-01T00:00:00.000000000Z"},
      {"2016-12-31T23:59:60.25Z", "2017-01-01T00:00:00.250000000Z"},
      {"2024-02-29T00:00:00Z", "2024-02-29T00:00:00.000000000Z"},
      {"2000-02-29T00:00:00Z", "2000-02-29T00:00:00.000000000Z"},
      {"2026-01-01T00:30:00+23:59", "2025-12-31T00:31:00.000000000Z"},
      {"2026-01-01T00:30:00-23:59", "2026-01-02T00:29:00.000000000Z"},
      {"2026-01-01T00:00:00\xe2\x88\x92"
       "02:30",
       "2026-01-01T02:30:00.000000000Z"},
      {"2026-01-01T00:00:00-00:00", "2026-01-01T00:00:00.000000000Z"},
      {"1969-12-31T23:59:59.999999999Z", "1969-12-31T23:59:59.999999999Z"},
      {"1900-01-01T00:00:00Z", "1900-01-01T00:00:00.000000000Z"},
  };
  for (const auto& c : cases) {
    const auto n = rfc3339_to_nanos(c.text);
    ASSERT_TRUE(n) << c.text << ": " << n.error();
    EXPECT_EQ(nanos_to_rfc3339(n.value()), c.utc) << c.text;
    EXPECT_TRUE(validate_timestamp(c.text)) << c.text;
  }
  // 1.5 s after the epoch gives 1'500'000'000 ns, and one second before gives -1'000'000'000 ns.
  EXPECT_EQ(rfc3339_to_nanos("1970-01-01T00:00:01.5Z").value(), 1'500'000'000);
  EXPECT_EQ(rfc3339_to_nanos("1969-12-31T23:59:59Z").value(), -1'000'000'000);
}

TEST(Rfc3339, RejectedFormsGiveTheSyntaxMessage) {
  // The accepted list allows a space and lowercase letters, but other separators, missing or extra
  // digits, surrounding spaces, a leading sign on the year, a comma fraction and a partial sign
  // byte sequence are all syntax errors.
  const std::string bad[] = {
      "",
      "2026-08-15T09:52:39",   // no offset
      "2026-02-30T00:00:00Z",  // no such day
      "2025-02-29T00:00:00Z",  // not a leap year
      "1900-02-29T00:00:00Z",  // century, not a leap year
      "2026-08-15T24:00:00Z",
      "2026-08-15T23:60:00Z",
      "2026-08-15T23:59:61Z",
      "2026-13-01T00:00:00Z",
      "2026-00-01T00:00:00Z",
      "2026-01-00T00:00:00Z",
      "2026-08-15T09:52:39.Z",      // fraction without digits
      "2026-08-15T09:52:39+24:00",  // offset of a whole day
      "2026-08-15T09:52:39+01:60",
      "2026-08-15T09:52:39+0100",
      "2026-08-15T09:52:39+1:00",
      "2026-08-15T09:52:39ZZ",
      " 2026-08-15T09:52:39Z",
      "2026-08-15T09:52:39Z ",
      "2026-08-15_09:52:39Z",
      "26-08-15T09:52:39Z",
      "+2026-08-15T09:52:39Z",
      "2026-8-15T09:52:39Z",
      "2026-08-15T9:52:39Z",
      "2026-08-15T09:52Z",
      "2026-08-15T09:52:39,5Z",
      // NOLINTBEGIN(bugprone-suspicious-missing-comma): truncated minus sign
      "2026-08-15T09:52:39\xe2\x88"
      "01:00",
      // NOLINTEND(bugprone-suspicious-missing-comma)
      "2026-08-15T09:52:39.12a45Z",
      "2026-08-15",
  };
  for (const auto& text : bad) {
    // The message quotes the input verbatim, including any surrounding spaces and raw bytes.
    const std::string expected = "timestamp is not valid RFC 3339: '" + text + "'";
    const auto n = rfc3339_to_nanos(text);
    ASSERT_FALSE(n) << text;
    EXPECT_EQ(n.error(), expected);
    const auto v = validate_timestamp(text);
    ASSERT_FALSE(v) << text;
    EXPECT_EQ(v.error(), expected);
  }
}

TEST(Rfc3339, RangeEndsConvertAndOneBeyondFails) {
  // The range ends are exactly int64 min and max. The same instant written with an offset lands on
  // kMin. Extra fraction digits are truncated, which keeps the last one at kMax.
  EXPECT_EQ(rfc3339_to_nanos("1677-09-21T00:12:43.145224192Z").value(), kMin);
  EXPECT_EQ(rfc3339_to_nanos("2262-04-11T23:47:16.854775807Z").value(), kMax);
  EXPECT_EQ(rfc3339_to_nanos("1677-09-21T01:12:43.145224192+01:00").value(), kMin);
  EXPECT_EQ(rfc3339_to_nanos("2262-04-11T23:47:16.854775807999Z").value(), kMax);
  // Each input is syntactically valid but lies outside the range. Cases include one nanosecond
  // past either end, a leap second that rolls past the end, and an offset that moves the maximum
  // forward by one minute.
  const std::string beyond[] = {
      "1677-09-21T00:12:43.145224191Z",
      "2262-04-11T23:47:16.854775808Z",
      "2262-04-11T23:47:60Z",
      "2300-01-01T00:00:00Z",
      "0000-01-01T00:00:00Z",
      "9999-12-31T23:59:60.999999999-23:59",
      "2262-04-11T23:47:16.854775807-00:01",
  };
  for (const auto& text : beyond) {
    const auto n = rfc3339_to_nanos(text);
    ASSERT_FALSE(n) << text;
    EXPECT_EQ(n.error(), "timestamp out of range for nanosecond conversion: '" + text + "'");
    // validate_timestamp checks syntax alone, so it still succeeds where the conversion failed.
    EXPECT_TRUE(validate_timestamp(text)) << text;  // the syntax alone is fine
  }
}

TEST(Rfc3339, FormattingIsAlwaysThirtyCharactersAndRoundTrips) {
  struct Case {
    std::int64_t n;
    const char* text;
  };
  // -86'400'000'000'001 is one day plus one nanosecond before the epoch, so both the day and the
  // fraction must borrow.
  const Case cases[] = {
      {0, "1970-01-01T00:00:00.000000000Z"},
      {-1, "1969-12-31T23:59:59.999999999Z"},
      {1, "1970-01-01T00:00:00.000000001Z"},
      {-1'000'000'000, "1969-12-31T23:59:59.000000000Z"},
      {-86'400'000'000'001, "1969-12-30T23:59:59.999999999Z"},
      {kMin, "1677-09-21T00:12:43.145224192Z"},
      {kMax, "2262-04-11T23:47:16.854775807Z"},
      {1'786'787'578'075'463'044, "2026-08-15T09:52:58.075463044Z"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nanos_to_rfc3339(c.n), c.text);
    EXPECT_EQ(rfc3339_to_nanos(c.text).value(), c.n);
  }
  // Spread over the whole range, including values near both ends.
  for (std::int64_t n : {kMin + 1, kMin + 999'999'999, kMax - 1, std::int64_t{951'782'400'000'000'000},
                         std::int64_t{-2'208'988'800'000'000'001}, std::int64_t{4'102'444'799'999'999'999}}) {
    const std::string text = nanos_to_rfc3339(n);
    // Every instant in the int64 range formats to kRfc3339Length characters, with four-digit years
    // at both ends.
    EXPECT_EQ(text.size(), kRfc3339Length);
    EXPECT_EQ(rfc3339_to_nanos(text).value(), n) << text;
  }
  // The odd step spreads about 2,300 samples over the whole range without landing on round values.
  // Each sample must round-trip exactly.
  for (std::int64_t n = kMin; n < kMax - 7'919'000'000'000'000; n += 7'919'000'000'000'037) {
    const std::string text = nanos_to_rfc3339(n);
    EXPECT_EQ(text.size(), kRfc3339Length);
    EXPECT_EQ(rfc3339_to_nanos(text).value(), n) << text;
  }
}

TEST(Rfc3339, ValidateReportsTheFieldsAsWritten) {
  const auto v = validate_timestamp(
      "2024-02-29t23:59:60.000000123\xe2\x88\x92"
      "05:30");
  ASSERT_TRUE(v);
  // Validation keeps the fields as written: second 60 is not rolled over, the nanoseconds are 123,
  // and the offset is -330 minutes from the negative 05:30.
  EXPECT_EQ(v.value(), (DateTime{2024, 2, 29, 23, 59, 60, 123, -330}));
}

}  // namespace
}  // namespace kestrum::models
