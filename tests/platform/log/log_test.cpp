/*
 * Tests the process-wide logger. install sets the format and filter. install_from_env takes the
 * filter from KESTRUM_LOG and reads NO_COLOR for colour. The level functions and the KESTRUM_LOG
 * macro send each event that passes the filter out as one line. set_output_for_testing can take
 * those lines in place of standard output. Because all of this state is global, the fixture puts
 * the defaults back after every test. The last test checks the real standard-output path under
 * many threads.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/json.hpp>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/log.hpp"

namespace kestrum::log {
namespace {

// Captures the lines the logger writes; puts the process back to "info", pretty, stdout after.
class Captured : public ::testing::Test {
 protected:
  // While the hook is set, every line the logger writes, ending newline included, goes into lines
  // and not to standard output.
  void SetUp() override {
    set_output_for_testing([this](std::string_view line) { lines.emplace_back(line); });
  }
  // An empty function puts the real output back. The logger is set back to info and pretty, and
  // the variables are removed so that no later test reads them.
  void TearDown() override {
    set_output_for_testing({});
    install(Format::Pretty, "info", true);
    ::unsetenv("KESTRUM_LOG");
    ::unsetenv("NO_COLOR");
  }
  // The lines in the order they were written, one entry per event.
  std::vector<std::string> lines;
};

// With the filter "info,kestrum::auth=debug", debug to "kestrum" and trace to kestrum::auth are
// dropped. The info line, the auth debug line and the error line pass, which makes three.
TEST_F(Captured, LevelFunctionsWriteOneLineEachThroughTheInstalledFilter) {
  install(Format::Json, "info,kestrum::auth=debug", true);
  info("kestrum", "kestrum starting", {{"version", "1.7.2"}});
  debug("kestrum", "Auth: permit-all mode (no secrets configured)");
  debug("kestrum::auth", "checked", {{"ok", true}});
  trace("kestrum::auth", "not shown");
  error("kestrum::storage::dispatcher", "failed", {{"n", -3}});
  ASSERT_EQ(lines.size(), 3u);
  std::regex shape(R"(^\{"timestamp":"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{6}Z","level":"INFO","fields":)"
                   R"(\{"message":"kestrum starting","version":"1\.7\.2"\},"target":"kestrum"\}\n$)");
  EXPECT_TRUE(std::regex_match(lines[0], shape)) << lines[0];
  EXPECT_NE(
      lines[1].find(R"("level":"DEBUG","fields":{"message":"checked","ok":true},"target":"kestrum::auth"})"),
      std::string::npos)
      << lines[1];
  EXPECT_NE(lines[2].find(R"("fields":{"message":"failed","n":-3})"), std::string::npos) << lines[2];
}

// A filter that fails to parse, or is empty, acts as "info". Logging is not silenced and the call
// does not fail.
TEST_F(Captured, UnparsableOrEmptyFilterFallsBackToInfo) {
  for (const char* filter : {"", "kestrum=loud", "not a filter"}) {
    install(Format::Pretty, filter, true);
    EXPECT_TRUE(enabled(Level::Info, "kestrum")) << filter;
    EXPECT_FALSE(enabled(Level::Debug, "kestrum")) << filter;
  }
}

// No filter means info. "kestrum::auth=debug" has no bare level, so info on "kestrum" is off. The
// unparsable "chatty" falls back to info. An empty NO_COLOR keeps colour on, while "1" or "yes"
// turns it off.
TEST_F(Captured, EnvironmentChoosesFilterAndColour) {
  struct Case {
    const char* kestrum_log;  // null: unset
    const char* no_color;     // null: unset
    bool debug_on_auth;
    bool info_on_kestrum;
    bool colour;
  };
  for (const auto& c : {Case{nullptr, nullptr, false, true, true}, Case{"debug", "", true, true, true},
                        Case{"kestrum::auth=debug", "1", true, false, false},
                        Case{"kestrum::auth=chatty", "yes", false, true, false}}) {
    c.kestrum_log ? ::setenv("KESTRUM_LOG", c.kestrum_log, 1) : ::unsetenv("KESTRUM_LOG");
    c.no_color ? ::setenv("NO_COLOR", c.no_color, 1) : ::unsetenv("NO_COLOR");
    install_from_env(Format::Pretty);
    std::string label = std::string(c.kestrum_log ? c.kestrum_log : "(unset)") + " / " +
                        (c.no_color ? c.no_color : "(unset)");
    EXPECT_EQ(enabled(Level::Debug, "kestrum::auth"), c.debug_on_auth) << label;
    EXPECT_EQ(enabled(Level::Info, "kestrum"), c.info_on_kestrum) << label;
    // The earlier lines are cleared, so only this case's error line is checked. An error to
    // kestrum::auth passes every filter above.
    lines.clear();
    error("kestrum::auth", "m");
    ASSERT_EQ(lines.size(), 1u) << label;
    EXPECT_EQ(lines[0].find('\x1b') != std::string::npos, c.colour) << label << ": " << lines[0];
  }
}

// A span whose level is enabled is made. A disabled span with a parent returns the parent, so
// events attach to the nearest enabled span. A disabled span with no parent returns null.
TEST_F(Captured, DisabledSpanHandsBackItsParent) {
  install(Format::Json, "info,kestrum::http=debug", true);
  auto outer = make_span(Level::Debug, "kestrum::http", "request", {{"req", "0000000001"}});
  ASSERT_NE(outer, nullptr);
  auto hidden = make_span(Level::Trace, "kestrum::http", "detail", {{"x", 1u}}, outer);
  EXPECT_EQ(hidden, outer);
  EXPECT_EQ(make_span(Level::Debug, "kestrum", "request", {}), nullptr);

  // hidden is the outer span, so the event shows only that span and a chain of one.
  debug("kestrum::http", "Request started", {}, hidden.get());
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(
      lines[0].find(
          R"("span":{"name":"request","req":"0000000001"},"spans":[{"name":"request","req":"0000000001"}]})"),
      std::string::npos)
      << lines[0];
}

// The macro checks the filter before it evaluates the field expressions. A filtered-out event
// therefore never calls expensive, and a shown one calls it exactly once.
TEST_F(Captured, MacroSkipsArgumentsWhenFiltered) {
  install(Format::Pretty, "info", true);
  int built = 0;
  auto expensive = [&] {
    ++built;
    return std::string("value");
  };
  KESTRUM_LOG(Level::Debug, "kestrum", "hidden", {{"v", expensive()}});
  EXPECT_EQ(built, 0);
  KESTRUM_LOG(Level::Info, "kestrum", "shown", {{"v", expensive()}, {"n", 2u}});
  EXPECT_EQ(built, 1);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_NE(lines[0].find(" INFO kestrum: shown v=value n=2\n"), std::string::npos) << lines[0];
}

// The real output path: lines from many threads, each longer than a pipe's atomic write, land
// on standard output whole and one per event.
TEST(Output, ConcurrentEventsStayWholeLines) {
  // mkstemp fills in the XXXXXX and opens the file. stdout is flushed first so that earlier
  // buffered output does not end up in it. dup2 then points standard output at the file, with the
  // old descriptor kept for later.
  char path[] = "/tmp/kestrum_log_test_XXXXXX";
  int fd = ::mkstemp(path);
  ASSERT_GE(fd, 0);
  std::fflush(stdout);
  int saved = ::dup(STDOUT_FILENO);
  ASSERT_GE(::dup2(fd, STDOUT_FILENO), 0);

  // "trace" lets every event through. Each line carries more than 6000 bytes of payload.
  install(Format::Json, "trace", true);
  constexpr int kThreads = 8;
  constexpr int kEvents = 200;
  const std::string payload(6000, 'p');
  {
    // The jthreads join when this block ends, so every event has been written before standard
    // output is put back.
    std::vector<std::jthread> threads;
    for (int t = 0; t < kThreads; ++t) {
      threads.emplace_back([&, t] {
        auto span = make_span("worker", {{"t", t}});
        for (int i = 0; i < kEvents; ++i) {
          info("kestrum", "tick", {{"t", t}, {"i", i}, {"payload", payload}}, span.get());
        }
      });
    }
  }

  ::dup2(saved, STDOUT_FILENO);
  ::close(saved);
  ::close(fd);
  // The logger is set back to the defaults the other tests expect.
  install(Format::Pretty, "info", true);

  // A line cut into, or mixed with another, would fail to parse or have the wrong payload length.
  // Matching the span's t to the field's t shows each event kept its own thread's span. The i
  // values show each thread's order was kept.
  std::ifstream in(path);
  std::vector<std::vector<int>> seen(kThreads);
  std::string line;
  int count = 0;
  while (std::getline(in, line)) {
    ++count;
    boost::json::error_code ec;
    auto v = boost::json::parse(line, ec);
    ASSERT_FALSE(ec) << "line " << count << " is not whole";
    const auto& f = v.at("fields");
    ASSERT_EQ(f.at("payload").as_string().size(), payload.size());
    auto t = f.at("t").as_int64();
    ASSERT_EQ(v.at("span").at("t").as_int64(), t);
    seen[t].push_back(static_cast<int>(f.at("i").as_int64()));
  }
  // The temporary file is removed before the count checks, so it is cleaned up even if they fail.
  std::remove(path);
  EXPECT_EQ(count, kThreads * kEvents);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<std::size_t>(kEvents));
    for (int i = 0; i < kEvents; ++i) EXPECT_EQ(seen[t][i], i) << "thread " << t;
  }
}

}  // namespace
}  // namespace kestrum::log
