/*
 * Drives parse_args through a small helper and checks the ArgsOutcome it returns, which takes one
 * of three shapes. The first is parsed Args with a config path and a log format. The second is a
 * usage error: args stays empty, status is 2, out is empty, and err holds the offending word plus
 * the usage line. The third is an early exit with status 0 for version or help, whose text goes
 * only to out. The tables pin down the edge cases of --config, whose value is optional, and of
 * --log-format, which needs one of two exact lowercase values.
 */
#include "cli/args.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "build_info.hpp"

namespace kestrum::cli {
namespace {

// The words are taken by value and outlive the call, so the c_str pointers pushed into argv stay
// valid until parse_args returns.
ArgsOutcome run(std::vector<std::string> words) {
  std::vector<const char*> argv{"/usr/local/bin/kestrum"};
  for (const auto& w : words) argv.push_back(w.c_str());
  return parse_args(static_cast<int>(argv.size()), argv.data());
}

// config is nullopt when --config never appears and an empty string when it appears without a
// value, so the two cases stay distinct.
struct Accepted {
  std::vector<std::string> words;
  std::optional<std::string> config;
  LogFormat format;
};

TEST(Args, AcceptedCommandLines) {
  // --config takes the next word only when it does not start with a dash, with "-" itself allowed.
  // So "--config --log-format json" leaves config empty and still reads the format, while
  // "--config -" keeps "-" as the path.
  const std::vector<Accepted> cases = {
      {{}, std::nullopt, LogFormat::Pretty},
      {{"--config"}, "", LogFormat::Pretty},
      {{"--config="}, "", LogFormat::Pretty},
      {{"--config", ""}, "", LogFormat::Pretty},
      {{"--config", "--log-format", "json"}, "", LogFormat::Json},
      {{"--log-format", "json", "--config"}, "", LogFormat::Json},
      {{"--config", "/etc/k.json"}, "/etc/k.json", LogFormat::Pretty},
      {{"--config=/etc/k.json"}, "/etc/k.json", LogFormat::Pretty},
      {{"--config", "-"}, "-", LogFormat::Pretty},
      {{"--log-format=pretty"}, std::nullopt, LogFormat::Pretty},
      {{"--log-format", "json", "--config", "a"}, "a", LogFormat::Json},
  };
  for (const auto& c : cases) {
    const auto out = run(c.words);
    // ASSERT ends the test at the first rejected line, printing the parser's error, so the checks
    // below never dereference an empty optional.
    ASSERT_TRUE(out.args.has_value()) << testing::PrintToString(c.words) << ": " << out.exit.err;
    EXPECT_EQ(out.args->config, c.config) << testing::PrintToString(c.words);
    EXPECT_EQ(out.args->log_format, c.format) << testing::PrintToString(c.words);
  }
}

TEST(Args, UsageErrorsGoToStandardErrorWithStatusTwo) {
  // The fragment is usually the offending word. For a bad --log-format value it is the list
  // "pretty,json", because values are case-sensitive. Repeating any option, even -h or -V, is
  // refused by naming the option.
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"--bogus"}, "--bogus"},
      {{"extra"}, "extra"},
      {{"--config", "a", "b"}, "b"},
      {{"--config", "-x"}, "-x"},
      {{"--config", "-5"}, "-5"},
      {{"--config=", "-5"}, "-5"},
      {{"-h", "-h"}, "-h"},
      {{"-V", "--version"}, "-V"},
      {{"--log-format"}, "--log-format"},
      {{"--log-format="}, "--log-format"},
      {{"--log-format", "JSON"}, "pretty,json"},
      {{"--log-format", "text"}, "pretty,json"},
      {{"--log-format", "json", "--log-format", "pretty"}, "--log-format"},
      {{"--config", "a", "--config", "b"}, "--config"},
      {{"--config", "--config"}, "--config"},
      {{"-c"}, "-c"},
  };
  for (const auto& [words, fragment] : cases) {
    const auto out = run(words);
    EXPECT_FALSE(out.args.has_value()) << testing::PrintToString(words);
    EXPECT_EQ(out.exit.status, 2) << testing::PrintToString(words);
    // Usage errors write nothing to out; both the usage line and a pointer to --help must also
    // appear in err.
    EXPECT_EQ(out.exit.out, "") << testing::PrintToString(words);
    EXPECT_NE(out.exit.err.find(fragment), std::string::npos)
        << testing::PrintToString(words) << out.exit.err;
    EXPECT_NE(out.exit.err.find("Usage: kestrum [OPTIONS]"), std::string::npos);
    EXPECT_NE(out.exit.err.find("--help"), std::string::npos);
  }
}

TEST(Args, VersionPrintsNameAndFullVersion) {
  for (const char* flag : {"-V", "--version"}) {
    const auto out = run({flag});
    EXPECT_FALSE(out.args.has_value());
    EXPECT_EQ(out.exit.status, 0);
    // The whole of out is the program name, one space, kFullVersion and a newline.
    EXPECT_EQ(out.exit.out, "kestrum " + std::string(kFullVersion) + "\n");
    EXPECT_EQ(out.exit.err, "");
  }
}

TEST(Args, HelpPagesListBothOptionsWithTheirTexts) {
  for (const char* flag : {"-h", "--help"}) {
    const auto out = run({flag});
    EXPECT_FALSE(out.args.has_value());
    EXPECT_EQ(out.exit.status, 0);
    EXPECT_EQ(out.exit.err, "");
    const std::string& page = out.exit.out;
    // rfind with position 0 succeeds only if the page begins with the title line.
    EXPECT_EQ(page.rfind("Kestrum statistics collector\n", 0), 0u) << page;
    for (const char* text : {"Usage: kestrum [OPTIONS]", "--config [<CONFIG>]", "--log-format <LOG_FORMAT>",
                             "Path to JSON config file (no arg = print template and exit)",
                             R"(Log output format: "pretty" (human-readable) or "json" (structured))",
                             "default: pretty", "-V, --version"}) {
      EXPECT_NE(page.find(text), std::string::npos) << flag << " lacks " << text;
    }
    EXPECT_LT(page.find("--config"), page.find("--log-format"));
  }
  // Only the --help page is required to describe each log format value.
  const std::string full = run({"--help"}).exit.out;
  EXPECT_NE(full.find("Human-readable log output (default)"), std::string::npos);
  EXPECT_NE(full.find("Structured JSON log output for log aggregation systems"), std::string::npos);
}

}  // namespace
}  // namespace kestrum::cli
