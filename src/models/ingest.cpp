#include "models/ingest.hpp"

#include <fmt/format.h>
#include <boost/json/monotonic_resource.hpp>

#include "models/record_json.hpp"
#include "models/rfc3339.hpp"
#include "models/validate.hpp"
#include "platform/json/parse.hpp"

namespace kestrum::models {
namespace {

const boost::json::string* string_member(const boost::json::object& obj, std::string_view key) {
  const auto* v = obj.if_contains(key);
  return v != nullptr ? v->if_string() : nullptr;
}

}  // namespace

platform::Expected<ParsedPayload> parse_sondrel_payload(std::string_view payload) {
  // The parsed document lives only in this call: a record payload's members fit in the buffer,
  // so the parse touches the heap only for larger input. Declared before the document, which
  // must be gone before the resource.
  unsigned char buffer[4096];
  boost::json::monotonic_resource resource(buffer, sizeof buffer);
  auto parsed = json::parse_object(payload, json::kDefaultMaxDepth, &resource);
  if (!parsed) return platform::Failure{fmt::format("payload is not valid JSON: {}", parsed.error())};
  boost::json::object& obj = parsed.value();

  const auto* tag_value = string_member(obj, "tag");
  if (tag_value == nullptr) return platform::Failure{"missing required field: tag"};
  std::string tag(tag_value->data(), tag_value->size());
  if (auto ok = validate_tag(tag); !ok) return platform::Failure{ok.error()};

  const auto* timestamp = string_member(obj, "timestamp");
  if (timestamp == nullptr) return platform::Failure{"missing required field: timestamp"};
  // Syntax only here; the range is checked when the record reads it.
  if (auto ok = validate_timestamp(*timestamp); !ok) return platform::Failure{ok.error()};

  const auto* event_value = string_member(obj, "event");
  if (event_value == nullptr) return platform::Failure{"missing required field: event"};
  std::string event(event_value->data(), event_value->size());
  if (auto ok = validate_event(event); !ok) return platform::Failure{ok.error()};

  obj.erase("tag");
  // The two types share only timestamp, event and uptime_ms and each refuses foreign keys, so at
  // most one reader succeeds. Readers do not modify the object, so no copy is needed.
  if (auto client = read_client_stats(obj)) {
    return ParsedPayload{ParsedPayload::Client{std::move(tag), client.value()}};
  }
  if (auto server = read_server_stats(obj)) {
    return ParsedPayload{ParsedPayload::Server{std::move(tag), server.value()}};
  }
  return platform::Failure{
      fmt::format("payload matched neither client nor server schema (tag='{}', event='{}')", tag, event)};
}

}  // namespace kestrum::models
