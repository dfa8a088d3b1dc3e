#pragma once
// The configuration file model: six optional sections whose keys are all optional, the
// built-in defaults, the file-level checks, the loader and the template. Plain values; not
// synchronised.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/expected.hpp"

namespace kestrum::cli {

// Values the template prints for the three secrets; a configured secret still equal to one of
// them is warned about at start-up. They are not defaults.
inline constexpr std::string_view kSondrelSecretPlaceholder = "plumbvoxwing";
inline constexpr std::string_view kQuarrowSecretPlaceholder = "fjordmaple";
inline constexpr std::string_view kMcpSecretPlaceholder = "quibtarns";

struct NetworkConfig {
  std::optional<std::string> listen_address;
  std::optional<std::uint16_t> port;
  std::optional<std::uint64_t> request_timeout_secs;
  bool operator==(const NetworkConfig&) const = default;
};

// A secret that is present, even empty, counts as configured.
struct AuthConfig {
  std::optional<std::string> sondrel_secret;
  std::optional<std::string> quarrow_secret;
  std::optional<std::string> mcp_secret;
  bool operator==(const AuthConfig&) const = default;
};

struct ClientStorageConfig {
  std::optional<std::uint64_t> count;
  std::optional<std::uint64_t> buffer_length;
  std::optional<std::uint64_t> idle_timeout;
  bool operator==(const ClientStorageConfig&) const = default;
};

struct ServerStorageConfig {
  std::optional<std::uint64_t> count;
  std::optional<std::uint64_t> buffer_length;
  std::optional<std::uint64_t> idle_timeout;
  bool operator==(const ServerStorageConfig&) const = default;
};

struct StorageConfig {
  std::optional<ClientStorageConfig> client;
  std::optional<ServerStorageConfig> server;
  bool operator==(const StorageConfig&) const = default;
};

struct McpConfig {
  std::optional<bool> enabled;
  std::optional<std::string> listen_address;
  std::optional<std::uint16_t> port;
  std::optional<bool> allow_collect;
  std::optional<std::uint64_t> series_max_cells;
  bool operator==(const McpConfig&) const = default;
};

struct BackpressureConfig {
  std::optional<std::uint64_t> handler_channel_size;
  std::optional<std::uint64_t> actor_channel_size;
  std::optional<std::uint64_t> retry_after_secs;
  bool operator==(const BackpressureConfig&) const = default;
};

struct EndpointsConfig {
  std::optional<bool> dump;
  std::optional<std::uint64_t> max_query_limit;
  std::optional<std::uint64_t> series_max_points;
  std::optional<std::uint64_t> series_max_tags;
  std::optional<std::uint64_t> series_inflight;
  std::optional<std::uint64_t> series_max_cells;
  std::optional<std::uint64_t> series_max_calls;
  bool operator==(const EndpointsConfig&) const = default;
};

struct Config {
  std::optional<NetworkConfig> network;
  std::optional<AuthConfig> auth;
  std::optional<StorageConfig> storage;
  std::optional<McpConfig> mcp;
  std::optional<BackpressureConfig> backpressure;
  std::optional<EndpointsConfig> endpoints;

  // Every section present and every key but the secrets set; given values (0 and "" too) kept.
  // `processors` (how many the server may run on) is the default of endpoints.series_inflight.
  Config with_defaults(std::uint64_t processors) const;

  // The file-level rules, on a configuration completed by with_defaults: the first failing
  // rule's message, or nothing.
  platform::Expected<platform::Unit> validate() const;

  bool operator==(const Config&) const = default;
};

// Parses configuration text strictly: unknown and duplicate keys, wrong types, out-of-range
// numbers, wrong array lengths and trailing text are refused with a message that ends with
// "at line L column C". No defaults are filled in.
platform::Expected<Config> parse_config(std::string_view text);

// Reads, parses, fills defaults (with `processors` as in with_defaults) and validates the file
// at `path`.
platform::Expected<Config> load_config(const std::string& path, std::uint64_t processors);

// The template text (without the final newline) with `processors` as series_inflight.
std::string config_template_text(std::uint64_t processors);

// Writes the template with `processors` as series_inflight and one newline to standard output.
void print_config_template(std::uint64_t processors);

}  // namespace kestrum::cli
