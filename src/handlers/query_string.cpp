/*
 * Turns a raw query string into decoded key/value pairs, then matches those pairs against a
 * record's field list. The result is one optional slot per field, or a rejection that becomes a
 * 400 text answer.
 */
#include "handlers/query_string.hpp"

#include "handlers/log_target.hpp"
#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "platform/text/utf8.hpp"

namespace kestrum::handlers {
namespace {

// Bytes are percent-decoded before UTF-8 is checked, so %C3%A9 yields one character rather than
// replacement characters.
std::string decode_component(std::string_view text) {
  return text::to_utf8_lossy(text::percent_decode(text, /*plus_is_space=*/true));
}

}  // namespace

std::vector<QueryPair> decode_query_pairs(std::string_view query) {
  std::vector<QueryPair> pairs;
  while (!query.empty()) {
    const auto amp = query.find('&');
    const std::string_view piece = query.substr(0, amp);
    // The rest of the query is advanced before the empty check, so "a=1&&b=2" gives exactly two
    // pairs.
    query = amp == std::string_view::npos ? std::string_view{} : query.substr(amp + 1);
    if (piece.empty()) continue;
    const auto eq = piece.find('=');
    const std::string_view key = piece.substr(0, eq);
    // A piece without '=', such as "flag", gives the key with an empty value.
    const std::string_view value = eq == std::string_view::npos ? std::string_view{} : piece.substr(eq + 1);
    pairs.emplace_back(decode_component(key), decode_component(value));
  }
  return pairs;
}

platform::Expected<QuerySlots, QueryRejection> read_query_fields(std::string_view query,
                                                                 std::span<const QueryField> fields) {
  QuerySlots slots(fields.size());
  for (auto& [key, value] : decode_query_pairs(query)) {
    for (std::size_t i = 0; i < fields.size(); ++i) {
      if (fields[i].name != key) continue;
      // A second occurrence refuses even when the first value was empty, since "x=" already fills
      // its slot with an empty string.
      if (slots[i]) return QueryRejection{"duplicate field `" + key + "`"};
      slots[i] = std::move(value);
      break;
    }
  }
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].required && !slots[i])
      return QueryRejection{"missing field `" + std::string(fields[i].name) + "`"};
  }
  return slots;
}

http::Response query_rejection_response(const QueryRejection& rejection) {
  std::string body = "Failed to deserialize query string: " + rejection.detail;
  log::trace(kHandlersTarget, "rejecting request",
             {{"status", 400u}, {"body", body}, {"rejection_type", log::DebugText{"QueryRejection"}}});
  return http::text_response(400, std::move(body));
}

}  // namespace kestrum::handlers
