/*
 * Runs the health and semantics handlers directly on a private io_context, without a server, and
 * checks status, Content-Type, body and log events. call builds a GET request inside a span
 * carrying a request id, then waits for the handler's coroutine through a future.
 */
#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <boost/json.hpp>
#include <string>
#include <vector>

#include "build_info.hpp"
#include "handlers/handlers.hpp"
#include "service/semantics.hpp"
#include "support/log_capture.hpp"

namespace kestrum::handlers {
namespace {

// These handlers do not read the target; the span's request id lets the test find it in events
// logged inside the span.
http::Response call(http::Task<http::Response> (*handler)(http::Request&)) {
  http::Request request("GET", "/ignored?x=1", 11, {});
  request.span = log::make_span("request", {{"request_id", "00000000ab"}});
  boost::asio::io_context io;
  auto future = boost::asio::co_spawn(io, handler(request), boost::asio::use_future);
  // run returns once the spawned coroutine has finished; get then yields the response, or rethrows
  // what the handler threw.
  io.run();
  return future.get();
}

TEST(Health, AnswersStatusAndFullVersion) {
  testing::LogCapture capture;
  const auto r = call(health);
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.headers.get("Content-Type"), "application/json");
  EXPECT_EQ(r.body, "{\"status\":\"ok\",\"version\":\"" + std::string(kFullVersion) + "\"}");
  const auto version = boost::json::parse(r.body).at("version").as_string();
  // Six characters for "1.7.2-" plus seven hex digits give 13.
  EXPECT_EQ(version.size(), 13u);
  EXPECT_TRUE(version.starts_with("1.7.2-"));
  EXPECT_TRUE(capture.events().empty());
}

TEST(Semantics, ServesTheDocumentAsPlainText) {
  testing::LogCapture capture;
  const auto r = call(get_semantics);
  EXPECT_EQ(r.status, 200u);
  EXPECT_EQ(r.headers.get("Content-Type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.body, service::semantics_document());
  EXPECT_EQ(capture.messages(), std::vector<std::string>{"GET /api/v1/semantics request"});
  // Inside the request's span, so the event keeps the request id.
  EXPECT_NE(capture.events().at(0).line.find("00000000ab"), std::string::npos);
}

}  // namespace
}  // namespace kestrum::handlers
