// Turning a loaded configuration into the runtime configuration.
#include "cli/runtime_config.hpp"

#include <fmt/format.h>
#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <charconv>

#include "platform/http/server.hpp"

namespace kestrum::cli {
namespace {

// One shared message serves every syntax failure, so callers never learn which part of the text
// was wrong.
constexpr std::string_view kBadSyntax = "invalid socket address syntax";

// Empty text fails, so a port or zone written as nothing is refused. Signs, spaces and any
// non-decimal character are refused too.
bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Binds and listens on `addr` as the listener will, and closes the socket again. The operating
// system's description of the failure, if any.
platform::Expected<platform::Unit> trial_bind(const SocketAddress& addr) {
  boost::asio::io_context io;
  const auto bound =
      http::bind_listener(io.get_executor(), boost::asio::ip::tcp::endpoint(addr.ip, addr.port));
  // The failure's text becomes the tail of build_runtime_config's "cannot bind to" message.
  if (!bound) return bound.failure();
  return platform::passed();
}

}  // namespace

std::string SocketAddress::to_string() const {
  if (ip.is_v6()) {
    // The zone is shown as the number it was given as, not as an interface name.
    auto v6 = ip.to_v6();
    const unsigned long scope = v6.scope_id();
    // The scope is cleared on the copy so that the only zone printed is the decimal one added
    // here. For example, fe80::1 with scope 3 on port 80 prints as [fe80::1%3]:80, and with scope
    // 0 as [fe80::1]:80.
    v6.scope_id(0);
    if (scope != 0) return fmt::format("[{}%{}]:{}", v6.to_string(), scope, port);
    return fmt::format("[{}]:{}", v6.to_string(), port);
  }
  return fmt::format("{}:{}", ip.to_string(), port);
}

platform::Expected<SocketAddress> parse_socket_address(std::string_view text) {
  // The last colon splits host from port, so colons inside IPv6 brackets stay in the host:
  // "[::1]:3000" gives "[::1]" and "3000".
  const std::size_t colon = text.rfind(':');
  if (colon == std::string_view::npos) return platform::Failure{std::string(kBadSyntax)};
  const std::string_view host = text.substr(0, colon);
  const std::string_view port_text = text.substr(colon + 1);
  std::uint16_t port = 0;
  // from_chars reports values above 65535 as out of range, so "70000" fails after passing the
  // digit check. Port 0 passes both checks.
  if (!all_digits(port_text)) return platform::Failure{std::string(kBadSyntax)};
  const auto [ptr, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
  if (ec != std::errc() || ptr != port_text.data() + port_text.size())
    return platform::Failure{std::string(kBadSyntax)};

  boost::system::error_code err;
  // Only bracketed text takes the IPv6 path. A bare "::1:3000" splits into host "::1", which the
  // IPv4 parse refuses, and host names fail the same way.
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    const std::string_view inner = host.substr(1, host.size() - 2);
    // A zone is accepted only as a number; interface names are not looked up.
    if (const auto pct = inner.find('%');
        pct != std::string_view::npos && !all_digits(inner.substr(pct + 1))) {
      // For example, [fe80::1%eth0]:80 and [fe80::1%]:80 end here, while [fe80::1%3]:80 goes on to
      // the IPv6 parse.
      return platform::Failure{std::string(kBadSyntax)};
    }
    const auto v6 = boost::asio::ip::make_address_v6(std::string(inner), err);
    if (err) return platform::Failure{std::string(kBadSyntax)};
    return SocketAddress{boost::asio::ip::address(v6), port};
  }
  const auto v4 = boost::asio::ip::make_address_v4(std::string(host), err);
  if (err) return platform::Failure{std::string(kBadSyntax)};
  return SocketAddress{boost::asio::ip::address(v4), port};
}

platform::Expected<RuntimeConfig> build_runtime_config(Config input, std::uint64_t processors) {
  // Every field dereferenced below relies on with_defaults having filled it.
  const Config c = input.with_defaults(processors);
  const NetworkConfig& net = *c.network;
  const ClientStorageConfig& client = *c.storage->client;
  const ServerStorageConfig& server = *c.storage->server;
  const McpConfig& mcp = *c.mcp;
  const BackpressureConfig& bp = *c.backpressure;
  const EndpointsConfig& ep = *c.endpoints;

  struct Rule {
    bool ok;
    const char* message;
  };
  // Rule holds only a char pointer, so the ceiling messages live in these locals, which stay alive
  // while the loop below reads them.
  const std::string calls_max = fmt::format("endpoints.series_max_calls must be <= {}", kMaxPermits);
  const std::string handler_max = fmt::format("backpressure.handler_channel_size must be <= {}", kMaxPermits);
  const std::string actor_max = fmt::format("backpressure.actor_channel_size must be <= {}", kMaxPermits);
  const std::string inflight_max = fmt::format("endpoints.series_inflight must be <= {}", kMaxPermits);
  // Rules are checked in this order and only the first failure is returned. A config with
  // client.count 0 and an oversized handler_channel_size reports only the count.
  const Rule rules[] = {
      {*client.count > 0, "storage.client.count must be greater than 0"},
      {*server.count > 0, "storage.server.count must be greater than 0"},
      {*client.buffer_length > 0, "storage.client.buffer_length must be greater than 0"},
      {*server.buffer_length > 0, "storage.server.buffer_length must be greater than 0"},
      {*bp.handler_channel_size > 0, "backpressure.handler_channel_size must be greater than 0"},
      {*bp.actor_channel_size > 0, "backpressure.actor_channel_size must be greater than 0"},
      {*ep.max_query_limit >= 1, "endpoints.max_query_limit must be >= 1"},
      {*ep.series_max_points >= 1, "endpoints.series_max_points must be >= 1"},
      {*ep.series_max_tags >= 1, "endpoints.series_max_tags must be >= 1"},
      {*ep.series_inflight >= 1, "endpoints.series_inflight must be >= 1"},
      {*ep.series_max_cells >= 1, "endpoints.series_max_cells must be >= 1"},
      {*ep.series_max_calls >= 1, "endpoints.series_max_calls must be >= 1"},
      {*ep.series_max_calls <= kMaxPermits, calls_max.c_str()},
      {*mcp.series_max_cells >= 1, "mcp.series_max_cells must be >= 1"},
      // Queue capacities and the per-call walk permits share the runtime's permit ceiling;
      // refusing larger values here keeps a store or a series call from failing later.
      {*bp.handler_channel_size <= kMaxPermits, handler_max.c_str()},
      {*bp.actor_channel_size <= kMaxPermits, actor_max.c_str()},
      {*ep.series_inflight <= kMaxPermits, inflight_max.c_str()},
  };
  for (const Rule& rule : rules) {
    if (!rule.ok) return platform::Failure{rule.message};
  }

  // The address is rebuilt as one text and reparsed, so an IPv6 listen_address needs its brackets.
  // "[::1]" with port 3000 gives "[::1]:3000", while a bare "::1" fails as invalid syntax.
  const std::string http_text = fmt::format("{}:{}", *net.listen_address, *net.port);
  auto http_addr = parse_socket_address(http_text);
  if (!http_addr) {
    return platform::Failure{
        fmt::format("invalid listen address '{}:{}': {}", *net.listen_address, *net.port, http_addr.error())};
  }
  // Only the HTTP address gets a trial bind; the MCP address below is parsed but never bound here.
  if (auto bound = trial_bind(http_addr.value()); !bound) {
    return platform::Failure{
        fmt::format("cannot bind to '{}:{}': {}", *net.listen_address, *net.port, bound.error())};
  }

  std::optional<SocketAddress> mcp_addr;
  // A malformed MCP address is ignored while MCP is disabled. mcp_addr then stays empty, which
  // keeps it present exactly when mcp_enabled.
  if (*mcp.enabled) {
    auto parsed = parse_socket_address(fmt::format("{}:{}", *mcp.listen_address, *mcp.port));
    if (!parsed) {
      return platform::Failure{fmt::format("invalid MCP listen address '{}:{}': {}", *mcp.listen_address,
                                           *mcp.port, parsed.error())};
    }
    mcp_addr = parsed.value();
  }

  RuntimeConfig rc;
  // The secrets keep their optional form, so an unset secret stays empty in the runtime config.
  rc.sondrel_secret = c.auth->sondrel_secret;
  rc.quarrow_secret = c.auth->quarrow_secret;
  rc.mcp_secret = c.auth->mcp_secret;
  rc.http_addr = http_addr.value();
  rc.mcp_addr = mcp_addr;
  rc.request_timeout_secs = *net.request_timeout_secs;
  rc.client_count = *client.count;
  rc.server_count = *server.count;
  rc.client_buffer_length = *client.buffer_length;
  rc.server_buffer_length = *server.buffer_length;
  rc.client_idle_timeout = *client.idle_timeout;
  rc.server_idle_timeout = *server.idle_timeout;
  rc.handler_channel_size = *bp.handler_channel_size;
  rc.actor_channel_size = *bp.actor_channel_size;
  rc.retry_after_secs = *bp.retry_after_secs;
  rc.max_query_limit = *ep.max_query_limit;
  rc.series_max_points = *ep.series_max_points;
  rc.series_max_tags = *ep.series_max_tags;
  rc.series_inflight = *ep.series_inflight;
  rc.series_max_cells = *ep.series_max_cells;
  rc.series_max_calls = *ep.series_max_calls;
  rc.mcp_series_max_cells = *mcp.series_max_cells;
  rc.mcp_enabled = *mcp.enabled;
  rc.allow_collect = *mcp.allow_collect;
  rc.dump = *ep.dump;
  return rc;
}

// A secret counts only when it is set and equal to its placeholder. The views point at string
// literals, so they stay valid after `config` is gone.
std::vector<std::string_view> find_default_secrets(const RuntimeConfig& config) {
  std::vector<std::string_view> found;
  const auto check = [&](const std::optional<std::string>& secret, std::string_view placeholder,
                         std::string_view key) {
    if (secret && *secret == placeholder) found.push_back(key);
  };
  check(config.sondrel_secret, kSondrelSecretPlaceholder, "sondrel_secret");
  check(config.quarrow_secret, kQuarrowSecretPlaceholder, "quarrow_secret");
  check(config.mcp_secret, kMcpSecretPlaceholder, "mcp_secret");
  return found;
}

}  // namespace kestrum::cli
