/*
 * Turns RFC 3339 text into a DateTime with a bounds-checked Scanner, then either returns it as a
 * syntax check or converts it to signed nanoseconds since the epoch. Formatting goes the other
 * way: floor-divide nanoseconds into days, seconds of day and fraction, and write fixed-width
 * fields into a 30-byte buffer. All three string entry points share `format_rfc3339`, so the
 * output layout lives in one place.
 */
#include "models/rfc3339.hpp"

#include <fmt/format.h>

#include <chrono>
#include <optional>

namespace kestrum::models {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;

// A cursor over the text; every read checks the bounds.
class Scanner {
 public:
  explicit Scanner(std::string_view text) : text_(text) {}

  bool at_end() const { return pos_ == text_.size(); }

  // Exactly `n` ASCII digits as a number.
  std::optional<unsigned> digits(std::size_t n) {
    // `pos_` never passes `text_.size()`, so this subtraction cannot wrap; on failure `pos_` stays
    // put.
    if (text_.size() - pos_ < n) return std::nullopt;
    unsigned v = 0;
    for (std::size_t i = 0; i < n; ++i) {
      const char c = text_[pos_ + i];
      if (c < '0' || c > '9') return std::nullopt;
      v = v * 10 + static_cast<unsigned>(c - '0');
    }
    pos_ += n;
    return v;
  }

  bool take(char c) {
    if (pos_ < text_.size() && text_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }

  bool take(std::string_view s) {
    if (text_.substr(pos_).starts_with(s)) {
      pos_ += s.size();
      return true;
    }
    return false;
  }

  bool peek_digit() const { return pos_ < text_.size() && text_[pos_] >= '0' && text_[pos_] <= '9'; }
  // Unchecked read: callers use it only after `peek_digit` returned true.
  char next() { return text_[pos_++]; }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

std::optional<DateTime> parse(std::string_view text) {
  Scanner s(text);
  DateTime dt;
  const auto year = s.digits(4);
  if (!year || !s.take('-')) return std::nullopt;
  const auto month = s.digits(2);
  if (!month || !s.take('-')) return std::nullopt;
  const auto day = s.digits(2);
  if (!day) return std::nullopt;
  // Four digits give years 0 to 9999; `ok()` rejects impossible dates such as 2023-02-30.
  const std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(*year)),
                                        std::chrono::month(*month), std::chrono::day(*day)};
  if (!ymd.ok()) return std::nullopt;
  if (!(s.take('T') || s.take('t') || s.take(' '))) return std::nullopt;
  const auto hour = s.digits(2);
  if (!hour || *hour > 23 || !s.take(':')) return std::nullopt;
  const auto minute = s.digits(2);
  if (!minute || *minute > 59 || !s.take(':')) return std::nullopt;
  const auto second = s.digits(2);
  // Second 60 is accepted at any hour and minute, not only at 23:59.
  if (!second || *second > 60) return std::nullopt;
  std::uint32_t nanos = 0;
  if (s.take('.')) {
    if (!s.peek_digit()) return std::nullopt;
    // Only the first nine digits count and the rest are consumed and dropped, then the value is
    // scaled to nine places: ".5" keeps 5, becomes 500000000.
    int kept = 0;
    while (s.peek_digit()) {
      const char c = s.next();
      if (kept < 9) {
        nanos = nanos * 10 + static_cast<std::uint32_t>(c - '0');
        ++kept;
      }
    }
    for (; kept < 9; ++kept) nanos *= 10;
  }
  int offset = 0;
  if (s.take('Z') || s.take('z')) {
    offset = 0;
  } else {
    int sign = 0;
    if (s.take('+')) {
      sign = 1;
    } else if (s.take('-') || s.take("\xe2\x88\x92")) {  // '-' or U+2212 MINUS SIGN
      sign = -1;
    } else {
      return std::nullopt;
    }
    const auto oh = s.digits(2);
    if (!oh || *oh > 23 || !s.take(':')) return std::nullopt;
    const auto om = s.digits(2);
    if (!om || *om > 59) return std::nullopt;
    // "-05:30" gives -(5*60+30) = -330; this is subtracted later to reach UTC.
    offset = sign * static_cast<int>(*oh * 60 + *om);
  }
  // Any trailing text, even a space, rejects the whole timestamp.
  if (!s.at_end()) return std::nullopt;
  dt.year = static_cast<int>(*year);
  dt.month = *month;
  dt.day = *day;
  dt.hour = *hour;
  dt.minute = *minute;
  dt.second = *second;
  dt.nanosecond = nanos;
  dt.offset_minutes = offset;
  return dt;
}

platform::Failure not_rfc3339(std::string_view text) {
  return platform::Failure{fmt::format("timestamp is not valid RFC 3339: '{}'", text)};
}

void put_digits(char* at, std::uint64_t v, int width) {
  for (int i = width - 1; i >= 0; --i) {
    at[i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
}

}  // namespace

platform::Expected<DateTime> validate_timestamp(std::string_view text) {
  auto dt = parse(text);
  if (!dt) return not_rfc3339(text);
  return *dt;
}

platform::Expected<std::int64_t> rfc3339_to_nanos(std::string_view text) {
  const auto dt = parse(text);
  if (!dt) return not_rfc3339(text);
  using namespace std::chrono;
  const year_month_day ymd{year(dt->year), month(dt->month), day(dt->day)};
  const auto days = static_cast<std::int64_t>(sys_days(ymd).time_since_epoch().count());
  // A leap second counts as one second after second 59: its second moves into the fraction.
  const unsigned whole_second = dt->second == 60 ? 59 : dt->second;
  // 23:59:60.5Z becomes second 59 plus 1.5e9 ns, the same instant as the next day's 00:00:00.5Z.
  const std::int64_t f = static_cast<std::int64_t>(dt->nanosecond) + (dt->second == 60 ? kNanosPerSecond : 0);
  // Years 0000-9999 keep these seconds far inside i64.
  const std::int64_t s = days * 86'400 + std::int64_t{dt->hour} * 3'600 + std::int64_t{dt->minute} * 60 +
                         std::int64_t{whole_second} - static_cast<std::int64_t>(dt->offset_minutes) * 60;
  // For negative s the shifted form lets the most negative instant convert without an
  // intermediate overflow.
  std::int64_t product = 0;
  std::int64_t sum = 0;
  // For negative s, (s+1)*1e9 + (f-1e9) equals s*1e9+f. With s=-1 and f=0: product 0, sum
  // -1000000000.
  const bool overflow = s < 0 ? (__builtin_mul_overflow(s + 1, kNanosPerSecond, &product) ||
                                 __builtin_add_overflow(product, f - kNanosPerSecond, &sum))
                              : (__builtin_mul_overflow(s, kNanosPerSecond, &product) ||
                                 __builtin_add_overflow(product, f, &sum));
  if (overflow)
    return platform::Failure{fmt::format("timestamp out of range for nanosecond conversion: '{}'", text)};
  return sum;
}

// `buf` must have room for kRfc3339Length bytes; nothing is terminated or bounds-checked here.
void format_rfc3339(char* buf, std::int64_t nanos) noexcept {
  // Floor division, so the fraction is 0..999999999 also before 1970.
  std::int64_t secs = nanos / kNanosPerSecond;
  // C++ division truncates toward zero: nanos=-1 gives secs 0 and frac -1, corrected to 999999999
  // and -1, that is 1969-12-31T23:59:59.999999999Z.
  std::int64_t frac = nanos % kNanosPerSecond;
  if (frac < 0) {
    frac += kNanosPerSecond;
    --secs;
  }
  std::int64_t days = secs / 86'400;
  std::int64_t sod = secs % 86'400;
  if (sod < 0) {
    sod += 86'400;
    --days;
  }
  using namespace std::chrono;
  const year_month_day ymd{sys_days(std::chrono::days(days))};
  // The i64 range spans roughly years 1677 to 2262, so four digits always suffice.
  put_digits(buf, static_cast<std::uint64_t>(static_cast<int>(ymd.year())), 4);
  buf[4] = '-';
  put_digits(buf + 5, static_cast<unsigned>(ymd.month()), 2);
  buf[7] = '-';
  put_digits(buf + 8, static_cast<unsigned>(ymd.day()), 2);
  buf[10] = 'T';
  put_digits(buf + 11, static_cast<std::uint64_t>(sod / 3'600), 2);
  buf[13] = ':';
  put_digits(buf + 14, static_cast<std::uint64_t>(sod / 60 % 60), 2);
  buf[16] = ':';
  put_digits(buf + 17, static_cast<std::uint64_t>(sod % 60), 2);
  buf[19] = '.';
  put_digits(buf + 20, static_cast<std::uint64_t>(frac), 9);
  buf[29] = 'Z';
}

void append_rfc3339(std::string& out, std::int64_t nanos) {
  char buf[kRfc3339Length];
  format_rfc3339(buf, nanos);
  // Exactly 30 bytes are appended, with no terminator.
  out.append(buf, kRfc3339Length);
}

std::string nanos_to_rfc3339(std::int64_t nanos) {
  std::string out;
  out.reserve(kRfc3339Length);
  append_rfc3339(out, nanos);
  return out;
}

}  // namespace kestrum::models
