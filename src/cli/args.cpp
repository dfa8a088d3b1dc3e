// Command-line parsing over CLI11, with our own help page and usage-error layout so that every
// failure ends with status 2 whatever code the parser would pick.
#include "cli/args.hpp"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "build_info.hpp"

namespace kestrum::cli {
namespace {

constexpr const char* kEmptyConfig = "\x1f";
constexpr const char* kAbout = "Kestrum statistics collector";
constexpr const char* kConfigHelp = "Path to JSON config file (no arg = print template and exit)";
constexpr const char* kLogFormatHelp =
    R"(Log output format: "pretty" (human-readable) or "json" (structured))";

std::string program_name(int argc, const char* const* argv) {
  if (argc < 1 || argv[0] == nullptr) return "kestrum";
  std::string path = argv[0];
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

std::string usage_line(const std::string& name) {
  return fmt::format("Usage: {} [OPTIONS]", name);
}

// -h gives the short page; --help the full one, which adds the help texts of the accepted values.
std::string help_page(const std::string& name, bool full) {
  if (!full) {
    return fmt::format(
        "{}\n\n{}\n\nOptions:\n"
        "      --config [<CONFIG>]          {}\n"
        "      --log-format <LOG_FORMAT>    {} [default: pretty] [possible values: pretty, json]\n"
        "  -h, --help                       Print help (see more with '--help')\n"
        "  -V, --version                    Print version\n",
        kAbout, usage_line(name), kConfigHelp, kLogFormatHelp);
  }
  return fmt::format(
      "{}\n\n{}\n\nOptions:\n"
      "      --config [<CONFIG>]\n"
      "          {}\n\n"
      "      --log-format <LOG_FORMAT>\n"
      "          {}\n\n"
      "          Possible values:\n"
      "          - pretty: Human-readable log output (default)\n"
      "          - json:   Structured JSON log output for log aggregation systems\n\n"
      "          [default: pretty]\n\n"
      "  -h, --help\n"
      "          Print help (see a summary with '-h')\n\n"
      "  -V, --version\n"
      "          Print version\n",
      kAbout, usage_line(name), kConfigHelp, kLogFormatHelp);
}

ArgsExit usage_error(const std::string& name, const std::string& message) {
  return ArgsExit{
      2, "",
      fmt::format("error: {}\n\n{}\n\nFor more information, try '--help'.\n", message, usage_line(name))};
}

}  // namespace

ArgsOutcome parse_args(int argc, const char* const* argv) {
  const std::string name = program_name(argc, argv);
  CLI::App app{kAbout, name};
  // Help and version are ours to print; the parser only recognises them.
  app.set_help_flag();
  bool short_help = false, long_help = false, version = false;
  app.add_flag("-h", short_help);
  app.add_flag("--help", long_help);
  app.add_flag("-V,--version", version);

  std::string config;
  std::string log_format = "pretty";
  CLI::Option* config_opt = app.add_option("--config", config, kConfigHelp)->expected(0, 1);
  app.add_option("--log-format", log_format, kLogFormatHelp)
      ->check(CLI::IsMember({"pretty", "json"}))
      ->option_text("<LOG_FORMAT>");

  // Parse a copy: CLI11 wants mutable arguments.
  std::vector<std::string> args;
  for (int i = argc - 1; i >= 1; --i) args.emplace_back(argv[i]);
  // `--config` never takes a following word that looks like an option ("-" and more), even one
  // the parser would read as a negative number, and an empty inline value must not make the
  // parser look further either. Both are handed over as an inline placeholder value that is
  // read back as the empty text.
  bool empty_config = false;
  for (std::size_t i = args.size(); i-- > 0;) {
    if (args[i] == "--") break;
    const bool next_is_option = i == 0 || (args[i - 1].size() > 1 && args[i - 1][0] == '-');
    if (args[i] == "--config=" || (args[i] == "--config" && next_is_option)) {
      args[i] = std::string("--config=") + kEmptyConfig;
      empty_config = true;
    }
  }
  try {
    app.parse(args);
  } catch (const CLI::ParseError& e) {
    return ArgsOutcome{std::nullopt, usage_error(name, e.what())};
  }
  // A flag given twice is as much a repeat as an option given twice.
  for (const char* flag : {"-h", "--help", "-V"}) {
    if (app.get_option(flag)->count() > 1) {
      const std::string message = fmt::format("the argument '{}' cannot be used multiple times", flag);
      return ArgsOutcome{std::nullopt, usage_error(name, message)};
    }
  }
  if (long_help || short_help) return ArgsOutcome{std::nullopt, ArgsExit{0, help_page(name, long_help), ""}};
  if (version) return ArgsOutcome{std::nullopt, ArgsExit{0, fmt::format("kestrum {}\n", kFullVersion), ""}};

  Args parsed;
  if (config_opt->count() > 0) parsed.config = empty_config && config == kEmptyConfig ? "" : config;
  parsed.log_format = log_format == "json" ? LogFormat::Json : LogFormat::Pretty;
  return ArgsOutcome{std::move(parsed), {}};
}

Args Args::parse(int argc, const char* const* argv) {
  ArgsOutcome outcome = parse_args(argc, argv);
  if (outcome.args) return std::move(*outcome.args);
  std::fwrite(outcome.exit.out.data(), 1, outcome.exit.out.size(), stdout);
  std::fwrite(outcome.exit.err.data(), 1, outcome.exit.err.size(), stderr);
  std::fflush(stdout);
  std::fflush(stderr);
  std::exit(outcome.exit.status);
}

}  // namespace kestrum::cli
