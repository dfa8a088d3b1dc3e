#pragma once
// The single entry of every posted record: payload text -> validated tag and a client or server
// record, or a message for the sender. Stateless, thread-safe; any input ends in one of the two.
#include <string>
#include <string_view>
#include <variant>

#include "models/records.hpp"
#include "platform/expected.hpp"

namespace kestrum::models {

// A successfully parsed payload: the tag (valid by validate_tag) with the record; the
// alternative decides which store takes it.
struct ParsedPayload {
  struct Client {
    std::string tag;
    ClientStats record;
  };
  struct Server {
    std::string tag;
    ServerStats record;
  };
  std::variant<Client, Server> value;
};

// Messages, first failing check wins: "payload is not valid JSON: {}",
// "missing required field: tag", the validate_tag messages, "missing required field: timestamp",
// "timestamp is not valid RFC 3339: '{}'", "missing required field: event", the validate_event
// message, "payload matched neither client nor server schema (tag='{}', event='{}')".
platform::Expected<ParsedPayload> parse_sondrel_payload(std::string_view payload);

}  // namespace kestrum::models
