#pragma once
// Small pieces of the dispatcher and actor tasks: their log target, the per-store run salt and
// the run value of an actor life, the period of an actor's idle check, the conversion of
// configured seconds into a duration, and the dispatcher's two bookkeeping tables. The tables
// belong to one dispatcher task and are not thread-safe; the functions are.
#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace kestrum::storage {

// The target of every event the store logs, from its dispatchers and actors alike.
inline constexpr std::string_view kTarget = "kestrum::storage::dispatcher";

// Eight bytes from the operating system's random source, little-endian. When the source fails,
// logs WARN "getrandom failed drawing the series run salt; falling back to time XOR pid" and
// returns the wall clock in nanoseconds XOR the process id.
std::uint64_t draw_run_salt();

// The wall-clock fallback of `draw_run_salt`, without the log event: nanoseconds since the Unix
// epoch (wrapping; 0 before the epoch) XOR the process id.
std::uint64_t fallback_run_salt() noexcept;

// The run value of an actor life: one SplitMix64 step from the state `epoch` XOR `salt`.
constexpr std::uint64_t run_value(std::uint64_t epoch, std::uint64_t salt) noexcept {
  std::uint64_t z = (epoch ^ salt) + 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// Configured whole seconds as a duration, saturating where nanoseconds would overflow.
std::chrono::nanoseconds seconds_to_duration(std::uint64_t seconds) noexcept;

// How often an actor checks for idleness: none when the time-out is zero (eviction off),
// otherwise half the time-out, at most 30 seconds.
std::optional<std::chrono::nanoseconds> idle_check_period(std::chrono::nanoseconds idle_timeout) noexcept;

// A duration in its debugging form: "86400s", "1.5s", "500ms", "0ns".
std::string debug_duration(std::chrono::nanoseconds d);

// Keyed hashing of tag texts (SipHash), so that a sender who picks the tags cannot pick ones that
// collide: each hasher draws its own random key when it is made, so every table has its own. Also
// finds by string_view, so look-ups allocate nothing.
class TagHash {
 public:
  using is_transparent = void;
  TagHash() noexcept;
  std::size_t operator()(std::string_view tag) const noexcept;

 private:
  std::array<unsigned char, 16> key_{};
};
template <typename V>
using TagMap = std::unordered_map<std::string, V, TagHash, std::equal_to<>>;

// The epoch of each live tag's current actor.
class SpawnEpochs {
 public:
  std::optional<std::uint64_t> get(std::string_view tag) const;
  void insert(const std::string& tag, std::uint64_t epoch);  // replaces an earlier epoch
  void remove(const std::string& tag);

 private:
  TagMap<std::uint64_t> epochs_;
};

// Inserts forwarded to each live tag's current actor.
class ForwardedCounts {
 public:
  std::uint64_t get(std::string_view tag) const;  // 0 for a tag without an entry
  void record(const std::string& tag);            // +1, wrapping
  void reset(const std::string& tag);             // both drop the entry
  void remove(const std::string& tag);

 private:
  TagMap<std::uint64_t> counts_;
};

// What a dispatcher does with an idle report: ignore it (it comes from an ended life of the tag),
// skip the eviction (inserts were forwarded after the actor took stock), or evict.
enum class IdleVerdict : std::uint8_t { Zombie, Skip, Evict };

IdleVerdict judge_idle_report(std::string_view tag, std::uint64_t epoch, std::uint64_t processed,
                              const SpawnEpochs& epochs, const ForwardedCounts& forwarded);

}  // namespace kestrum::storage
