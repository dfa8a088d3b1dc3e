#pragma once
// RFC 3339 timestamps <-> signed 64-bit nanoseconds since the Unix epoch (UTC). The accepted
// grammar: YYYY-MM-DD, a 'T', 't' or space, hh:mm:ss (second 60 allowed as a leap second),
// an optional '.' fraction of any length (digits beyond nine truncated), then 'Z', 'z' or a
// sign ('+', '-' or U+2212) with hh:mm below 24 hours. Output is always UTC with nine fraction
// digits and 'Z' (30 characters). Stateless, thread-safe, never throws.
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/expected.hpp"

namespace kestrum::models {

// A parsed timestamp as written, before conversion to UTC.
struct DateTime {
  int year = 0;                  // 0 to 9999
  unsigned month = 0;            // 1 to 12
  unsigned day = 0;              // a real day of that month
  unsigned hour = 0;             // 0 to 23
  unsigned minute = 0;           // 0 to 59
  unsigned second = 0;           // 0 to 60
  std::uint32_t nanosecond = 0;  // first nine fraction digits
  int offset_minutes = 0;        // local time minus UTC, -1439 to 1439

  bool operator==(const DateTime&) const = default;
};

// The syntax check of an ingest timestamp; fails with "timestamp is not valid RFC 3339: '{}'".
platform::Expected<DateTime> validate_timestamp(std::string_view text);

// Nanoseconds since the epoch. Fails with the syntax message above, or with
// "timestamp out of range for nanosecond conversion: '{}'" for an instant outside i64.
platform::Expected<std::int64_t> rfc3339_to_nanos(std::string_view text);

// "YYYY-MM-DDTHH:MM:SS.nnnnnnnnnZ" for every i64.
std::string nanos_to_rfc3339(std::int64_t nanos);

inline constexpr std::size_t kRfc3339Length = 30;

// The same 30 characters, written to `out` (no terminator) without allocating.
void format_rfc3339(char* out, std::int64_t nanos) noexcept;

// The same 30 characters, appended to `out`.
void append_rfc3339(std::string& out, std::int64_t nanos);

}  // namespace kestrum::models
