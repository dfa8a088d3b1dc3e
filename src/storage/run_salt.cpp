/*
 * Draws the per-store run salt from getrandom, falling back to wall-clock nanoseconds XOR the
 * process id, and keys each TagHash from the same source, or from that fallback plus a run_value
 * of the hasher's address. The duration helpers saturate configured seconds, pick the idle-check
 * period and print durations for debugging. judge_idle_report reads both per-tag tables: a missing
 * or different epoch gives Zombie, more forwarded inserts than processed gives Skip, and otherwise
 * Evict.
 */
#include "storage/run_salt.hpp"

#include <sys/random.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <limits>

#include <fmt/format.h>
#include <sodium/crypto_shorthash.h>

#include "platform/log/log.hpp"

namespace kestrum::storage {

std::uint64_t fallback_run_salt() noexcept {
  const auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  std::uint64_t nanos = 0;
  if (since_epoch.count() > 0) {
    const auto secs = std::chrono::duration_cast<std::chrono::seconds>(since_epoch);
    const auto sub = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch - secs);
    // Whole seconds and the remainder are recombined in uint64, so the product wraps instead of
    // overflowing; 1.5 s after the epoch gives 1 * 1'000'000'000 + 500'000'000 = 1'500'000'000.
    nanos =
        static_cast<std::uint64_t>(secs.count()) * 1'000'000'000ULL + static_cast<std::uint64_t>(sub.count());
  }
  // Going through uint32 zero-extends the pid, so only the low 32 bits of the clock value are
  // flipped.
  return nanos ^ static_cast<std::uint64_t>(static_cast<std::uint32_t>(::getpid()));
}

namespace {

// Fills `buf` from the operating system's random source; false when it fails.
bool fill_random(unsigned char* buf, std::size_t size) noexcept {
  std::size_t filled = 0;
  while (filled < size) {
    // getrandom may return fewer bytes than asked, so each pass asks only for the rest, starting
    // at buf + filled.
    const ssize_t n = ::getrandom(buf + filled, size - filled, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0 || static_cast<std::size_t>(n) > size - filled) return false;
    filled += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace

std::uint64_t draw_run_salt() {
  unsigned char buf[8] = {};
  if (fill_random(buf, sizeof buf)) {
    std::uint64_t v = 0;
    // Walking from buf[7] down to buf[0] puts buf[0] in the lowest byte whatever the host's byte
    // order: bytes 01 00 00 00 00 00 00 00 give 1.
    for (std::size_t i = sizeof buf; i-- > 0;) v = (v << 8) | buf[i];
    return v;
  }
  log::warn(kTarget, "getrandom failed drawing the series run salt; falling back to time XOR pid");
  return fallback_run_salt();
}

static_assert(crypto_shorthash_KEYBYTES == 16 && crypto_shorthash_BYTES == 8);

TagHash::TagHash() noexcept {
  // Without the random source the key still differs per table and per process, from the clock,
  // the process id and the table's own address.
  if (fill_random(key_.data(), key_.size())) return;
  const std::uint64_t a = fallback_run_salt();
  const std::uint64_t b = run_value(reinterpret_cast<std::uintptr_t>(this), a);
  std::memcpy(key_.data(), &a, 8);
  std::memcpy(key_.data() + 8, &b, 8);
}

std::size_t TagHash::operator()(std::string_view tag) const noexcept {
  unsigned char out[crypto_shorthash_BYTES];
  crypto_shorthash(out, reinterpret_cast<const unsigned char*>(tag.data()), tag.size(), key_.data());
  std::uint64_t h = 0;
  std::memcpy(&h, out, sizeof h);
  return static_cast<std::size_t>(h);
}

std::chrono::nanoseconds seconds_to_duration(std::uint64_t seconds) noexcept {
  // int64 max divided by 10^9 truncates to 9'223'372'036 seconds, the largest count whose
  // nanoseconds still fit.
  constexpr auto kMaxSeconds =
      static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max() / 1'000'000'000);
  if (seconds > kMaxSeconds) return std::chrono::nanoseconds::max();
  return std::chrono::seconds(static_cast<std::int64_t>(seconds));
}

std::optional<std::chrono::nanoseconds> idle_check_period(std::chrono::nanoseconds idle_timeout) noexcept {
  if (idle_timeout <= std::chrono::nanoseconds::zero()) return std::nullopt;
  // A 10 s time-out checks every 5 s; 120 s would give 60 s and is capped at 30 s.
  return std::min<std::chrono::nanoseconds>(idle_timeout / 2, std::chrono::seconds(30));
}

std::string debug_duration(std::chrono::nanoseconds d) {
  const auto n = static_cast<std::uint64_t>(std::max<std::int64_t>(d.count(), 0));
  // The largest unit that the value reaches, with the fraction's trailing zeros dropped.
  auto with_unit = [](std::uint64_t whole, std::uint64_t frac, int frac_digits, std::string_view unit) {
    if (frac == 0) return fmt::format("{}{}", whole, unit);
    // The fraction is zero-padded to its unit's width before trailing zeros go: 1'050'000'000 ns
    // gives 1 and 50'000'000, then "050000000", then "05", so "1.05s".
    std::string digits = fmt::format("{:0{}}", frac, frac_digits);
    while (!digits.empty() && digits.back() == '0') digits.pop_back();
    return fmt::format("{}.{}{}", whole, digits, unit);
  };
  if (n >= 1'000'000'000ULL) return with_unit(n / 1'000'000'000ULL, n % 1'000'000'000ULL, 9, "s");
  if (n >= 1'000'000ULL) return with_unit(n / 1'000'000ULL, n % 1'000'000ULL, 6, "ms");
  if (n >= 1'000ULL) return with_unit(n / 1'000ULL, n % 1'000ULL, 3, "µs");
  return fmt::format("{}ns", n);
}

std::optional<std::uint64_t> SpawnEpochs::get(std::string_view tag) const {
  // TagHash's is_transparent with std::equal_to<> lets find take the string_view without building
  // a std::string.
  const auto it = epochs_.find(tag);
  if (it == epochs_.end()) return std::nullopt;
  return it->second;
}

void SpawnEpochs::insert(const std::string& tag, std::uint64_t epoch) {
  epochs_[tag] = epoch;
}

void SpawnEpochs::remove(const std::string& tag) {
  epochs_.erase(tag);
}

std::uint64_t ForwardedCounts::get(std::string_view tag) const {
  const auto it = counts_.find(tag);
  return it == counts_.end() ? 0 : it->second;
}

void ForwardedCounts::record(const std::string& tag) {
  ++counts_[tag];
}

void ForwardedCounts::reset(const std::string& tag) {
  counts_.erase(tag);
}

void ForwardedCounts::remove(const std::string& tag) {
  counts_.erase(tag);
}

// Example: epochs holds 7 for the tag; a report with epoch 6, or for a tag with no entry, is
// Zombie; with epoch 7, 5 forwarded and 3 processed it is Skip; with 5 processed it is Evict.
IdleVerdict judge_idle_report(std::string_view tag, std::uint64_t epoch, std::uint64_t processed,
                              const SpawnEpochs& epochs, const ForwardedCounts& forwarded) {
  const auto current = epochs.get(tag);
  if (!current || *current != epoch) return IdleVerdict::Zombie;
  if (forwarded.get(tag) > processed) return IdleVerdict::Skip;
  return IdleVerdict::Evict;
}

}  // namespace kestrum::storage
