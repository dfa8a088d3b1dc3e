// The record body reader of the collect route and the MCP collect tool: the UTF-8 check of the
// body, then the ingest parser (JSON with its nesting cap, tag, time, event and record fields).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "models/ingest.hpp"
#include "models/validate.hpp"
#include "platform/text/utf8.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  if (kestrum::text::utf8_fault(body)) return 0;
  auto parsed = kestrum::models::parse_sondrel_payload(body);
  if (parsed) {
    // An accepted tag always passes the tag rule.
    std::visit(
        [](const auto& p) {
          if (!kestrum::models::validate_tag(p.tag)) __builtin_trap();
        },
        parsed.value().value);
  }
  return 0;
}
