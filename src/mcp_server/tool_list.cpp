#include "mcp_server/tool_list.hpp"

namespace kestrum::mcp_server {

std::string_view tool_list_result_json() {
  return R"({"tools":[]})";
}

}  // namespace kestrum::mcp_server
