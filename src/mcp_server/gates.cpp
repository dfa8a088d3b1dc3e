/*
 * Gates MCP requests before their messages are handled, with a body-size rule, Basic auth against
 * the app's MCP secret, Accept matching, and a Host and Origin check wrapped around the inner
 * service. The host checks share two helpers: authority_host cuts an authority down to its bare
 * host, and is_loopback_host tests that host as a name or an address.
 */
#include "mcp_server/gates.hpp"

#include <boost/asio/ip/address.hpp>
#include <boost/json/object.hpp>
#include <string>
#include <utility>

#include "app_state.hpp"
#include "auth/auth_layer.hpp"
#include "auth/basic_auth.hpp"
#include "mcp_server/log_target.hpp"
#include "mcp_server/tool_table.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"

namespace kestrum::mcp_server {
namespace {

constexpr std::size_t kUnparsedBodyLimit = 1024;

// The host of an authority "host[:port]" or "[v6]:port", without brackets.
std::string_view authority_host(std::string_view authority) {
  // For example, "[::1]:8080" gives "::1" and "example.com:443" gives "example.com"; a bracket
  // that is never closed gives an empty host, which every caller refuses.
  if (!authority.empty() && authority.front() == '[') {
    const auto close = authority.find(']');
    return close == std::string_view::npos ? std::string_view() : authority.substr(1, close - 1);
  }
  return authority.substr(0, authority.find(':'));
}

bool is_loopback_host(std::string_view host) {
  if (text::equals_ignoring_ascii_case(host, "localhost")) return true;
  boost::system::error_code ec;
  const auto addr = boost::asio::ip::make_address(std::string(host), ec);
  if (ec) return false;
  if (addr.is_v4()) return addr.to_v4().is_loopback();
  const auto v6 = addr.to_v6();
  if (v6.is_v4_mapped())
    return boost::asio::ip::make_address_v4(boost::asio::ip::v4_mapped, v6).is_loopback();
  return v6.is_loopback();
}

}  // namespace

bool mcp_body_allowed(MessageBody& body) {
  // Short bodies pass without parsing; a longer body is parsed here, and the parse stays in the
  // body for later readers.
  if (body.text().size() <= kUnparsedBodyLimit) return true;
  const auto& parsed = body.value();
  if (!parsed || !parsed->is_object()) return false;
  const auto& obj = parsed->get_object();
  const auto* method = obj.if_contains("method");
  if (!method || !method->is_string() || method->get_string() != "tools/call") return false;
  const auto* params = obj.if_contains("params");
  if (!params || !params->is_object()) return false;
  const auto* name = params->get_object().if_contains("name");
  if (!name || !name->is_string()) return false;
  const std::size_t tool = tool_index(name->get_string());
  // The index is checked against kToolCount before the table is read, so only a listed tool with
  // long_body set lets a long body through.
  return tool < kToolCount && tool_table()[tool].long_body;
}

std::optional<http::Response> mcp_auth_failure(const McpServerState& state, const http::HeaderList& headers) {
  if (!state.app || !state.app->mcp_secret) return std::nullopt;
  const auto header = headers.get("Authorization");
  // The header must hold only visible characters before its credentials are checked against user
  // mcp and the secret.
  if (header && http::is_visible_header_value(*header) &&
      auth::validate_basic_auth(*header, "mcp", *state.app->mcp_secret)) {
    return std::nullopt;
  }
  log::debug(kMcpTarget, "MCP auth failed");
  return auth::unauthorized_response();
}

bool accept_header_supports(std::string_view accept, std::string_view media_type) {
  while (true) {
    // For "text/html, application/json;q=0.9", the first piece fails, then the second is cut at
    // ';', trimmed, and matches application/json.
    const auto comma = accept.find(',');
    std::string_view piece = accept.substr(0, comma);
    piece = text::trim_ascii_space(piece.substr(0, piece.find(';')));
    if (text::equals_ignoring_ascii_case(piece, media_type)) return true;
    if (comma == std::string_view::npos) return false;
    accept.remove_prefix(comma + 1);
  }
}

bool origin_allowed(std::optional<std::string_view> origin, std::optional<std::string_view> host,
                    bool loopback_listener) {
  if (!origin) return true;
  // scheme "://" authority; anything else ("null", an opaque origin) names no host.
  const auto sep = origin->find("://");
  if (sep == std::string_view::npos) return false;
  std::string_view authority = origin->substr(sep + 3);
  authority = authority.substr(0, authority.find('/'));
  const std::string_view origin_host = authority_host(text::trim_ascii_space(authority));
  if (origin_host.empty()) return false;
  if (is_loopback_host(origin_host)) return true;
  // Past a loopback origin, a loopback listener refuses every other host, and without a Host
  // header there is nothing to compare against.
  if (loopback_listener || !host) return false;
  const std::string_view own = authority_host(text::trim_ascii_space(*host));
  return !own.empty() && text::equals_ignoring_ascii_case(origin_host, own);
}

bool loopback_host_allowed(std::optional<std::string_view> host) {
  if (!host) return true;
  const std::string_view name = authority_host(text::trim_ascii_space(*host));
  return !name.empty() && is_loopback_host(name);
}

http::Service origin_guard(http::Service inner, bool loopback_listener) {
  return [inner = std::move(inner), loopback_listener](http::Request& req) -> http::Task<http::Response> {
    const auto host = req.header("Host");
    // The Host check runs first, then the Origin check; either refusal answers 403 without calling
    // the inner service.
    if (loopback_listener && !loopback_host_allowed(host)) {
      log::debug(kMcpTarget, "MCP request refused: Host is not a loopback name",
                 {{"host", host.value_or("")}});
      co_return http::text_response(403, "Forbidden");
    }
    if (!origin_allowed(req.header("Origin"), host, loopback_listener)) {
      log::debug(kMcpTarget, "MCP request refused: foreign Origin");
      co_return http::text_response(403, "Forbidden");
    }
    co_return co_await inner(req);
  };
}

}  // namespace kestrum::mcp_server
