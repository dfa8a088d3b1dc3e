/*
 * Implements the argument readers, each built on find_arg so a missing argument object and a
 * missing key behave alike; optional texts and fields delegate to the service's lenient
 * converters.
 */
#include "mcp_server/tool_args.hpp"

#include <fmt/format.h>

#include "service/args.hpp"

namespace kestrum::mcp_server {

const boost::json::value* find_arg(Arguments args, std::string_view key) {
  return args ? args->if_contains(key) : nullptr;
}

platform::Expected<std::optional<std::string>> opt_str_arg(Arguments args, std::string_view key) {
  return service::opt_num_or_string(find_arg(args, key), key);
}

platform::Expected<std::string> req_str_arg(Arguments args, std::string_view key) {
  const auto* value = find_arg(args, key);
  // Null is grouped with absence so it gets the missing-argument wording, not the kind error.
  if (value == nullptr || value->is_null())
    return platform::Failure{fmt::format("missing required argument: {}", key)};
  if (!value->is_string()) return platform::Failure{fmt::format("argument '{}' must be a string", key)};
  return std::string(value->get_string());
}

QueryArgs parse_query_args(Arguments args) {
  return QueryArgs{req_str_arg(args, "tag"), req_str_arg(args, "type")};
}

platform::Expected<std::uint64_t> opt_limit_arg(const service::KestrumService& svc, Arguments args) {
  auto text = opt_str_arg(args, "limit");
  // A refusal from the text reader is passed on before the limit parser sees anything.
  if (!text) return text.failure();
  return svc.parse_limit(service::opt(text.value()));
}

platform::Expected<std::uint64_t> req_seq_arg(Arguments args) {
  const auto* value = find_arg(args, "seq");
  if (value == nullptr || value->is_null()) return platform::Failure{"missing required argument: seq"};
  // Kinds are checked here first so an object, array or boolean gets the seq-specific wording
  // rather than the generic string refusal.
  if (!value->is_string() && !value->is_number())
    return platform::Failure{"seq must be a non-negative integer"};
  auto text = service::opt_num_or_string(value, "seq");
  return service::KestrumService::parse_seq(*text.value());
}

platform::Expected<std::optional<std::string>> opt_fields_arg(Arguments args) {
  return service::opt_str_or_array(find_arg(args, "fields"), "fields");
}

}  // namespace kestrum::mcp_server
