#pragma once
// tools/call: runs the named tool over the query service and answers its tool result, or the
// JSON-RPC error of a name that names no tool. Safe to call from many tasks at once.
#include <boost/asio/awaitable.hpp>
#include <boost/json/value.hpp>

#include <memory>

#include "mcp_server/jsonrpc.hpp"

namespace kestrum {
struct AppState;
}

namespace kestrum::mcp_server {

// `params` is the request's "params" (null when it had none); `id` the request's id. Never
// fails: every outcome is a reply under `id`.
boost::asio::awaitable<JsonRpcResponse> handle_tools_call(std::shared_ptr<const AppState> app,
                                                          bool allow_collect, boost::json::value id,
                                                          boost::json::value params);

}  // namespace kestrum::mcp_server
