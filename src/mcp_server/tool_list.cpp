#include "mcp_server/tool_list.hpp"

#include <boost/json/object.hpp>
#include <boost/json/value.hpp>

#include <fmt/format.h>

#include <array>
#include <string_view>
#include <utility>

#include "mcp_server/output_schemas.hpp"
#include "mcp_server/schema_literal.hpp"
#include "models/records.hpp"
#include "platform/json/writer.hpp"
#include "service/fields.hpp"

namespace kestrum::mcp_server {
namespace {

namespace bj = boost::json;

// The whitelist sentence of get_changes, from the same counter lists its field check uses.
std::string changes_description() {
  return fmt::format(
      "Find records where a cumulative counter jumped: a match is a record whose interval delta (this "
      "record minus its sequence predecessor) is >= min_delta; each match carries an extra \"delta\" "
      "field. The oldest buffered record never matches (its predecessor is gone); intervals are skipped "
      "when the sender restarted (uptime_ms did not strictly increase); subtraction is saturating "
      "(counter resets yield 0, never negatives). The optional RFC 3339 window filters the matched "
      "records only — the predecessor may lie outside it. field must be a cumulative counter: client — "
      "{}; server — {}. RTT fields are gauges, not counters, and are rejected. Use direction=backward "
      "with limit to find the most recent changes. An omitted limit defaults to 1. Optional fields "
      "projects each matched record down to the named fields plus tag, sequence, timestamp, and delta.",
      service::counter_names<models::ClientStats>(), service::counter_names<models::ServerStats>());
}

struct ToolText {
  std::string_view name;
  std::string description;
  std::string_view input_schema;  // a JSON literal; written sorted and compact
};

// get_series, whose input schema also carries the configured limits.
constexpr std::string_view kSeriesName = "get_series";

std::array<ToolText, 14> tool_texts() {
  return {{
      {"collect",
       "Ingest a sondrel stats payload (ClientStats or ServerStats), as a JSON object or its JSON "
       "string. Requires allow_collect=true in config.",
       R"json({
         "type": "object",
         "properties": {
           "payload": {
             "type": ["string", "object"],
             "description": "Stats payload as a JSON object, or as a JSON string of it (must include tag, timestamp, event fields)"
           }
         },
         "required": ["payload"]
       })json"},
      {"list_tags", "List all active tags currently buffered for a type (client, server, or both in one call).",
       R"json({
         "type": "object",
         "properties": {
           "type": {"type": "string", "enum": ["client", "server", "both"], "description": "Stats type to list tags for"}
         },
         "required": ["type"]
       })json"},
      {"get_latest", "Get the newest records for a tag, ascending by sequence. An omitted limit defaults to 1.",
       R"json({
         "type": "object",
         "properties": {
           "tag": {"type": "string", "description": "Tag to query"},
           "type": {"type": "string", "enum": ["client", "server"]},
           "limit": {"type": "integer", "minimum": 1, "default": 1}
         },
         "required": ["tag", "type"]
       })json"},
      {"get_oldest",
       "Get the oldest records still in the buffer for a tag, ascending by sequence. An omitted limit "
       "defaults to 1.",
       R"json({
         "type": "object",
         "properties": {
           "tag": {"type": "string"},
           "type": {"type": "string", "enum": ["client", "server"]},
           "limit": {"type": "integer", "minimum": 1, "default": 1}
         },
         "required": ["tag", "type"]
       })json"},
      {"dump_tag",
       "Dump every record currently in the buffer for a tag, ascending by sequence. An omitted limit "
       "returns the entire buffer and will blow a context window; pass limit for the oldest n records, or "
       "use get_latest / get_range.",
       R"json({
         "type": "object",
         "properties": {
           "tag": {"type": "string"},
           "type": {"type": "string", "enum": ["client", "server"]},
           "limit": {"type": "integer", "minimum": 1, "description": "Oldest-prefix cap; omit for the full buffer"}
         },
         "required": ["tag", "type"]
       })json"},
      {"get_sequence",
       "Get up to limit records anchored at sequence seq, walking forward or backward (response always "
       "ascending by sequence). An omitted limit defaults to 1.",
       R"json({
         "type": "object",
         "properties": {
           "tag": {"type": "string"},
           "type": {"type": "string", "enum": ["client", "server"]},
           "seq": {"type": "integer", "description": "Anchor sequence number"},
           "limit": {"type": "integer", "minimum": 1, "default": 1},
           "direction": {"type": "string", "enum": ["forward", "backward"], "default": "forward"}
         },
         "required": ["tag", "type", "seq"]
       })json"},
      {"get_range",
       "Get records whose sender timestamp lies inside the inclusive RFC 3339 window [from, to] (either "
       "bound optional), optionally filtered by event kind. direction picks which end the limit fills "
       "from; the response is always ascending by sequence. Sender clocks are not guaranteed monotonic "
       "(NTP steps, reboots), so this is a bounded scan over the buffer — matches are never assumed "
       "contiguous. An omitted limit defaults to 1. Optional fields projects each record down to the "
       "named fields plus tag, sequence, and timestamp.",
       R"json({
         "type": "object",
         "properties": {
           "tag": {"type": "string"},
           "type": {"type": "string", "enum": ["client", "server"]},
           "from": {"type": "string", "description": "Inclusive lower bound, RFC 3339 (e.g. 2026-08-18T12:00:00Z). Omit for no lower bound."},
           "to": {"type": "string", "description": "Inclusive upper bound, RFC 3339. Omit for no upper bound."},
           "limit": {"type": "integer", "minimum": 1, "default": 1},
           "direction": {"type": "string", "enum": ["forward", "backward"], "default": "forward"},
           "event": {"type": "string", "enum": ["stats", "final"], "description": "Optional event kind filter"},
           "fields": {
             "type": ["string", "array"],
             "items": {"type": "string"},
             "description": "Record field names to keep, as a comma-separated string or an array of strings; unnamed keys are dropped and tag, sequence, timestamp always remain"
           }
         },
         "required": ["tag", "type"]
       })json"},
      {"get_changes", changes_description(),
       R"json({
         "type": "object",
         "properties": {
           "tag": {"type": "string"},
           "type": {"type": "string", "enum": ["client", "server"]},
           "field": {"type": "string", "description": "Cumulative counter to watch (see tool description for the per-type whitelist)"},
           "min_delta": {"type": "integer", "minimum": 1, "default": 1},
           "from": {"type": "string", "description": "Inclusive lower bound, RFC 3339. Omit for no lower bound."},
           "to": {"type": "string", "description": "Inclusive upper bound, RFC 3339. Omit for no upper bound."},
           "limit": {"type": "integer", "minimum": 1, "default": 1},
           "direction": {"type": "string", "enum": ["forward", "backward"], "default": "forward"},
           "fields": {
             "type": ["string", "array"],
             "items": {"type": "string"},
             "description": "Record field names to keep, as a comma-separated string or an array of strings; unnamed keys are dropped and tag, sequence, timestamp, and delta always remain"
           }
         },
         "required": ["tag", "type", "field"]
       })json"},
      {"get_status",
       "Get aggregated counters for a tag over the ring-buffer window. Each counter is a window delta (sum "
       "of per-interval deltas; a restart interval is skipped), not lifetime totals.",
       R"json({
         "type": "object",
         "properties": {
           "tag": {"type": "string"},
           "type": {"type": "string", "enum": ["client", "server"]}
         },
         "required": ["tag", "type"]
       })json"},
      {"get_snapshot",
       "Get status totals for the ring-buffer window plus the newest limit records for a tag, in one "
       "call. Status counters are window deltas (sum of per-interval deltas; a restart interval is "
       "skipped), not lifetime totals. An omitted limit defaults to 1. Optional fields projects the "
       "latest records only.",
       R"json({
         "type": "object",
         "properties": {
           "tag": {"type": "string"},
           "type": {"type": "string", "enum": ["client", "server"]},
           "limit": {"type": "integer", "minimum": 1, "default": 1},
           "fields": {
             "type": ["string", "array"],
             "items": {"type": "string"},
             "description": "Record field names to keep in latest.records, as a comma-separated string or an array of strings; unnamed keys are dropped and tag, sequence, timestamp always remain; status totals are never projected"
           }
         },
         "required": ["tag", "type"]
       })json"},
      {"get_overview",
       "One row per live tag for the newest samples records (default 60) or for an inclusive sender-time "
       "window [from, to]. Counters are guarded interval deltas; silence_secs is seconds since the last "
       "insert. Tags that recently disappeared by idle eviction are listed under `evicted`.",
       R"json({
         "type": "object",
         "properties": {
           "type": {"type": "string", "enum": ["client", "server", "both"], "description": "Stats type to build rows for"},
           "tag": {"type": "string", "description": "Exact tag filter; a missing tag simply has no row"},
           "tag_contains": {"type": "string", "description": "Case-sensitive substring filter on the tag name"},
           "samples": {"type": "integer", "minimum": 1, "default": 60, "description": "Newest N records per tag; cannot be combined with from or to"},
           "from": {"type": "string", "description": "Inclusive lower bound, RFC 3339. Omit for no lower bound."},
           "to": {"type": "string", "description": "Inclusive upper bound, RFC 3339. Omit for no upper bound."}
         },
         "required": ["type"]
       })json"},
      {"get_episodes",
       "Runs of a counter or a client RTT gauge inside the same window as get_overview: a counter match "
       "is an interval whose delta is >= min_delta, a gauge match a record whose value is >= min_value; "
       "matches separated by at most gap clean misses collapse into one episode. kind=session returns "
       "restarts and final records instead. Default window samples=60; gap defaults to 0. An omitted "
       "limit defaults to 20.",
       R"json({
         "type": "object",
         "properties": {
           "type": {"type": "string", "enum": ["client", "server", "both"], "description": "Stats type to find episodes for"},
           "tag": {"type": "string", "description": "Exact tag filter; a missing tag simply has no episodes"},
           "tag_contains": {"type": "string", "description": "Case-sensitive substring filter on the tag name"},
           "samples": {"type": "integer", "minimum": 1, "default": 60, "description": "Newest N records per tag; cannot be combined with from or to"},
           "from": {"type": "string", "description": "Inclusive lower bound, RFC 3339. Omit for no lower bound."},
           "to": {"type": "string", "description": "Inclusive upper bound, RFC 3339. Omit for no upper bound."},
           "field": {"type": "string", "description": "Cumulative counter (kind=counter) or client RTT gauge (kind=gauge) to watch; required for both"},
           "min_delta": {"type": "integer", "minimum": 1, "default": 1, "description": "Minimum per-interval delta (kind=counter only)"},
           "min_value": {"type": "integer", "minimum": 1, "description": "Minimum gauge value that matches (required, kind=gauge only)"},
           "gap": {"type": "integer", "minimum": 0, "default": 0, "description": "Clean misses tolerated inside a run before it closes"},
           "limit": {"type": "integer", "minimum": 1, "default": 20},
           "direction": {"type": "string", "enum": ["forward", "backward"], "default": "backward"},
           "kind": {
             "type": "string",
             "enum": ["counter", "gauge", "session"],
             "description": "Episode kind; when omitted it is inferred from field (a client RTT gauge name infers gauge, anything else infers counter); kind=session takes none of field, min_delta, min_value, or gap"
           }
         },
         "required": ["type"]
       })json"},
      // "maximum" and "maxItems" are the configured limits, added per list.
      {kSeriesName,
       "Columnar points for the named tags of one type, or every live tag matching tag_contains. Counter "
       "fields are guarded interval deltas and a restart interval is null; gauge fields are the sample "
       "value. An omitted samples defaults to 60. To follow, send each series' next back as after; an "
       "omitted limit defaults to 60. gap or reset true means drop the line and repaint. time=offset "
       "returns t0 and dt_ms instead of per-point timestamps. A busy tag is listed and the other series "
       "still return.",
       R"json({
         "type": "object",
         "properties": {
           "type": {"type": "string", "enum": ["client", "server"], "description": "Stats type to read"},
           "tag": {
             "type": ["string", "array"],
             "items": {"type": "string"},
             "description": "Paint: tags to fetch, as a comma-separated string or an array of strings; cannot be combined with after"
           },
           "after": {
             "type": ["string", "array"],
             "items": {"type": "string"},
             "description": "Follow: per-tag exclusive cursors as TAG:RUN:SEQUENCE (send each series' next back) or legacy TAG:SEQUENCE, as a comma-separated string or an array of strings; array order is the series order; cannot be combined with tag or samples"
           },
           "tag_contains": {
             "type": "string",
             "description": "Paint by selection: every live tag containing this case-sensitive substring, sorted ascending; cannot be combined with tag or after"
           },
           "fields": {
             "type": ["string", "array"],
             "items": {"type": "string"},
             "description": "Record field names to build columns for, as a comma-separated string or an array of strings"
           },
           "samples": {
             "type": "integer",
             "minimum": 1,
             "default": 60,
             "description": "Newest N records per tag on a paint; the oldest is the baseline; cannot be combined with after"
           },
           "limit": {
             "type": "integer",
             "minimum": 1,
             "default": 60,
             "description": "Maximum points per tag on a follow; cannot be combined with tag or samples"
           },
           "time": {
             "type": "string",
             "enum": ["rfc3339", "offset"],
             "default": "rfc3339",
             "description": "Timestamp format: rfc3339 sends per-point timestamps; offset sends t0 plus dt_ms instead"
           }
         },
         "required": ["type", "fields"]
       })json"},
      {"get_semantics",
       "Return the full kestrum data-semantics reference document: tag naming conventions, record field "
       "meanings, and interpretation rules.",
       R"json({"type": "object"})json"},
  }};
}

// One tool as written on the wire, its input schema already compact and sorted.
struct Tool {
  std::string_view name;
  std::string description;
  std::string input_schema;
};

struct Catalogue {
  std::array<Tool, 14> tools;
  bj::object series_input;  // without the limits
};

Catalogue build_catalogue() {
  Catalogue c;
  auto texts = tool_texts();
  for (std::size_t i = 0; i < texts.size(); ++i) {
    auto& t = texts[i];
    bj::object schema = schema_literal(t.input_schema);
    c.tools[i].name = t.name;
    c.tools[i].description = std::move(t.description);
    if (t.name == kSeriesName) {
      c.series_input = std::move(schema);
    } else {
      c.tools[i].input_schema = json::serialize_sorted(bj::value(std::move(schema)));
    }
  }
  return c;
}

std::string series_input_schema(const bj::object& base, const ToolListLimits& limits) {
  bj::value schema(base);
  auto& props = schema.as_object()["properties"].as_object();
  for (const char* key : {"samples", "limit"}) props[key].as_object()["maximum"] = limits.series_max_points;
  for (const char* key : {"tag", "after"}) props[key].as_object()["maxItems"] = limits.series_max_tags;
  return json::serialize_sorted(schema);
}

}  // namespace

std::string tool_list_result_json(const ToolListLimits& limits) {
  static const Catalogue catalogue = build_catalogue();
  std::string out;
  out.reserve(24 * 1024);
  json::Writer w(out);
  w.begin_object().key("tools").begin_array();
  for (const auto& tool : catalogue.tools) {
    w.begin_object().member("description", tool.description).key("inputSchema");
    if (tool.name == kSeriesName) {
      w.raw(series_input_schema(catalogue.series_input, limits));
    } else {
      w.raw(tool.input_schema);
    }
    w.member("name", tool.name);
    if (const auto output = output_schema_json(tool.name); !output.empty()) {
      w.key("outputSchema").raw(output);
    }
    w.end_object();
  }
  w.end_array().end_object();
  return out;
}

}  // namespace kestrum::mcp_server
