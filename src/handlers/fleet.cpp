/*
 * Serves the fleet query routes. Overview and episodes go through the shared query_route helper.
 * Series comes either from a GET query string or from a POST JSON body. Both series routes build
 * one SeriesArgs and meet in run_series, which logs the request event and sends the service's
 * classified answer through json_answer. The helpers at the top format argument lists as quoted
 * JSON strings for that debug event, and turn a message into the service's invalid-request answer.
 */
#include "handlers/handlers.hpp"

#include <fmt/format.h>

#include <optional>
#include <string_view>

#include "handlers/errors.hpp"
#include "handlers/query_route.hpp"
#include "handlers/service_answers.hpp"
#include "platform/json/escape.hpp"
#include "platform/json/parse.hpp"
#include "service/args.hpp"
#include "service/fleet.hpp"
#include "service/kestrum_service.hpp"

namespace kestrum::handlers {
namespace {

using service::KestrumService;
using service::SeriesArgs;

// Routing through api_failure_response gives these local rejections the same answer as the
// service's own invalid-request errors.
http::Response invalid(const http::Request& request, std::string_view message) {
  return api_failure_response(service::ServiceError::invalid_request(std::string(message)),
                              request.span.get());
}

std::string quoted(std::string_view text) {
  std::string out;
  json::append_quoted(out, text);
  return out;
}

// Renders as ["a", "b"]. The size check skips the separator before the first item, because out
// holds only "[" until then.
std::string debug_list(const std::vector<std::string>& items) {
  std::string out = "[";
  for (const auto& item : items) {
    if (out.size() > 1) out += ", ";
    out += quoted(item);
  }
  return out + "]";
}

// Each after pair shows as a parenthesised pair of quoted texts, e.g. [("t1", "4:9")].
std::string debug_pairs(const std::vector<std::pair<std::string, std::string>>& pairs) {
  std::string out = "[";
  for (const auto& [tag, rest] : pairs) {
    if (out.size() > 1) out += ", ";
    out += "(" + quoted(tag) + ", " + quoted(rest) + ")";
  }
  return out + "]";
}

// The request event of a series route, then the call and its answer. The event shows the GET
// route's fields as its query gave them (`query_fields`, quoted) and the POST route's as a list.
http::Task<http::Response> run_series(StateHandle state, http::Request& request, std::string_view event,
                                      const SeriesArgs& args, std::optional<std::string_view> query_fields) {
  KESTRUM_LOG(log::Level::Debug, kHandlersTarget, event,
              {{"type", args.type},
               {"tag", log::DebugText{debug_list(args.tag)}},
               {"after", log::DebugText{debug_pairs(args.after)}},
               {"fields", log::DebugText{query_fields ? quoted(*query_fields) : debug_list(args.fields)}},
               {"samples", log::DebugText{debug_optional(args.samples)}},
               {"limit", log::DebugText{debug_optional(args.limit)}},
               {"tag_contains", log::DebugText{debug_optional(args.tag_contains)}},
               {"time", log::DebugText{debug_optional(args.time)}}},
              request.span.get());
  const KestrumService svc(std::move(state), request.span);
  co_return json_answer(request, svc.classify_series(co_await svc.get_series_request(args, false)));
}

http::Task<http::Response> answer_overview(http::Request& request, const OverviewQuery& q,
                                           const KestrumService& svc) {
  co_return json_answer(request, svc.classify_overview(co_await svc.get_overview(q)));
}

http::Task<http::Response> answer_episodes(http::Request& request, const EpisodesQuery& q,
                                           const KestrumService& svc) {
  co_return json_answer(request, svc.classify_episodes(co_await svc.get_episodes(q)));
}

}  // namespace

http::Task<http::Response> get_overview(StateHandle state, http::Request& request) {
  // These routes return query_route's task directly instead of being coroutines themselves; the
  // event text names the route in the log.
  return query_route<OverviewQuery>(std::move(state), request, "GET /overview request", answer_overview);
}

http::Task<http::Response> get_episodes(StateHandle state, http::Request& request) {
  return query_route<EpisodesQuery>(std::move(state), request, "GET /episodes request", answer_episodes);
}

http::Task<http::Response> get_series(StateHandle state, http::Request& request) {
  // The shared fields come from the decoded query. tag and after are then read from the raw pairs
  // in order, so each repeated tag key adds its pieces after the earlier ones.
  auto decoded = read_query<SeriesQuery>(request.query());
  if (!decoded) co_return query_rejection_response(decoded.error());
  auto& q = decoded.value();
  // from and to decode as query fields, but series refuses either one with a 400 naming both.
  if (q.from || q.to) co_return invalid(request, "series does not accept from or to");
  SeriesArgs args;
  for (auto& [key, value] : decode_query_pairs(request.query())) {
    if (key == "tag") {
      for (auto& piece : service::split_comma_list(value)) args.tag.push_back(std::move(piece));
    } else if (key == "after") {
      // Only the first colon splits, so after=t1:4:9 gives tag "t1" and rest "4:9". A value with
      // no colon refuses the whole request.
      const auto colon = value.find(':');
      if (colon == std::string::npos) {
        co_return invalid(request, "after must be TAG:RUN:SEQUENCE or TAG:SEQUENCE");
      }
      args.after.emplace_back(value.substr(0, colon), value.substr(colon + 1));
    }
  }
  args.type = std::move(q.type);
  args.fields = service::split_comma_list(q.fields);
  args.samples = std::move(q.samples);
  args.limit = std::move(q.limit);
  args.tag_contains = std::move(q.tag_contains);
  args.time = std::move(q.time);
  co_return co_await run_series(std::move(state), request, "GET /series request", args, q.fields);
}

http::Task<http::Response> post_series(StateHandle state, http::Request& request) {
  auto read = co_await request.read_body();
  // Over the limit (413), unreadable, or the connection is gone: the framework's answer.
  if (!read) co_return std::move(read).error();
  const std::string& body = read.value();

  if (auto refused = refuse_unless_json(request)) co_return std::move(*refused);
  const auto value = json::parse(body);
  // Any body that fails to parse as JSON gets this message. A body that parses but does not suit
  // is refused by parse_series_object with its own message.
  if (!value) co_return invalid(request, "request body must be a JSON object");
  auto args = service::parse_series_object(value.value());
  if (!args) co_return invalid(request, args.error());
  co_return co_await run_series(std::move(state), request, "POST /series request", args.value(),
                                std::nullopt);
}

}  // namespace kestrum::handlers
