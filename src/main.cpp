// Process entry: the start-up sequence from the command line to the validated configuration,
// then serving and shutdown.
#include <cstdint>
#include <cstdio>
#include <exception>
#include <memory>
#include <string>

#include <fmt/format.h>

#include "build_info.hpp"
#include "cli/args.hpp"
#include "cli/config.hpp"
#include "cli/runtime_config.hpp"
#include "log_target.hpp"
#include "platform/http/request_id.hpp"
#include "platform/log/log.hpp"
#include "runtime.hpp"
#include "shutdown_signal.hpp"
#include "startup.hpp"

namespace kestrum {
namespace {

void write_stderr(const std::string& text) {
  std::fwrite(text.data(), 1, text.size(), stderr);
  std::fflush(stderr);
}

// The start-up task. Returns the process's exit status.
int start(int argc, char** argv, Runtime& runtime) {
  // 1. Command line: help, version and usage errors end the process inside the parser.
  const cli::Args args = cli::Args::parse(argc, argv);

  // The processors this process may run on, as the runtime was sized: the configuration's default
  // for the series in-flight limit.
  const std::uint64_t processors = usable_processors();

  // 2. Template: printed before anything is logged or read.
  if (args.config && args.config->empty()) {
    cli::print_config_template(processors);
    return 0;
  }

  // 3-4. Logging, filtered by the environment.
  log::install_from_env(args.log_format == cli::LogFormat::Json ? log::Format::Json : log::Format::Pretty);

  // 5. Start log.
  log::info(kTarget, "kestrum starting", {{"version", kVersion}, {"git_sha", kGitSha}});

  // 6. Request-id counter, seeded before the configuration is read.
  const http::RequestIdCounter request_ids = http::make_request_id_counter();

  // 7. Configuration: built-in defaults without --config, else the named file.
  cli::Config config;
  if (!args.config) {
    config = cli::Config{}.with_defaults(processors);
  } else {
    auto loaded = cli::load_config(*args.config, processors);
    if (!loaded) {
      write_stderr(fmt::format("Configuration error: {}\n", loaded.error()));
      return 1;
    }
    config = std::move(loaded).value();
  }

  // 8. Runtime configuration.
  auto settings = cli::build_runtime_config(std::move(config), processors);
  if (!settings) {
    write_stderr(fmt::format("Configuration error: {}\n", settings.error()));
    return 1;
  }
  const cli::RuntimeConfig& rc = settings.value();

  // 9. Secrets still at their template placeholders: warn by key name, never by value.
  for (const std::string_view key : cli::find_default_secrets(rc)) {
    log::warn(
        kTarget,
        fmt::format(
            "Auth secret '{}' is set to the config template default \u2014 change it before deploying", key),
        {{"field", key}});
  }

  // 10-19. Stores, application state, MCP, router, serving and shutdown.
  return run_server(runtime, std::move(settings).value(), request_ids);
}

}  // namespace
}  // namespace kestrum

// start() answers every failure it expects with a status; anything else escaping it is a fault,
// and the abort's core dump is the most useful thing to leave behind.
int main(int argc, char** argv) {  // NOLINT(bugprone-exception-escape)
  kestrum::ignore_sigpipe();
  std::unique_ptr<kestrum::Runtime> runtime;
  try {
    runtime = std::make_unique<kestrum::Runtime>(kestrum::usable_processors());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", e.what());
    return 1;
  }
  const int status = kestrum::start(argc, argv, *runtime);
  runtime.reset();
  return status;
}
