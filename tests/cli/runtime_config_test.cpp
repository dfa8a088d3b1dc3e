/*
 * Checks build_runtime_config, which turns a parsed Config into a flat RuntimeConfig. It fills
 * defaults and applies range rules, returning only the first failure. It joins each host and port,
 * parses them as a literal socket address, and makes a trial bind of the HTTP address, so an
 * address already in use or not local is refused. It also covers parse_socket_address on its own,
 * and find_default_secrets, which names each secret key still holding its own placeholder value.
 */
#include "cli/runtime_config.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>
#include <vector>

namespace kestrum::cli {
namespace {

// Stands for the processors the server may run on: the default of endpoints.series_inflight.
constexpr std::uint64_t kProcessors = 13;

// Parses `text` as a configuration file; port 0 keeps the trial bind off any fixed port.
Config config_from(const std::string& text) {
  auto parsed = parse_config(text);
  // EXPECT is used because ASSERT cannot be used in a function that returns a value; on a parse
  // failure the test carries on with an empty Config.
  EXPECT_TRUE(parsed) << text << ": " << (parsed ? "" : parsed.error());
  Config c = parsed ? parsed.value() : Config{};
  // The network section must exist before its port can be tested; a port given in the text, as in
  // the address-in-use test, is kept.
  if (!c.network) c.network.emplace();
  if (!c.network->port) c.network->port = 0;
  return c;
}

TEST(RuntimeConfig, RulesReportTheFirstFailureInOrder) {
  const std::string too_many = "2305843009213693952";
  // too_many is one more than the upper bound the messages show. Two rows break two rules to show
  // which is reported first: client count before max_query_limit, and max_query_limit before
  // series_max_points. A zero max_query_limit, which validate accepts, fails here.
  // mcp.series_max_cells is checked even with mcp disabled. Host and port are joined as
  // "host:port" before parsing, so a hostname, an empty host or an unbracketed "::1" fails.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"storage": {"client": {"count": 0}}, "endpoints": {"max_query_limit": 0}})",
       "storage.client.count must be greater than 0"},
      {R"({"storage": {"server": {"count": 0}}})", "storage.server.count must be greater than 0"},
      {R"({"storage": {"client": {"buffer_length": 0}}})",
       "storage.client.buffer_length must be greater than 0"},
      {R"({"storage": {"server": {"buffer_length": 0}}})",
       "storage.server.buffer_length must be greater than 0"},
      {R"({"backpressure": {"handler_channel_size": 0}})",
       "backpressure.handler_channel_size must be greater than 0"},
      {R"({"backpressure": {"actor_channel_size": 0}})",
       "backpressure.actor_channel_size must be greater than 0"},
      {R"({"endpoints": {"max_query_limit": 0, "series_max_points": 0}})",
       "endpoints.max_query_limit must be >= 1"},
      {R"({"endpoints": {"series_max_points": 0}})", "endpoints.series_max_points must be >= 1"},
      {R"({"endpoints": {"series_max_tags": 0}})", "endpoints.series_max_tags must be >= 1"},
      {R"({"endpoints": {"series_inflight": 0}})", "endpoints.series_inflight must be >= 1"},
      {R"({"endpoints": {"series_max_cells": 0}})", "endpoints.series_max_cells must be >= 1"},
      {R"({"endpoints": {"series_max_calls": 0}})", "endpoints.series_max_calls must be >= 1"},
      {R"({"endpoints": {"series_max_calls": )" + too_many + "}}",
       "endpoints.series_max_calls must be <= 2305843009213693951"},
      {R"({"mcp": {"enabled": false, "series_max_cells": 0}})", "mcp.series_max_cells must be >= 1"},
      {R"({"backpressure": {"handler_channel_size": )" + too_many + "}}",
       "backpressure.handler_channel_size must be <= 2305843009213693951"},
      {R"({"backpressure": {"actor_channel_size": 18446744073709551615}})",
       "backpressure.actor_channel_size must be <= 2305843009213693951"},
      {R"({"endpoints": {"series_inflight": )" + too_many + "}}",
       "endpoints.series_inflight must be <= 2305843009213693951"},
      {R"({"network": {"listen_address": "localhost", "port": 3000}})",
       "invalid listen address 'localhost:3000': invalid socket address syntax"},
      {R"({"network": {"listen_address": "::1", "port": 3000}})",
       "invalid listen address '::1:3000': invalid socket address syntax"},
      {R"({"network": {"listen_address": "", "port": 3000}})",
       "invalid listen address ':3000': invalid socket address syntax"},
      {R"({"mcp": {"enabled": true, "listen_address": "mcp.local"}})",
       "invalid MCP listen address 'mcp.local:3101': invalid socket address syntax"},
  };
  for (const auto& [text, message] : cases) {
    auto rc = build_runtime_config(config_from(text), kProcessors);
    ASSERT_FALSE(rc) << text;
    EXPECT_EQ(rc.error(), message) << text;
  }
}

TEST(RuntimeConfig, CarriesEveryValueAndTheMcpAddressOnlyWhenEnabled) {
  // Each field gets a distinct value, including allowed zeros and series_max_calls at its upper
  // bound, so the flat list below catches a value copied into the wrong field. With mcp disabled,
  // its unparsable listen address is neither checked nor kept.
  auto rc = build_runtime_config(config_from(R"({
    "network": {"request_timeout_secs": 0},
    "auth": {"sondrel_secret": "", "mcp_secret": "m"},
    "storage": {"client": {"count": 2, "buffer_length": 3, "idle_timeout": 0}, "server": [4, 5, 6]},
    "mcp": {"enabled": false, "listen_address": "not an address", "allow_collect": true, "series_max_cells": 9},
    "backpressure": {"handler_channel_size": 10, "actor_channel_size": 11, "retry_after_secs": 0},
    "endpoints": {"dump": false, "max_query_limit": 12, "series_max_points": 13, "series_max_tags": 14,
                  "series_inflight": 15, "series_max_cells": 16, "series_max_calls": 2305843009213693951}})"),
                                 kProcessors);
  ASSERT_TRUE(rc) << rc.error();
  const RuntimeConfig& r = rc.value();
  EXPECT_EQ(r.sondrel_secret, "");
  EXPECT_EQ(r.quarrow_secret, std::nullopt);
  EXPECT_EQ(r.mcp_secret, "m");
  EXPECT_EQ(r.http_addr.to_string(), "127.0.0.1:0");
  EXPECT_EQ(r.mcp_addr, std::nullopt);
  EXPECT_FALSE(r.mcp_enabled);
  EXPECT_TRUE(r.allow_collect);
  EXPECT_FALSE(r.dump);
  const std::vector<std::uint64_t> numbers = {
      r.request_timeout_secs, r.client_count,         r.client_buffer_length, r.client_idle_timeout,
      r.server_count,         r.server_buffer_length, r.server_idle_timeout,  r.mcp_series_max_cells,
      r.handler_channel_size, r.actor_channel_size,   r.retry_after_secs,     r.max_query_limit,
      r.series_max_points,    r.series_max_tags,      r.series_inflight,      r.series_max_cells,
      r.series_max_calls};
  const std::vector<std::uint64_t> expected = {
      0, 2, 3, 0, 4, 5, 6, 9, 10, 11, 0, 12, 13, 14, 15, 16, 2305843009213693951ULL};
  EXPECT_EQ(numbers, expected);

  // An IPv6 literal needs brackets; with mcp enabled, the default port 3101 is appended and the
  // address is kept.
  auto with_mcp = build_runtime_config(
      config_from(R"({"mcp": {"enabled": true, "listen_address": "[::1]"}})"), kProcessors);
  ASSERT_TRUE(with_mcp) << with_mcp.error();
  ASSERT_TRUE(with_mcp->mcp_addr.has_value());
  EXPECT_EQ(with_mcp->mcp_addr->to_string(), "[::1]:3101");
  EXPECT_TRUE(with_mcp->mcp_enabled);
  EXPECT_EQ(with_mcp->series_inflight, kProcessors);
}

TEST(RuntimeConfig, TrialBindRefusesAnAddressInUse) {
  // Binds a loopback socket to port 0, reads back the port the system chose, and keeps it
  // listening so that port stays taken during the build.
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(fd, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  ASSERT_EQ(::listen(fd, 1), 0);
  socklen_t len = sizeof addr;
  ASSERT_EQ(::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len), 0);
  const unsigned port = ntohs(addr.sin_port);

  auto rc =
      build_runtime_config(config_from(fmt::format(R"({{"network": {{"port": {}}}}})", port)), kProcessors);
  ::close(fd);
  ASSERT_FALSE(rc);
  EXPECT_EQ(rc.error(), fmt::format("cannot bind to '127.0.0.1:{}': Address already in use", port));

  // An address that belongs to no local interface cannot be bound either.
  rc = build_runtime_config(config_from(R"({"network": {"listen_address": "192.0.2.1"}})"), kProcessors);
  ASSERT_FALSE(rc);
  // Only the prefix is checked, leaving the system error text after it open.
  EXPECT_EQ(rc.error().rfind("cannot bind to '192.0.2.1:0': ", 0), 0u) << rc.error();
}

TEST(SocketAddress, ParsesLiteralAddressesOnly) {
  // Accepted forms are an IPv4 address of four decimal parts without leading zeros, or a bracketed
  // IPv6 address with an optional numeric zone. Each is followed by a colon and an unsigned port
  // from 0 to 65535. Every refusal carries the same message.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"127.0.0.1:3000", "127.0.0.1:3000"},
      {"0.0.0.0:0", "0.0.0.0:0"},
      {"[::1]:3000", "[::1]:3000"},
      {"[::]:65535", "[::]:65535"},
      {"[fe80::1%2]:80", "[fe80::1%2]:80"},
      {"::1:3000", std::nullopt},
      {"localhost:3000", std::nullopt},
      {"127.0.0.1", std::nullopt},
      {"127.0.0.1:", std::nullopt},
      {"127.0.0.1:65536", std::nullopt},
      {"127.0.0.1:+80", std::nullopt},
      {"127.1:80", std::nullopt},
      {"127.0.0.01:80", std::nullopt},
      {" 127.0.0.1:80", std::nullopt},
      {"[127.0.0.1]:80", std::nullopt},
      {"[fe80::1%eth0]:80", std::nullopt},
      {"[::1]", std::nullopt},
  };
  for (const auto& [text, shown] : cases) {
    auto parsed = parse_socket_address(text);
    if (shown) {
      ASSERT_TRUE(parsed) << text;
      // to_string reproduces each accepted text exactly, brackets and zone included.
      EXPECT_EQ(parsed->to_string(), *shown);
    } else {
      ASSERT_FALSE(parsed) << text;
      EXPECT_EQ(parsed.error(), "invalid socket address syntax");
    }
  }
}

TEST(DefaultSecrets, ReportsExactPlaceholdersInKeyOrder) {
  // Only the three secrets are set; every other RuntimeConfig field keeps its default.
  const auto found = [](std::optional<std::string> s, std::optional<std::string> q,
                        std::optional<std::string> m) {
    RuntimeConfig rc;
    rc.sondrel_secret = std::move(s);
    rc.quarrow_secret = std::move(q);
    rc.mcp_secret = std::move(m);
    return find_default_secrets(rc);
  };
  using V = std::vector<std::string_view>;
  // Matching is exact, so a changed letter case or a trailing space is no match, and empty or
  // absent secrets never match. Keys found are listed in the order sondrel, quarrow, mcp.
  EXPECT_EQ(found("plumbvoxwing", "fjordmaple", "quibtarns"),
            (V{"sondrel_secret", "quarrow_secret", "mcp_secret"}));
  EXPECT_EQ(found(std::nullopt, std::nullopt, std::nullopt), V{});
  EXPECT_EQ(found("", "", ""), V{});
  EXPECT_EQ(found("Plumbvoxwing", "fjordmaple ", "quibtarns"), V{"mcp_secret"});
  // Each placeholder belongs to its own key.
  EXPECT_EQ(found("fjordmaple", "quibtarns", "plumbvoxwing"), V{});
  EXPECT_EQ(found(std::nullopt, "fjordmaple", std::nullopt), V{"quarrow_secret"});
}

}  // namespace
}  // namespace kestrum::cli
