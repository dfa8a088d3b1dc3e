#pragma once
// The validated runtime configuration that start-up and every long-lived component work from,
// how it is built from a loaded configuration, and the placeholder-secret check. Plain values;
// built once and then only read.
#include <boost/asio/ip/address.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "cli/config.hpp"
#include "platform/expected.hpp"

namespace kestrum::cli {

// Largest permit count or queue capacity the runtime accepts: 2^61 - 1.
inline constexpr std::uint64_t kMaxPermits = 2305843009213693951ULL;

// An IP address and a TCP port. Shown as 127.0.0.1:3000 or [::1]:3000.
struct SocketAddress {
  boost::asio::ip::address ip;
  std::uint16_t port = 0;

  std::string to_string() const;
  bool operator==(const SocketAddress&) const = default;
};

// Parses "IPv4:port" or "[IPv6]:port"; host names are not resolved. The failure message
// describes the syntax fault.
platform::Expected<SocketAddress> parse_socket_address(std::string_view text);

struct RuntimeConfig {
  std::optional<std::string> sondrel_secret;
  std::optional<std::string> quarrow_secret;
  std::optional<std::string> mcp_secret;
  SocketAddress http_addr;
  std::optional<SocketAddress> mcp_addr;  // present exactly when mcp_enabled
  std::uint64_t request_timeout_secs = 0;
  std::uint64_t client_count = 0;
  std::uint64_t server_count = 0;
  std::uint64_t client_buffer_length = 0;
  std::uint64_t server_buffer_length = 0;
  std::uint64_t client_idle_timeout = 0;
  std::uint64_t server_idle_timeout = 0;
  std::uint64_t handler_channel_size = 0;
  std::uint64_t actor_channel_size = 0;
  std::uint64_t retry_after_secs = 0;
  std::uint64_t max_query_limit = 0;
  std::uint64_t series_max_points = 0;
  std::uint64_t series_max_tags = 0;
  std::uint64_t series_inflight = 0;
  std::uint64_t series_max_cells = 0;
  std::uint64_t series_max_calls = 0;
  std::uint64_t mcp_series_max_cells = 0;
  bool mcp_enabled = false;
  bool allow_collect = false;
  bool dump = false;
};

// Fills defaults (with `processors` as in Config::with_defaults), applies every rule in order,
// parses the addresses and proves the main one bindable with a trial listen. The first failing
// rule's message, or the runtime config.
platform::Expected<RuntimeConfig> build_runtime_config(Config config, std::uint64_t processors);

// The key names (sondrel_secret, quarrow_secret, mcp_secret, in that order) of configured
// secrets still equal to their template placeholders.
std::vector<std::string_view> find_default_secrets(const RuntimeConfig& config);

}  // namespace kestrum::cli
