/*
 * Declares every MCP tool as one compile-time table, with a row for each tool's name, description,
 * input schema literal, output schema, handler and flags. The row order is the order in which
 * tools/list announces the tools. tools/list reads the rows in step with its own catalogue, and
 * tool_index maps a called name to its row. get_changes builds its description at run time from
 * the counter lists. get_series alone adds configured limits to its schema. Static assertions
 * reject a miscounted, duplicate-named or incomplete table at compile time.
 */
#include "mcp_server/tool_table.hpp"

#include <fmt/format.h>

#include "mcp_server/output_schemas.hpp"
#include "models/records.hpp"
#include "service/fields.hpp"

namespace kestrum::mcp_server {
namespace {

// The whitelist sentence of get_changes, from the same counter lists its field check uses.
std::string changes_description() {
  // The two {} fields are filled with the client and server counter names, in that order, from the
  // same lists the field check uses, so the description cannot drift from what is accepted. Any
  // literal brace added to this text must be doubled, because fmt reads a single brace as a
  // replacement field. The catalogue calls this once and caches the result.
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

// The get_series input schema announces the configured limits: "maximum" of samples and limit,
// "maxItems" of tag and after.
void add_series_limits(boost::json::object& schema, const ToolListLimits& limits) {
  // The schema passed in is a fresh copy of the parsed get_series literal. operator[] inserts null
  // for a missing key, and as_object throws on anything that is not an object. So renaming or
  // removing "properties", "samples", "limit", "tag" or "after" in that literal makes tools/list
  // throw here rather than omit the limit.
  auto& props = schema["properties"].as_object();
  // For example, a series_max_points of 1000 gives "samples" and "limit" the member
  // "maximum":1000, stored as an unsigned 64-bit number.
  for (const char* key : {"samples", "limit"}) props[key].as_object()["maximum"] = limits.series_max_points;
  // In JSON Schema, maxItems bounds only the array form of these properties; the comma-separated
  // string form they also accept is not limited by the schema.
  for (const char* key : {"tag", "after"}) props[key].as_object()["maxItems"] = limits.series_max_tags;
}

// std::to_array takes its length from the initialiser list, and the list order is the tools/list
// order. Designated initialisers must follow ToolEntry's declaration order (name, description,
// built_description, input_schema, add_limits, output_schema, handler, long_body), or the table
// will not compile. An entry sets either description or built_description, never both. Schema
// literals are raw strings that are only parsed when the catalogue is built, so a malformed
// literal is not caught at compile time.
constexpr auto kTools = std::to_array<ToolEntry>({
    {.name = "collect",
     .description =
         "Ingest a sondrel stats payload (ClientStats or ServerStats), as a JSON object or its JSON "
         "string. Requires allow_collect=true in config.",
     .input_schema = R"json({
         "type": "object",
         "properties": {
           "payload": {
             "type": ["string", "object"],
             "description": "Stats payload as a JSON object, or as a JSON string of it (must include tag, timestamp, event fields)"
           }
         },
         "required": ["payload"]
       })json",
     .output_schema = &collect_output_schema,
     .handler = &tool_collect},
    {.name = "list_tags",
     .description =
         "List all active tags currently buffered for a type (client, server, or both in one call).",
     .input_schema = R"json({
         "type": "object",
         "properties": {
           "type": {"type": "string", "enum": ["client", "server", "both"], "description": "Stats type to list tags for"}
         },
         "required": ["type"]
       })json",
     .output_schema = &tags_output_schema,
     .handler = &query_tool<service::TagsQuery, &tool_list_tags>},
    {.name = "get_latest",
     .description =
         "Get the newest records for a tag, ascending by sequence. An omitted limit defaults to 1.",
     .input_schema = R"json({
         "type": "object",
         "properties": {
           "tag": {"type": "string", "description": "Tag to query"},
           "type": {"type": "string", "enum": ["client", "server"]},
           "limit": {"type": "integer", "minimum": 1, "default": 1}
         },
         "required": ["tag", "type"]
       })json",
     .output_schema = &records_output_schema,
     .handler = &query_tool<service::LatestQuery, &tool_get_latest>},
    {.name = "get_oldest",
     .description =
         "Get the oldest records still in the buffer for a tag, ascending by sequence. An omitted limit "
         "defaults to 1.",
     .input_schema = R"json({
         "type": "object",
         "properties": {
           "tag": {"type": "string"},
           "type": {"type": "string", "enum": ["client", "server"]},
           "limit": {"type": "integer", "minimum": 1, "default": 1}
         },
         "required": ["tag", "type"]
       })json",
     .output_schema = &records_output_schema,
     .handler = &query_tool<service::OldestQuery, &tool_get_oldest>},
    {.name = "dump_tag",
     .description =
         "Dump every record currently in the buffer for a tag, ascending by sequence. An omitted limit "
         "returns the entire buffer and will blow a context window; pass limit for the oldest n records, or "
         "use get_latest / get_range.",
     .input_schema = R"json({
         "type": "object",
         "properties": {
           "tag": {"type": "string"},
           "type": {"type": "string", "enum": ["client", "server"]},
           "limit": {"type": "integer", "minimum": 1, "description": "Oldest-prefix cap; omit for the full buffer"}
         },
         "required": ["tag", "type"]
       })json",
     .output_schema = &records_output_schema,
     .handler = &tool_dump_tag},
    {.name = "get_sequence",
     .description =
         "Get up to limit records anchored at sequence seq, walking forward or backward (response always "
         "ascending by sequence). An omitted limit defaults to 1.",
     .input_schema = R"json({
         "type": "object",
         "properties": {
           "tag": {"type": "string"},
           "type": {"type": "string", "enum": ["client", "server"]},
           "seq": {"type": "integer", "description": "Anchor sequence number"},
           "limit": {"type": "integer", "minimum": 1, "default": 1},
           "direction": {"type": "string", "enum": ["forward", "backward"], "default": "forward"}
         },
         "required": ["tag", "type", "seq"]
       })json",
     .output_schema = &records_output_schema,
     .handler = &tool_get_sequence},
    {.name = "get_range",
     .description =
         "Get records whose sender timestamp lies inside the inclusive RFC 3339 window [from, to] (either "
         "bound optional), optionally filtered by event kind. direction picks which end the limit fills "
         "from; the response is always ascending by sequence. Sender clocks are not guaranteed monotonic "
         "(NTP steps, reboots), so this is a bounded scan over the buffer — matches are never assumed "
         "contiguous. An omitted limit defaults to 1. Optional fields projects each record down to the "
         "named fields plus tag, sequence, and timestamp.",
     .input_schema = R"json({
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
       })json",
     .output_schema = &records_output_schema,
     .handler = &query_tool<service::RangeQuery, &tool_get_range>},
    {.name = "get_changes",
     .built_description = &changes_description,
     .input_schema = R"json({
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
       })json",
     .output_schema = &changes_output_schema,
     .handler = &query_tool<service::ChangesQuery, &tool_get_changes>},
    {.name = "get_status",
     .description =
         "Get aggregated counters for a tag over the ring-buffer window. Each counter is a window delta (sum "
         "of per-interval deltas; a restart interval is skipped), not lifetime totals.",
     .input_schema = R"json({
         "type": "object",
         "properties": {
           "tag": {"type": "string"},
           "type": {"type": "string", "enum": ["client", "server"]}
         },
         "required": ["tag", "type"]
       })json",
     .output_schema = &status_output_schema,
     .handler = &query_tool<service::StatusQuery, &tool_get_status>},
    {.name = "get_snapshot",
     .description =
         "Get status totals for the ring-buffer window plus the newest limit records for a tag, in one "
         "call. Status counters are window deltas (sum of per-interval deltas; a restart interval is "
         "skipped), not lifetime totals. An omitted limit defaults to 1. Optional fields projects the "
         "latest records only.",
     .input_schema = R"json({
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
       })json",
     .output_schema = &snapshot_output_schema,
     .handler = &tool_get_snapshot},
    {.name = "get_overview",
     .description =
         "One row per live tag for the newest samples records (default 60) or for an inclusive sender-time "
         "window [from, to]. Counters are guarded interval deltas; silence_secs is seconds since the last "
         "insert. Tags that recently disappeared by idle eviction are listed under `evicted`.",
     .input_schema = R"json({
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
       })json",
     .output_schema = &overview_output_schema,
     .handler = &query_tool<service::OverviewQuery, &tool_get_overview>},
    {.name = "get_episodes",
     .description =
         "Runs of a counter or a client RTT gauge inside the same window as get_overview: a counter match "
         "is an interval whose delta is >= min_delta, a gauge match a record whose value is >= min_value; "
         "matches separated by at most gap clean misses collapse into one episode. kind=session returns "
         "restarts and final records instead. Default window samples=60; gap defaults to 0. An omitted "
         "limit defaults to 20.",
     .input_schema = R"json({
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
       })json",
     .output_schema = &episodes_output_schema,
     .handler = &query_tool<service::EpisodesQuery, &tool_get_episodes>},
    {.name = "get_series",
     .description =
         "Columnar points for the named tags of one type, or every live tag matching tag_contains. Counter "
         "fields are guarded interval deltas and a restart interval is null; gauge fields are the sample "
         "value. An omitted samples defaults to 60. To follow, send each series' next back as after; an "
         "omitted limit defaults to 60. gap or reset true means drop the line and repaint. time=offset "
         "returns t0 and dt_ms instead of per-point timestamps. A busy tag is listed and the other series "
         "still return.",
     .input_schema = R"json({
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
       })json",
     .add_limits = &add_series_limits,
     .output_schema = &series_output_schema,
     .handler = &tool_get_series,
     .long_body = true},
    {.name = "get_semantics",
     .description =
         "Return the full kestrum data-semantics reference document: tag naming conventions, record field "
         "meanings, and interpretation rules.",
     .input_schema = R"json({"type": "object"})json",
     .handler = &tool_get_semantics},
});

// A constexpr pairwise check over every pair of entries: 14 entries give 91 comparisons, run only
// by the static_assert below. Unique names are what make tool_index's first match the only match.
constexpr bool names_unique() {
  for (std::size_t i = 0; i < kTools.size(); ++i) {
    for (std::size_t j = i + 1; j < kTools.size(); ++j) {
      // string_view equality compares contents, not pointers, so two identical literals in
      // different entries are caught.
      if (kTools[i].name == kTools[j].name) return false;
    }
  }
  return true;
}

// A constexpr check that every row carries what tools/list needs to write it. The compiler
// evaluates it through the static_assert below, so an incomplete row stops the build.
constexpr bool entries_complete() {
  for (const auto& tool : kTools) {
    // A non-empty name also means tool_index never matches an empty requested name against a row.
    if (tool.name.empty() || tool.input_schema.empty()) return false;
    // Enforces exactly one description source. An empty description with no builder gives true ==
    // true, and a text plus a builder gives false == false; both are rejected. get_changes, with
    // an empty description and a builder, gives true == false and passes.
    if (tool.description.empty() == (tool.built_description == nullptr)) return false;
  }
  return true;
}

// kToolCount is 14, and fourteen entries are listed. A mismatch would also break tool_table's
// return type, but this assertion names the cause.
static_assert(kTools.size() == kToolCount, "one entry per tool");
// Fails the build if two rows share a name.
static_assert(names_unique(), "a tool name names one tool");
// Fails the build if a row lacks a name or an input schema, or has other than one description
// source.
static_assert(entries_complete(), "every tool has a name, one description and an input schema");

}  // namespace

// Returns a reference to the namespace-scope constexpr table, which has static storage duration,
// so callers may hold it for the program's lifetime. tool_list.cpp indexes it in parallel with its
// catalogue, so both are only valid in this order.
const std::array<ToolEntry, kToolCount>& tool_table() {
  return kTools;
}

// A linear scan with an exact, case-sensitive byte comparison. For example, "get_range" gives 6,
// while "Get_Range" or an empty name gives kToolCount, 14.
std::size_t tool_index(std::string_view name) {
  std::size_t i = 0;
  while (i < kTools.size() && kTools[i].name != name) ++i;
  // The not-found result equals the table size, so a caller must compare it with kToolCount before
  // indexing tool_table().
  return i;
}

}  // namespace kestrum::mcp_server
