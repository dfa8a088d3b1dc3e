// The REST handlers in process, against a real store: answers, statuses and their events.
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/json.hpp>

#include "handlers/handlers.hpp"
#include "support/log_capture.hpp"
#include "support/store_fixture.hpp"

namespace kestrum::handlers {
namespace {

using service::testing::LiveStore;
using service::testing::StoreLimits;

// A request body held in memory.
class FixedBody final : public http::BodySource {
 public:
  // Keeps the whole body in memory so that every call to read can hand it back.
  explicit FixedBody(std::string body) : body_(std::move(body)) {}
  // Returns the stored body whatever limit is passed, so a test using this source never meets a
  // size refusal.
  http::Task<platform::Expected<std::string, http::Response>> read(std::uint64_t) override {
    co_return body_;
  }

 private:
  std::string body_;
};

using Handler = http::Task<http::Response> (*)(StateHandle, http::Request&);

// Builds a request for `target` and drives the handler to its response on the store; passing a
// body makes the request a POST, passing none makes it a GET.
http::Response call(LiveStore& store, Handler handler, const std::string& target,
                    http::HeaderList headers = {}, http::BodySource* body = nullptr) {
  // Headers are moved into the request; the body, when given, goes in as a pointer, and the
  // callers keep it alive on their own stack until this returns.
  http::Request request(body ? "POST" : "GET", target, 11, std::move(headers), body);
  // The state handle is taken fresh from the store on each call, and store.run hands back the
  // response the handler task produces.
  return store.run(handler(store.state(), request));
}

// One store serves all four requests in turn; the capture is cleared between them so each
// expectation sees only that request's events.
TEST(RecordRoutes, LatestParsesItsLimitAndLogsTheHandlerEvents) {
  LiveStore store({}, 1);
  ::kestrum::testing::LogCapture capture("kestrum::handlers=debug,kestrum::service=debug");
  // A zero limit is refused with 400 and three events: the route's request, the route's own error,
  // then the shared refusal.
  const auto bad = call(store, &get_latest, "/api/v1/latest?tag=x&type=client&limit=0");
  EXPECT_EQ(bad.status, 400u);
  EXPECT_EQ(bad.body, R"({"error":"limit must be a positive integer"})");
  EXPECT_EQ(capture.messages(),
            (std::vector<std::string>{"GET /latest request", "GET /latest error", "request rejected"}));

  capture.clear();
  // A type spelled with a capital is refused as well, yet only the request and refusal events
  // appear, with no route error event between them, unlike the limit case above.
  const auto type = call(store, &get_latest, "/api/v1/latest?tag=x&type=Client");
  EXPECT_EQ(type.body, R"({"error":"invalid type 'Client': must be 'client' or 'server'"})");
  EXPECT_EQ(capture.messages(), (std::vector<std::string>{"GET /latest request", "request rejected"}));

  capture.clear();
  // A valid query for a tag never posted is not an error: it answers 200 with an empty records
  // array, and the notice comes from the service target, which the capture filter enables at
  // debug.
  const auto missing = call(store, &get_latest, "/api/v1/latest?tag=x&type=client");
  EXPECT_EQ(missing.status, 200u);
  EXPECT_EQ(missing.body, R"({"records":[]})");
  EXPECT_EQ(capture.messages(),
            (std::vector<std::string>{"GET /latest request", "Latest query: tag not found"}));

  capture.clear();
  // With `tag` absent the query string fails to decode before the handler logs anything, so the
  // 400 body is plain text rather than JSON and no request event is written; the loop checks that
  // absence over every captured message.
  const auto undecodable = call(store, &get_latest, "/api/v1/latest?type=client");
  EXPECT_EQ(undecodable.status, 400u);
  EXPECT_EQ(undecodable.body, "Failed to deserialize query string: missing field `tag`");
  for (const auto& m : capture.messages()) EXPECT_NE(m, "GET /latest request");
}

// A route's request event names every argument of its query in reading order; absent optional
// ones read None.
TEST(RecordRoutes, RequestEventsNameEveryArgumentInOrder) {
  // Only the handlers target is captured here, so service notices cannot be mistaken for the first
  // event.
  LiveStore store({}, 1);
  ::kestrum::testing::LogCapture capture("kestrum::handlers=debug");
  struct Case {
    Handler handler;
    std::string target;
    std::string message;
    std::vector<std::pair<std::string, std::string>> fields;
  };
  // The expected fields follow the route's own argument order, not the query's: the range target
  // gives type before tag, yet tag is listed first. Present optional arguments read as Some("...")
  // with their raw text quoted, so a limit of 2 reads Some("2"); absent ones read None.
  const Case cases[] = {
      {&get_range,
       "/api/v1/range?type=client&tag=x&event=final&from=a",
       "GET /range request",
       {{"tag", "x"},
        {"type", "client"},
        {"from", R"(Some("a"))"},
        {"to", "None"},
        {"limit", "None"},
        {"direction", "None"},
        {"event", R"(Some("final"))"},
        {"fields", "None"}}},
      {&get_changes,
       "/api/v1/changes?tag=x&type=client&field=sent&limit=2",
       "GET /changes request",
       {{"tag", "x"},
        {"type", "client"},
        {"field", "sent"},
        {"min_delta", "None"},
        {"from", "None"},
        {"to", "None"},
        {"limit", R"(Some("2"))"},
        {"direction", "None"},
        {"fields", "None"}}},
      {&get_status,
       "/api/v1/status?type=server&tag=y",
       "GET /status request",
       {{"tag", "y"}, {"type", "server"}}},
      {&get_overview,
       "/api/v1/overview?type=both&samples=3",
       "GET /overview request",
       {{"type", "both"},
        {"tag", "None"},
        {"tag_contains", "None"},
        {"samples", R"(Some("3"))"},
        {"from", "None"},
        {"to", "None"}}},
  };
  // Each target runs on the same empty store; its answer is ignored, since only its first event is
  // checked.
  for (const auto& c : cases) {
    capture.clear();
    call(store, c.handler, c.target);
    const auto events = capture.events();
    // ASSERT stops this case when nothing was captured, so front() is never called on an empty
    // vector.
    ASSERT_FALSE(events.empty()) << c.target;
    EXPECT_EQ(events.front().message, c.message);
    // Read from the raw line: the captured field object does not keep the written order.
    std::vector<std::pair<std::string, std::string>> got;
    // boost::json::object keeps keys in insertion order, so walking the parsed line yields fields
    // as they were written; the message key is skipped because it is compared separately.
    const auto line = boost::json::parse(events.front().line);
    for (const auto& [key, value] : line.at("fields").as_object())
      if (key != "message") got.emplace_back(std::string(key), std::string(value.as_string()));
    EXPECT_EQ(got, c.fields) << c.target;
  }
}

// Every event a handler writes, the failure answer's included, lies inside the request's span, so it keeps
// the request id.
TEST(RecordRoutes, EveryHandlerEventKeepsTheRequestSpan) {
  // Each case is refused with 400 for a different reason: a capitalised type, a zero limit, an
  // unknown type on tags and on status, and a missing seq.
  LiveStore store({}, 1);
  ::kestrum::testing::LogCapture capture("kestrum::handlers=debug");
  const std::pair<Handler, std::string> cases[] = {
      {&get_latest, "/api/v1/latest?tag=x&type=Client"},
      {&get_latest, "/api/v1/latest?tag=x&type=client&limit=0"},
      {&list_tags, "/api/v1/tags?type=nope"},
      {&get_status, "/api/v1/status?tag=x&type=nope"},
      {&get_sequence, "/api/v1/sequence?tag=x&type=client"},
  };
  // Each case gets a cleared capture and a fresh request carrying the same span marker.
  for (const auto& [handler, target] : cases) {
    capture.clear();
    // Built directly rather than through call so that a span can be attached before the handler
    // runs.
    http::Request request("GET", target, 11, {});
    // The request_id placed on the span is the marker searched for in every captured line below.
    request.span = log::make_span("request", {{"request_id", "00000000ab"}});
    EXPECT_EQ(store.run(handler(store.state(), request)).status, 400u) << target;
    const auto events = capture.events();
    ASSERT_FALSE(events.empty()) << target;
    // The refusal comes last, after the route's request and any error events.
    EXPECT_EQ(events.back().message, "request rejected") << target;
    // An event written outside the span would lack the id, and this check would fail on its line.
    for (const auto& e : events) EXPECT_NE(e.line.find("00000000ab"), std::string::npos) << e.line;
  }
}

TEST(RecordRoutes, SequenceChecksDirectionThenSeqThenLimit) {
  LiveStore store({}, 1);
  // Each query carries several faults, so the message shows which is checked first: direction
  // before seq (seq=x with direction=up reports direction), an empty direction is still an invalid
  // direction, an empty seq counts as missing, missing seq wins over limit=0, a negative seq wins
  // over limit=0, and only once seq=0 is valid does the zero limit get reported.
  const std::pair<std::string, std::string> cases[] = {
      {"seq=x&direction=up", R"({"error":"invalid direction 'up': must be 'forward' or 'backward'"})"},
      {"direction=", R"({"error":"invalid direction '': must be 'forward' or 'backward'"})"},
      {"seq=", R"({"error":"missing required query parameter: seq"})"},
      {"limit=0", R"({"error":"missing required query parameter: seq"})"},
      {"seq=-1&limit=0", R"({"error":"seq must be a non-negative integer"})"},
      {"seq=0&limit=0", R"({"error":"limit must be a positive integer"})"},
  };
  for (const auto& [query, body] : cases) {
    const auto r = call(store, &get_sequence, "/api/v1/sequence?tag=T&type=client&" + query);
    EXPECT_EQ(r.status, 400u) << query;
    EXPECT_EQ(r.body, body) << query;
  }
  // seq=0 with no limit passes every check; tag T holds no records, so the answer is an empty
  // records array.
  EXPECT_EQ(call(store, &get_sequence, "/api/v1/sequence?tag=T&type=client&seq=0").body, R"({"records":[]})");
}

TEST(RecordRoutes, DumpWithoutLimitAnswersTheWholeBuffer) {
  LiveStore store({}, 1);
  // Four server records for tag S take sequences 0 to 3, so a dump with no limit must report count
  // 4 and reach sequence 3.
  for (int i = 0; i < 4; ++i) store.post(service::testing::server_payload("S", i));
  const auto all = call(store, &dump_tag, "/api/v1/dump?tag=S&type=server");
  EXPECT_NE(all.body.find(R"("count":4,)"), std::string::npos);
  EXPECT_NE(all.body.find(R"("sequence":3,)"), std::string::npos);
  // An empty limit is not treated as absent: it is refused just like a zero.
  const auto empty_limit = call(store, &dump_tag, "/api/v1/dump?tag=S&type=server&limit=");
  EXPECT_EQ(empty_limit.body, R"({"error":"limit must be a positive integer"})");
  const auto tags = call(store, &list_tags, "/api/v1/tags?type=both");
  // Listing both kinds reports each with its own count; only the server side holds S.
  EXPECT_EQ(tags.body, R"({"client":{"count":0,"tags":[]},"server":{"count":1,"tags":["S"]}})");
  EXPECT_EQ(tags.headers.get("Content-Type"), "application/json");
  // Type matching is case sensitive, so Server is refused like any unknown type.
  EXPECT_EQ(call(store, &get_status, "/api/v1/status?tag=S&type=Server").status, 400u);
  EXPECT_EQ(call(store, &get_snapshot, "/api/v1/snapshot?tag=S&type=server&limit=0").status, 400u);
}

TEST(CollectRoute, ContentTypeThenEncodingThenPayload) {
  // The store admits one server tag and advertises 3 retry seconds; the last case exercises both
  // limits.
  LiveStore store(StoreLimits{.server_tags = 1, .retry_after_secs = 3}, 1);
  const auto payload = service::testing::server_payload("S", 1);
  struct Case {
    std::optional<std::string> type;
    std::string body;
    unsigned status;
    std::string answer;
  };
  // Cases share one store and run in order, so each accepted post advances the sequence: the first
  // 202 gets 0 and the second gets 1. The checks run content type, then encoding, then payload: a
  // text/plain body of invalid bytes still answers 415, not the UTF-8 400. A trailing control byte
  // or a json-seq subtype is refused, while a mixed-case type with a charset parameter is
  // accepted. Tag T is refused with 503 because S already holds the single server tag.
  const Case cases[] = {
      {std::nullopt, payload, 415, R"({"error":"Content-Type must be application/json"})"},
      {"text/plain", "\xFF", 415, R"({"error":"Content-Type must be application/json"})"},
      {"application/json\x01", payload, 415, R"({"error":"Content-Type must be application/json"})"},
      {"application/json-seq", payload, 415, R"({"error":"Content-Type must be application/json"})"},
      {"application/json", "\xFF", 400,
       R"({"error":"request body is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0"})"},
      {"application/json", "", 400, ""},  // the parser's message
      {"APPLICATION/Json; charset=utf-8", payload, 202, R"({"sequence":0,"status":"ok"})"},
      {"application/json", payload, 202, R"({"sequence":1,"status":"ok"})"},
      {"application/json", service::testing::server_payload("T", 1), 503,
       R"({"error":"storage full for tag 'T': maximum concurrent tags reached"})"},
  };
  for (const auto& c : cases) {
    // A fresh body source per case, alive until call returns the finished response.
    FixedBody body(c.body);
    http::HeaderList headers;
    if (c.type) headers.set("Content-Type", *c.type);
    const auto r = call(store, &collect, "/api/v1/collect", std::move(headers), &body);
    EXPECT_EQ(r.status, c.status) << c.body;
    // An empty expected answer skips the body comparison; the empty-body case uses it because its
    // message comes from the JSON parser.
    if (!c.answer.empty()) {
      EXPECT_EQ(r.body, c.answer);
    }
    // Every answer, refusals included, carries the JSON content type.
    EXPECT_EQ(r.headers.get("Content-Type"), "application/json");
    // Retry-After appears only on the 503 and equals the store's retry_after_secs of 3; every
    // other status must leave it unset.
    EXPECT_EQ(r.headers.get("Retry-After"),
              c.status == 503 ? std::optional<std::string_view>("3") : std::nullopt);
  }
}

// Every event of the REST routes under the handlers' target, pinned whole: level, message and every
// field in written order, for each route's request, refusals and own notices.
// "LEVEL message {fields}" of every handlers event in `capture`, fields in the order written.
std::vector<std::string> handler_events(const ::kestrum::testing::LogCapture& capture) {
  std::vector<std::string> out;
  for (const auto& line : capture.lines()) {
    // Each captured line is parsed as a JSON object; events from other targets, such as the
    // service's, are dropped by an exact target match.
    const auto obj = boost::json::parse(line).as_object();
    if (obj.at("target").as_string() != "kestrum::handlers") continue;
    std::string text = std::string(obj.at("level").as_string()) + " ";
    std::string fields;
    // Fields are read in written order. The message goes right after the level, and the other
    // fields are joined as key=value with their values re-serialised as JSON, so strings keep
    // their quotes and numbers do not: DEBUG GET /tags both succeeded {client=1,server=0}.
    for (const auto& [key, value] : obj.at("fields").as_object()) {
      if (key == "message") {
        text += value.as_string();
        continue;
      }
      fields += (fields.empty() ? "" : ",") + std::string(key) + "=" + boost::json::serialize(value);
    }
    // An event with no fields besides its message still gets an empty pair of braces.
    out.push_back(text + " {" + fields + "}");
  }
  return out;
}

TEST(RouteEvents, EachRouteWritesItsOwnEventsInOrder) {
  LiveStore store({}, 1);
  // One client record for tag a exists before the cases run, so list_tags reports client=1 and the
  // status and sequence queries on a find data.
  store.post(service::testing::client_payload("a", 1));
  struct Case {
    Handler handler;
    std::string target;
    std::optional<std::string> content_type;  // with a body: a POST
    std::string body;
    unsigned status;
    std::vector<std::string> events;
  };
  const std::string json = "application/json";
  // The pinned lines show that a query that fails to decode writes only a TRACE rejection naming
  // QueryRejection and no request event. The sequence route labels seq as sequence and its
  // direction as params.direction, and a missing seq writes an error event with no fields. A
  // changes field not valid for clients writes no route error, only the refusal listing the valid
  // fields. Series merges repeated and comma-separated tag values into one list and splits each
  // after value at its first colon.
  const Case cases[] = {
      {&list_tags,
       "/api/v1/tags?type=both",
       {},
       "",
       200,
       {R"ev(DEBUG GET /tags request {type="both"})ev",
        R"ev(DEBUG GET /tags both succeeded {client=1,server=0})ev"}},
      {&list_tags,
       "/api/v1/tags?type=client",
       {},
       "",
       200,
       {R"ev(DEBUG GET /tags request {type="client"})ev", R"ev(DEBUG GET /tags succeeded {count=1})ev"}},
      {&get_latest,
       "/api/v1/latest?type=client",
       {},
       "",
       400,
       {R"ev(TRACE rejecting request {status=400,body="Failed to deserialize query string: missing field `tag`",rejection_type="QueryRejection"})ev"}},
      {&get_latest,
       "/api/v1/latest?tag=a&type=client&limit=0",
       {},
       "",
       400,
       {R"ev(DEBUG GET /latest request {tag="a",type="client",limit="Some(\"0\")"})ev",
        R"ev(DEBUG GET /latest error {error="limit must be a positive integer"})ev",
        R"ev(DEBUG request rejected {error="limit must be a positive integer"})ev"}},
      {&dump_tag,
       "/api/v1/dump?tag=a&type=client&limit=",
       {},
       "",
       400,
       {R"ev(DEBUG GET /dump request {tag="a",type="client",limit="Some(\"\")"})ev",
        R"ev(DEBUG GET /dump error {error="limit must be a positive integer"})ev",
        R"ev(DEBUG request rejected {error="limit must be a positive integer"})ev"}},
      {&get_sequence,
       "/api/v1/sequence?tag=a&type=client&seq=1&direction=up",
       {},
       "",
       400,
       {R"ev(DEBUG GET /sequence request {tag="a",type="client",sequence="Some(\"1\")",limit="None",params.direction="Some(\"up\")"})ev",
        R"ev(DEBUG GET /sequence error {error="invalid direction 'up': must be 'forward' or 'backward'"})ev",
        R"ev(DEBUG request rejected {error="invalid direction 'up': must be 'forward' or 'backward'"})ev"}},
      {&get_sequence,
       "/api/v1/sequence?tag=a&type=client&limit=2",
       {},
       "",
       400,
       {R"ev(DEBUG GET /sequence request {tag="a",type="client",sequence="None",limit="Some(\"2\")",params.direction="None"})ev",
        R"ev(DEBUG GET /sequence error: missing seq {})ev",
        R"ev(DEBUG request rejected {error="missing required query parameter: seq"})ev"}},
      {&get_sequence,
       "/api/v1/sequence?tag=a&type=client&seq=x",
       {},
       "",
       400,
       {R"ev(DEBUG GET /sequence request {tag="a",type="client",sequence="Some(\"x\")",limit="None",params.direction="None"})ev",
        R"ev(DEBUG GET /sequence error {error="seq must be a non-negative integer"})ev",
        R"ev(DEBUG request rejected {error="seq must be a non-negative integer"})ev"}},
      {&get_sequence,
       "/api/v1/sequence?tag=a&type=client&seq=1&limit=0",
       {},
       "",
       400,
       {R"ev(DEBUG GET /sequence request {tag="a",type="client",sequence="Some(\"1\")",limit="Some(\"0\")",params.direction="None"})ev",
        R"ev(DEBUG GET /sequence error {error="limit must be a positive integer"})ev",
        R"ev(DEBUG request rejected {error="limit must be a positive integer"})ev"}},
      {&get_sequence,
       "/api/v1/sequence?tag=a&type=client&seq=1&direction=backward",
       {},
       "",
       200,
       {R"ev(DEBUG GET /sequence request {tag="a",type="client",sequence="Some(\"1\")",limit="None",params.direction="Some(\"backward\")"})ev"}},
      {&get_snapshot,
       "/api/v1/snapshot?tag=a&type=client&limit=0",
       {},
       "",
       400,
       {R"ev(DEBUG GET /snapshot request {tag="a",type="client",limit="Some(\"0\")",fields="None"})ev",
        R"ev(DEBUG GET /snapshot error {error="limit must be a positive integer"})ev",
        R"ev(DEBUG request rejected {error="limit must be a positive integer"})ev"}},
      {&get_status,
       "/api/v1/status?tag=a&type=client",
       {},
       "",
       200,
       {R"ev(DEBUG GET /status request {tag="a",type="client"})ev"}},
      {&get_changes,
       "/api/v1/changes?tag=a&type=client&field=rtt_min_ns",
       {},
       "",
       400,
       {R"ev(DEBUG GET /changes request {tag="a",type="client",field="rtt_min_ns",min_delta="None",from="None",to="None",limit="None",direction="None",fields="None"})ev",
        R"ev(DEBUG request rejected {error="invalid field 'rtt_min_ns': valid client fields are: sent, received, lost, reordered, duplicated, too_low, too_high, send_error, recv_error, icmp_port_unreachable, icmp_host_unreachable, icmp_network_unreachable"})ev"}},
      {&get_episodes,
       "/api/v1/episodes?type=client&kind=session&limit=2",
       {},
       "",
       200,
       {R"ev(DEBUG GET /episodes request {type="client",tag="None",tag_contains="None",samples="None",from="None",to="None",field="None",min_delta="None",min_value="None",gap="None",limit="Some(\"2\")",direction="None",kind="Some(\"session\")"})ev"}},
      {&get_series,
       "/api/v1/series?type=client&fields=sent,lost&tag=a,b&tag=c&samples=3",
       {},
       "",
       200,
       {R"ev(DEBUG GET /series request {type="client",tag="[\"a\", \"b\", \"c\"]",after="[]",fields="\"sent,lost\"",samples="Some(\"3\")",limit="None",tag_contains="None",time="None"})ev"}},
      {&get_series,
       "/api/v1/series?type=client&fields=sent&after=a:0123456789abcdef:2&after=b:3&time=offset",
       {},
       "",
       200,
       {R"ev(DEBUG GET /series request {type="client",tag="[]",after="[(\"a\", \"0123456789abcdef:2\"), (\"b\", \"3\")]",fields="\"sent\"",samples="None",limit="None",tag_contains="None",time="Some(\"offset\")"})ev"}},
      {&get_series,
       "/api/v1/series?type=client&fields=sent&tag=a&from=x",
       {},
       "",
       400,
       {R"ev(DEBUG request rejected {error="series does not accept from or to"})ev"}},
      {&get_series,
       "/api/v1/series?type=client&fields=sent&tag=a&after=a",
       {},
       "",
       400,
       {R"ev(DEBUG request rejected {error="after must be TAG:RUN:SEQUENCE or TAG:SEQUENCE"})ev"}},
      {&get_series,
       "/api/v1/series?type=client&tag=a",
       {},
       "",
       400,
       {R"ev(TRACE rejecting request {status=400,body="Failed to deserialize query string: missing field `fields`",rejection_type="QueryRejection"})ev"}},
      {&post_series,
       "/api/v1/series",
       json,
       R"({"type":"client","tag":["a"],"fields":["sent","lost"]})",
       200,
       {R"ev(DEBUG POST /series request {type="client",tag="[\"a\"]",after="[]",fields="[\"sent\", \"lost\"]",samples="None",limit="None",tag_contains="None",time="None"})ev"}},
      {&post_series,
       "/api/v1/series",
       "text/plain",
       "{}",
       415,
       {R"ev(DEBUG Rejecting request: Content-Type must be application/json {content_type="text/plain"})ev"}},
      {&post_series,
       "/api/v1/series",
       json,
       "[",
       400,
       {R"ev(DEBUG request rejected {error="request body must be a JSON object"})ev"}},
      {&post_series,
       "/api/v1/series",
       json,
       R"({"type":"client"})",
       400,
       {R"ev(DEBUG request rejected {error="missing required argument: fields"})ev"}},
      {&collect,
       "/api/v1/collect",
       std::nullopt,
       "{}",
       415,
       {R"ev(DEBUG Received request in collect handler, body size: 2 bytes {})ev",
        R"ev(DEBUG Rejecting request: Content-Type must be application/json {content_type=""})ev"}},
      {&collect,
       "/api/v1/collect",
       json,
       "\xFF",
       400,
       {R"ev(DEBUG Received request in collect handler, body size: 1 bytes {})ev",
        R"ev(DEBUG Rejecting payload: body is not valid UTF-8: invalid utf-8 sequence of 1 bytes from index 0 {})ev"}},
      {&collect,
       "/api/v1/collect",
       json,
       service::testing::client_payload("a", 2),
       202,
       {R"ev(DEBUG Received request in collect handler, body size: 332 bytes {})ev"}},
  };
  ::kestrum::testing::LogCapture capture("kestrum::handlers=trace");
  // Cases share one store in order; the successful collect case comes last and posts a second
  // record for tag a after every read case has run.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target + " " + c.body);
    capture.clear();
    FixedBody body(c.body);
    http::HeaderList headers;
    if (c.content_type) headers.set("Content-Type", *c.content_type);
    // A request is a POST when it has a content type or a body, so the collect case with no
    // Content-Type but body {} is still sent as a POST and logs its 2-byte size before the type
    // check refuses it.
    const bool post = c.content_type || !c.body.empty();
    http::Request request(post ? "POST" : "GET", c.target, 11, std::move(headers), post ? &body : nullptr);
    EXPECT_EQ(store.run(c.handler(store.state(), request)).status, c.status);
    // The whole list is compared, so an extra, missing or reordered handlers event fails the case;
    // the trace filter lets the TRACE rejections through.
    EXPECT_EQ(handler_events(capture), c.events);
  }
}

}  // namespace
}  // namespace kestrum::handlers
