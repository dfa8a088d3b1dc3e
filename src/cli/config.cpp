// Defaults, file-level checks and loading of the configuration file.
#include "cli/config.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "platform/text/utf8.hpp"

namespace kestrum::cli {
namespace {

// Sets an optional only when it is empty, so values from the file, 0 and empty text included,
// survive default filling.
template <typename T>
void fill(std::optional<T>& slot, T value) {
  if (!slot) slot = std::move(value);
}

// The offset of the first byte that breaks UTF-8 (overlong forms, surrogates and code points
// above U+10FFFF included), or npos.
std::size_t invalid_utf8_offset(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    // A length of 0 marks the first byte of a broken sequence; otherwise the scan jumps over whole
    // sequences, so the reported offset is always where a sequence starts.
    const std::size_t len = text::utf8_sequence_length(s, i);
    if (len == 0) return i;
    i += len;
  }
  return std::string_view::npos;
}

// The whole file, or the operating system's description of why it cannot be read.
platform::Expected<std::string> read_file(const std::string& path) {
  // O_CLOEXEC closes the descriptor in any program started through exec.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return platform::Failure{std::system_category().message(errno)};
  std::string text;
  char buf[65536];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      // A read interrupted by a signal is retried rather than reported.
      if (errno == EINTR) continue;
      // errno is saved because close may overwrite it.
      const int err = errno;
      ::close(fd);
      return platform::Failure{std::system_category().message(err)};
    }
    if (n == 0) break;
    text.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  // The whole file must be UTF-8: the bytes 'a', 0xFF give offset 1.
  if (const auto bad = invalid_utf8_offset(text); bad != std::string_view::npos) {
    return platform::Failure{
        fmt::format("stream did not contain valid UTF-8 (invalid byte at offset {})", bad)};
  }
  return text;
}

}  // namespace

Config Config::with_defaults(std::uint64_t processors) const {
  Config c = *this;
  // Creates an absent section in place and then works on the copy's section, whether it came from
  // the file or was just made.
  NetworkConfig& net = c.network ? *c.network : c.network.emplace();
  fill<std::string>(net.listen_address, "127.0.0.1");
  fill<std::uint16_t>(net.port, 3000);
  fill<std::uint64_t>(net.request_timeout_secs, 10);

  // Only made present: the secrets have no defaults and stay unset unless the file gives them.
  if (!c.auth) c.auth.emplace();

  StorageConfig& storage = c.storage ? *c.storage : c.storage.emplace();
  ClientStorageConfig& client = storage.client ? *storage.client : storage.client.emplace();
  fill<std::uint64_t>(client.count, 25);
  fill<std::uint64_t>(client.buffer_length, 691200);
  fill<std::uint64_t>(client.idle_timeout, 86400);
  ServerStorageConfig& server = storage.server ? *storage.server : storage.server.emplace();
  fill<std::uint64_t>(server.count, 5);
  fill<std::uint64_t>(server.buffer_length, 691200);
  fill<std::uint64_t>(server.idle_timeout, 86400);

  McpConfig& mcp = c.mcp ? *c.mcp : c.mcp.emplace();
  fill(mcp.enabled, false);
  fill<std::string>(mcp.listen_address, "127.0.0.1");
  fill<std::uint16_t>(mcp.port, 3101);
  fill(mcp.allow_collect, false);
  fill<std::uint64_t>(mcp.series_max_cells, 10000);

  BackpressureConfig& bp = c.backpressure ? *c.backpressure : c.backpressure.emplace();
  fill<std::uint64_t>(bp.handler_channel_size, 8192);
  fill<std::uint64_t>(bp.actor_channel_size, 256);
  fill<std::uint64_t>(bp.retry_after_secs, 5);

  EndpointsConfig& ep = c.endpoints ? *c.endpoints : c.endpoints.emplace();
  fill(ep.dump, true);
  fill<std::uint64_t>(ep.max_query_limit, 1000000);
  fill<std::uint64_t>(ep.series_max_points, 360);
  fill<std::uint64_t>(ep.series_max_tags, 4096);
  // The caller's processor count becomes this default, so the same file can fill in different
  // values on different machines.
  fill(ep.series_inflight, processors);
  fill<std::uint64_t>(ep.series_max_cells, 500000);
  fill<std::uint64_t>(ep.series_max_calls, 4);
  return c;
}

platform::Expected<platform::Unit> Config::validate() const {
  // Runs on a completed configuration; a missing value is treated like its default would be,
  // which never fails these rules.
  const auto positive = [](const std::optional<std::uint64_t>& v) { return !v || *v > 0; };
  // Absent sections are replaced by all-empty ones, whose unset keys pass `positive`, so this also
  // accepts a configuration that with_defaults has not completed.
  const ClientStorageConfig client = storage && storage->client ? *storage->client : ClientStorageConfig{};
  const ServerStorageConfig server = storage && storage->server ? *storage->server : ServerStorageConfig{};
  const BackpressureConfig bp = backpressure ? *backpressure : BackpressureConfig{};
  // Rules run in this order and only the first failure is returned: with client.count 0 and
  // handler_channel_size 0, only the client count is reported.
  if (!positive(client.count)) return platform::Failure{"storage.client.count must be greater than 0"};
  if (!positive(server.count)) return platform::Failure{"storage.server.count must be greater than 0"};
  if (!positive(client.buffer_length))
    return platform::Failure{"storage.client.buffer_length must be greater than 0"};
  if (!positive(server.buffer_length))
    return platform::Failure{"storage.server.buffer_length must be greater than 0"};
  if (!positive(bp.handler_channel_size)) {
    return platform::Failure{"backpressure.handler_channel_size must be greater than 0"};
  }
  if (!positive(bp.actor_channel_size)) {
    return platform::Failure{"backpressure.actor_channel_size must be greater than 0"};
  }
  return platform::passed();
}

platform::Expected<Config> load_config(const std::string& path, std::uint64_t processors) {
  auto text = read_file(path);
  // Every read error, invalid UTF-8 included, gets the path in front of the operating system's or
  // the UTF-8 message.
  if (!text) return platform::Failure{fmt::format("config file not found '{}': {}", path, text.error())};
  auto parsed = parse_config(text.value());
  if (!parsed) return platform::Failure{fmt::format("failed to parse config '{}': {}", path, parsed.error())};
  // Defaults are filled before validation, so any zero that validate sees came from the file.
  Config config = parsed->with_defaults(processors);
  if (auto valid = config.validate(); !valid) return valid.failure();
  return config;
}

}  // namespace kestrum::cli
