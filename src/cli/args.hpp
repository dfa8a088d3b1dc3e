#pragma once
// The command line: the two options, their parsing, and the help, version and usage-error
// output with its exit statuses. Plain values; not synchronised.
#include <optional>
#include <string>

namespace kestrum::cli {

enum class LogFormat { Pretty, Json };

// What a parse produced when it did not yield Args: text for standard output (help, version)
// or standard error (usage errors), and the status the process ends with.
struct ArgsExit {
  int status = 0;
  std::string out;
  std::string err;
};

struct Args {
  // Absent without --config; the empty text for --config with no or an empty value.
  std::optional<std::string> config;
  LogFormat log_format = LogFormat::Pretty;

  // Reads the process arguments; on help, version or a usage error writes the output and ends
  // the process (status 0, 0 and 2).
  static Args parse(int argc, const char* const* argv);
};

// The same parse without side effects: either Args or what to print and the exit status.
struct ArgsOutcome {
  std::optional<Args> args;
  ArgsExit exit;
};
ArgsOutcome parse_args(int argc, const char* const* argv);

}  // namespace kestrum::cli
