// The MCP server's JSON-RPC message reader (both transports hand it every posted body), and the
// reply written back with the message's id.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "mcp_server/jsonrpc.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto read = kestrum::mcp_server::read_request(text);
  if (!read) return 0;
  auto& request = read.value();
  boost::json::value id = request.id ? *request.id : boost::json::value(nullptr);
  (void)kestrum::mcp_server::write_response(kestrum::mcp_server::JsonRpcResponse::success(id, "{}"));
  (void)kestrum::mcp_server::write_response(
      kestrum::mcp_server::JsonRpcResponse::failure(std::move(id), -32601, request.method));
  return 0;
}
