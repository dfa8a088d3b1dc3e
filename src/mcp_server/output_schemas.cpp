/*
 * Builds the JSON Schema objects that describe each tool's "structuredContent" and keeps their
 * serialised text per tool. Each builder starts from a schema literal turned into an object. Where
 * parts repeat or vary, it composes them in code: the record-answer schema gains a required
 * "delta" on request, the tag-list schema offers one list or a client/server pair under "oneOf",
 * and the snapshot schema nests the status and record schemas. output_schema_json runs the builder
 * named by each tool table entry once, on its first call, and afterwards hands out views into
 * those cached texts.
 */
#include "mcp_server/output_schemas.hpp"

#include <boost/json/array.hpp>
#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <array>
#include <string>
#include <utility>

#include "mcp_server/schema_literal.hpp"
#include "mcp_server/tool_table.hpp"
#include "platform/json/writer.hpp"

namespace kestrum::mcp_server {
namespace {

namespace bj = boost::json;

// One record type's half of the list_tags "both" answer.
bj::object tags_side_schema() {
  // A side has only "tags" and "count"; the key it sits under, "client" or "server", names its
  // record type, so unlike the single-list schema it carries no "type" member.
  return schema_literal(R"json({
    "type": "object",
    "properties": {
      "tags": {"type": "array", "items": {"type": "string"}},
      "count": {"type": "integer"}
    },
    "required": ["tags", "count"]
  })json");
}

// A record answer: {"records": [...]} with "metadata" when the buffer is populated. Matches of a
// changes query carry "delta" on every record.
bj::object query_result_schema(bool with_delta) {
  // Every record must carry tag, sequence and timestamp, and "additionalProperties" lets any other
  // member of a record through unchecked.
  bj::object item = schema_literal(R"json({
    "type": "object",
    "additionalProperties": true,
    "properties": {
      "tag": {"type": "string"},
      "sequence": {"type": "integer"},
      "timestamp": {"type": "string", "description": "RFC 3339 sender timestamp"}
    },
    "required": ["tag", "sequence", "timestamp"]
  })json");
  // For a changes answer "delta" is added both as a property and to "required", so every matching
  // record must carry it. The as_object and as_array calls hold because the literal above has
  // "properties" as an object and "required" as an array.
  if (with_delta) {
    item["properties"].as_object()["delta"] = schema_literal(R"json({
      "type": "integer",
      "description": "Interval delta of the watched counter (changes matches only)"
    })json");
    item["required"].as_array().emplace_back("delta");
  }
  // "records" is already named in "required" but is added to "properties" only below, once its
  // item schema is final. "metadata" stays optional because the answer omits it for an empty
  // buffer.
  bj::object schema = schema_literal(R"json({
    "type": "object",
    "properties": {
      "metadata": {
        "type": "object",
        "additionalProperties": true,
        "description": "Buffer metadata (count, capacity, sequence bounds, timestamps); present when the buffer is populated"
      }
    },
    "required": ["records"]
  })json");
  // The records array is assembled in code so that the item schema built above, with or without
  // delta, can be moved in as its "items".
  bj::object records = schema_literal(R"json({"type": "array"})json");
  records["items"] = std::move(item);
  schema["properties"].as_object()["records"] = std::move(records);
  return schema;
}

}  // namespace

// {"metadata", "status"} for a populated buffer, {} otherwise: nothing is required.
bj::object status_output_schema() {
  // Both members are open object schemas with "additionalProperties", so the counters and fields
  // inside them are not constrained here.
  return schema_literal(R"json({
    "type": "object",
    "properties": {
      "metadata": {"type": "object", "additionalProperties": true},
      "status": {
        "type": "object",
        "additionalProperties": true,
        "description": "Window-delta counters plus tag and type"
      }
    }
  })json");
}

bj::object overview_output_schema() {
  // Rows and evicted entries list their members without a "required" array, so any of those
  // members may be absent; only "rows", "count" and "evicted" must appear at the top level.
  return schema_literal(R"json({
    "type": "object",
    "properties": {
      "rows": {
        "type": "array",
        "items": {
          "type": "object",
          "additionalProperties": true,
          "properties": {
            "tag": {"type": "string"},
            "type": {"type": "string"},
            "silence_secs": {"type": "integer", "description": "Seconds since kestrum last inserted into this tag"},
            "samples": {"type": "integer"}
          }
        }
      },
      "count": {"type": "integer"},
      "evicted": {
        "type": "array",
        "items": {
          "type": "object",
          "additionalProperties": true,
          "properties": {
            "tag": {"type": "string"},
            "type": {"type": "string", "description": "client or server"},
            "last_timestamp": {
              "type": "string",
              "description": "RFC 3339 sender timestamp of the newest record before eviction; omitted when the evicted buffer was empty"
            },
            "silence_secs": {"type": "integer", "description": "Seconds since kestrum last inserted, at eviction"}
          }
        },
        "description": "Recently idle-evicted tags, oldest eviction first; client entries before server entries"
      }
    },
    "required": ["rows", "count", "evicted"]
  })json");
}

bj::object episodes_output_schema() {
  // No member of an episode is required: "field" and "intervals" apply only to counter and gauge
  // episodes, and "truncated" at the top level may be omitted, leaving just "episodes" and "count"
  // required.
  return schema_literal(R"json({
    "type": "object",
    "properties": {
      "episodes": {
        "type": "array",
        "items": {
          "type": "object",
          "additionalProperties": true,
          "properties": {
            "tag": {"type": "string"},
            "type": {"type": "string"},
            "kind": {"type": "string", "description": "counter, gauge, restart, or final"},
            "field": {"type": "string", "description": "Watched field (counter and gauge episodes only)"},
            "start_timestamp": {"type": "string", "description": "RFC 3339 sender timestamp of the first matching interval"},
            "end_timestamp": {"type": "string", "description": "RFC 3339 sender timestamp of the last matching interval"},
            "start_sequence": {"type": "integer"},
            "end_sequence": {"type": "integer"},
            "intervals": {
              "type": "integer",
              "description": "Matching intervals only; gap records add nothing (counter and gauge episodes only)"
            }
          }
        }
      },
      "count": {"type": "integer"},
      "truncated": {"type": "boolean", "description": "Present and true only when the limit dropped episodes"}
    },
    "required": ["episodes", "count"]
  })json");
}

// The value columns of the requested fields are not listed: they fall under
// "additionalProperties" (their cells may be null).
bj::object series_output_schema() {
  // "run" must be exactly 16 lowercase hex digits. "timestamp", "t0" and "dt_ms" stay out of the
  // entry's required list because which of them appears depends on the time mode.
  return schema_literal(R"json({
    "type": "object",
    "properties": {
      "fields": {"type": "array", "items": {"type": "string"}},
      "series": {
        "type": "array",
        "items": {
          "type": "object",
          "additionalProperties": true,
          "properties": {
            "tag": {"type": "string"},
            "cursor": {
              "type": "integer",
              "description": "Exclusive follow cursor: the newest sequence covered; send it back as `after` to continue; prefer next"
            },
            "run": {
              "type": "string",
              "pattern": "^[0-9a-f]{16}$",
              "description": "Identifies one life of this tag; a cursor from another run resets"
            },
            "reset": {
              "type": "boolean",
              "description": "True when the cursor belongs to an earlier run of this tag or is ahead of the buffer; gap is also true; drop the line and repaint"
            },
            "next": {"type": "string", "description": "Send back as after to continue: TAG:RUN:SEQUENCE"},
            "min_sequence": {"type": "integer"},
            "max_sequence": {"type": "integer"},
            "gap": {
              "type": "boolean",
              "description": "True when the line must be repainted: history after the cursor was evicted, or (with reset) the cursor belongs to an earlier run or is ahead of the buffer"
            },
            "truncated": {"type": "boolean", "description": "True when the limit dropped points"},
            "sequence": {"type": "array", "items": {"type": "integer"}},
            "timestamp": {
              "type": "array",
              "items": {
                "type": "string",
                "description": "RFC 3339 sender timestamps, aligned with `sequence`; absent with time=offset"
              }
            },
            "t0": {
              "type": ["string", "null"],
              "description": "time=offset: RFC 3339 anchor of dt_ms; null when there are no points"
            },
            "dt_ms": {
              "type": "array",
              "items": {"type": "integer"},
              "description": "time=offset: per-point milliseconds from t0; dt_ms[0] is 0"
            },
            "restart": {
              "type": "array",
              "items": {"type": "boolean"},
              "description": "Per-point restart flag; counter cells are null where true"
            }
          },
          "required": ["tag", "cursor", "run", "reset", "next", "min_sequence", "max_sequence", "gap",
                       "truncated", "sequence", "restart"]
        }
      },
      "missing": {
        "type": "array",
        "items": {"type": "string"},
        "description": "Named tags with no actor; the call still succeeds"
      },
      "busy": {
        "type": "array",
        "items": {"type": "string"},
        "description": "Tags rejected as busy; the call still succeeds"
      },
      "failed": {"type": "array", "items": {"type": "string"}}
    },
    "required": ["fields", "series", "missing", "busy", "failed"]
  })json");
}

bj::object collect_output_schema() {
  // Both members are required in a successful collect answer.
  return schema_literal(R"json({
    "type": "object",
    "properties": {
      "status": {"type": "string"},
      "sequence": {"type": "integer"}
    },
    "required": ["status", "sequence"]
  })json");
}

// One tag list ({"count", "tags", "type"}) or both ({"client": ..., "server": ...}).
bj::object tags_output_schema() {
  // Under "oneOf" an answer must match exactly one branch: the single form requires tags, type and
  // count, with type limited to "client" or "server", and the paired form requires client and
  // server.
  bj::object single = schema_literal(R"json({
    "type": "object",
    "properties": {
      "tags": {"type": "array", "items": {"type": "string"}},
      "type": {"type": "string", "enum": ["client", "server"]},
      "count": {"type": "integer"}
    },
    "required": ["tags", "type", "count"]
  })json");
  bj::object both = schema_literal(R"json({"type": "object", "required": ["client", "server"]})json");
  // tags_side_schema is called once per key, so each member gets its own object.
  both["properties"] = bj::object{{"client", tags_side_schema()}, {"server", tags_side_schema()}};
  bj::object schema = schema_literal(R"json({"type": "object"})json");
  // The two branches are moved into a "oneOf" array on an otherwise bare object schema.
  schema["oneOf"] = bj::array{std::move(single), std::move(both)};
  return schema;
}

bj::object snapshot_output_schema() {
  // Nests the complete status and record schemas, so a change to either builder also changes the
  // snapshot schema. records_output_schema is used here before its definition below, through the
  // header's declaration.
  bj::object schema = schema_literal(R"json({"type": "object", "required": ["status", "latest"]})json");
  schema["properties"] = bj::object{{"status", status_output_schema()}, {"latest", records_output_schema()}};
  return schema;
}

bj::object records_output_schema() {
  // Plain record answers and changes answers share one builder, and only the delta member tells
  // them apart.
  return query_result_schema(false);
}

bj::object changes_output_schema() {
  return query_result_schema(true);
}

std::string_view output_schema_json(std::string_view tool_name) {
  // A function-local static is built on the first call, and C++ runs that initialisation once even
  // when threads race. Later calls only read the array, so the returned views stay valid for the
  // life of the program.
  static const auto texts = [] {
    std::array<std::string, kToolCount> out;
    for (std::size_t i = 0; i < kToolCount; ++i) {
      // An entry without a builder leaves its text empty, and the lookup below then returns that
      // as an empty view.
      if (const auto build = tool_table()[i].output_schema)
        out[i] = json::serialize_sorted(bj::value(build()));
    }
    return out;
  }();
  // An index at or past kToolCount gives an empty view instead of reading outside the array.
  const std::size_t i = tool_index(tool_name);
  return i < kToolCount ? std::string_view(texts[i]) : std::string_view();
}

}  // namespace kestrum::mcp_server
