/*
 * Runs the kestrum program through run_program and checks its exit status, standard output and
 * standard error, either as whole strings or as anchored substrings. Help and version exit 0 and
 * write to standard output. A --config with no value prints the config template. Usage mistakes
 * exit 2 with the usage text on standard error, and configuration failures exit 1 with one
 * "Configuration error:" line after the start line has been logged. The Startup fixture gives each
 * test a directory named from the process id and test name, which write_config fills and TearDown
 * removes.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "build_info.hpp"
#include "cli/config.hpp"
#include "runtime.hpp"
#include "support/run_program.hpp"

namespace kestrum {
namespace {

using test_support::run_program;
using test_support::RunOptions;
using ::testing::PrintToString;

class Startup : public ::testing::Test {
 protected:
  // remove_all on a path that was never created removes nothing, so tests that write no config
  // still tear down cleanly.
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Creates the directory on first use and returns the file's path as a string, ready to pass
  // after --config.
  std::string write_config(const std::string& name, const std::string& text) {
    std::filesystem::create_directories(dir_);
    const auto path = dir_ / name;
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // the path reaches the program; binary mode writes the text byte for byte.
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  // Built when gtest constructs the fixture for a test, so current_test_info() names that test,
  // and the process id keeps separate test processes apart.
  std::filesystem::path dir_ = std::filesystem::temp_directory_path() /
                               fmt::format("kestrum_startup_{}_{}", ::getpid(),
                                           ::testing::UnitTest::GetInstance()->current_test_info()->name());
};

TEST_F(Startup, HelpAndVersionGoToStandardOutput) {
  const auto version = run_program({"--version"});
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out, fmt::format("kestrum {}\n", kFullVersion));
  EXPECT_EQ(version.err, "");

  for (const char* flag : {"-h", "--help"}) {
    const auto help = run_program({flag});
    EXPECT_EQ(help.status, 0) << flag;
    // rfind from position 0 can only match at the very start, so this is a starts-with check.
    EXPECT_EQ(help.out.rfind("Kestrum statistics collector\n", 0), 0u) << help.out;
    EXPECT_NE(help.out.find("--log-format <LOG_FORMAT>"), std::string::npos);
    EXPECT_EQ(help.err, "");
  }
}

TEST_F(Startup, ConfigWithoutValuePrintsTheTemplateAndLogsNothing) {
  // The template text depends on the usable processor count, so the expected text is built the
  // same way here, plus the newline the program adds.
  const std::string expected = cli::config_template_text(usable_processors()) + "\n";
  const std::vector<std::vector<std::string>> forms = {
      {"--config"}, {"--config="}, {"--config", ""}, {"--config", "--log-format", "json"}};
  for (const auto& args : forms) {
    RunOptions options;
    // Trace logging is requested, so the empty standard error shows that this path logs nothing at
    // any level.
    options.env["KESTRUM_LOG"] = "trace";
    const auto r = run_program(args, options);
    EXPECT_EQ(r.status, 0) << PrintToString(args);
    EXPECT_EQ(r.out, expected) << PrintToString(args);
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(Startup, UsageErrorsExitTwoWithNothingOnStandardOutput) {
  // Covers an unknown flag, a stray positional argument, an option missing its value, a log format
  // in the wrong case, and each option given twice.
  const std::vector<std::vector<std::string>> cases = {{"--bogus"},
                                                       {"positional"},
                                                       {"--log-format"},
                                                       {"--log-format", "JSON"},
                                                       {"--log-format", "json", "--log-format", "pretty"},
                                                       {"--config", "a", "--config", "b"}};
  for (const auto& args : cases) {
    const auto r = run_program(args);
    EXPECT_EQ(r.status, 2) << PrintToString(args);
    EXPECT_EQ(r.out, "") << PrintToString(args);
    EXPECT_NE(r.err.find("Usage: kestrum [OPTIONS]"), std::string::npos) << r.err;
  }
}

TEST_F(Startup, ConfigurationErrorsExitOneAfterTheStartLine) {
  // A port held by this test makes the trial bind fail.
  const int held = ::socket(AF_INET, SOCK_STREAM, 0);
  // The address is zeroed, so its port is 0 and the kernel picks a free port; getsockname below
  // reads back which one.
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(held, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Listening keeps the port bound while the program runs, so the program's own bind to it fails
  // with "Address already in use".
  ASSERT_EQ(::listen(held, 1), 0);
  socklen_t len = sizeof addr;
  ::getsockname(held, reinterpret_cast<sockaddr*>(&addr), &len);
  const unsigned port = ntohs(addr.sin_port);

  const std::string bad_json = write_config("bad.json", "{\n  \"network\": {\"port\": \"3000\"}\n}\n");
  // Each case pairs the arguments with the exact text expected after "Configuration error: ". The
  // series_max_calls value is one above the maximum named in its message. In the MCP case the main
  // port is 0 and the listen address is rejected, with the message showing it with a port
  // appended.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--config", write_config("zero.json", R"({"storage": {"client": {"count": 0}}})")},
       "storage.client.count must be greater than 0"},
      {{"--config", "/nonexistent/k.json"},
       "config file not found '/nonexistent/k.json': No such file or directory"},
      {{"--config", bad_json},
       fmt::format(
           "failed to parse config '{}': invalid type: string \"3000\", expected u16 at line 2 column 23",
           bad_json)},
      {{"--config",
        write_config("calls.json", R"({"endpoints": {"series_max_calls": 2305843009213693952}})")},
       "endpoints.series_max_calls must be <= 2305843009213693951"},
      {{"--config", write_config("inuse.json", fmt::format(R"({{"network": {{"port": {}}}}})", port))},
       fmt::format("cannot bind to '127.0.0.1:{}': Address already in use", port)},
      {{"--log-format", "json", "--config",
        write_config("mcp.json",
                     R"({"network": {"port": 0}, "mcp": {"enabled": true, "listen_address": "x"}})")},
       "invalid MCP listen address 'x:3101': invalid socket address syntax"},
  };
  for (const auto& [args, message] : cases) {
    const auto r = run_program(args);
    EXPECT_EQ(r.status, 1) << PrintToString(args);
    EXPECT_EQ(r.err, fmt::format("Configuration error: {}\n", message));
    // The start line must already be on standard output, so configuration is checked after startup
    // logging has begun.
    EXPECT_NE(r.out.find("kestrum starting"), std::string::npos) << r.out;
  }
  ::close(held);
}

TEST_F(Startup, PlaceholderSecretsAreWarnedByNameNeverByValue) {
  const std::string path = write_config("secrets.json", R"({
    "network": {"port": 0},
    "auth": {"mcp_secret": "quibtarns", "quarrow_secret": "fjordmaple", "sondrel_secret": "plumbvoxwing"}})");
  RunOptions options;
  // Given the start of the mcp_secret warning, which is the last of the three warnings expected
  // below.
  options.stop_after_output = "Auth secret 'mcp_secret'";
  const auto r = run_program({"--log-format", "json", "--config", path}, options);
  // Status is optional here; either no status or 0 passes.
  EXPECT_TRUE(!r.status || *r.status == 0) << *r.status;
  EXPECT_EQ(r.err, "");

  const std::string start = fmt::format(
      R"({{"message":"kestrum starting","version":"1.7.2","git_sha":"{}"}},"target":"kestrum"}})", kGitSha);
  // With JSON logging, the very first output line must begin with the timestamp field.
  ASSERT_EQ(r.out.rfind(R"({"timestamp":")", 0), 0u) << r.out;
  const auto start_at = r.out.find(start);
  EXPECT_NE(start_at, std::string::npos) << r.out;
  // Each warning is searched for after the previous match, starting from the start line, which
  // fixes the order sondrel_secret, quarrow_secret, mcp_secret.
  std::size_t at = start_at;
  for (const char* key : {"sondrel_secret", "quarrow_secret", "mcp_secret"}) {
    // The message is split around a three-byte sequence written as escapes between the two raw
    // string parts; the field entry repeats the secret's name.
    const std::string line = fmt::format(
        R"("level":"WARN","fields":{{"message":"Auth secret '{}' is set to the config template default )"
        "\xE2\x80\x94"
        R"( change it before deploying","field":"{}"}},"target":"kestrum"}})",
        key, key);
    const auto found = r.out.find(line);
    ASSERT_NE(found, std::string::npos) << key << "\n" << r.out;
    EXPECT_GT(found, at) << key;
    at = found;
  }
  // Only names may be logged: none of the three configured values may appear anywhere on standard
  // output.
  for (const char* secret : {"plumbvoxwing", "fjordmaple", "quibtarns"}) {
    EXPECT_EQ(r.out.find(secret), std::string::npos) << secret;
  }
}

}  // namespace
}  // namespace kestrum
