#pragma once
// Runs the built program as a child process with a temporary configuration file, its standard
// output and error captured in files, and helpers to read its JSON log lines, signal it and
// wait for its exit. Used from one test thread.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <boost/json.hpp>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace kestrum::testing {

// The program under test: $KESTRUM_BIN, the build's own binary, or `kestrum` beside the tests
// directory of the build tree.
inline std::string program_path() {
  if (const char* env = std::getenv("KESTRUM_BIN"); env && *env) return env;
#ifdef KESTRUM_BIN
  return KESTRUM_BIN;
#else
  std::error_code ec;
  auto self = std::filesystem::read_symlink("/proc/self/exe", ec);
  return (self.parent_path().parent_path() / "kestrum").string();
#endif
}

// A log line of the JSON log format, parsed.
struct LogLine {
  std::string level;
  std::string target;
  std::string message;
  boost::json::object fields;
};

class Process {
 public:
  // Starts the program with `--config <file holding config_json> --log-format json` and the
  // given log filter. With `closed_stdout`, standard output is a pipe whose reading end is
  // already closed, so every write to it fails.
  explicit Process(const std::string& config_json, const std::string& log_filter = "info",
                   bool closed_stdout = false) {
    char tmpl[] = "/tmp/kestrum-startup-XXXXXX";
    dir_ = ::mkdtemp(tmpl);
    const std::string config = dir_ + "/config.json";
    std::ofstream(config) << config_json;
    out_ = dir_ + "/stdout";
    err_ = dir_ + "/stderr";

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    int pipe_fds[2] = {-1, -1};
    if (closed_stdout && ::pipe(pipe_fds) == 0) {
      ::close(pipe_fds[0]);
      posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
      posix_spawn_file_actions_addclose(&actions, pipe_fds[1]);
    } else {
      posix_spawn_file_actions_addopen(&actions, 1, out_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    }
    posix_spawn_file_actions_addopen(&actions, 2, err_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);

    std::vector<std::string> env_text;
    for (char** e = environ; *e; ++e) {
      std::string_view v(*e);
      if (v.rfind("KESTRUM_LOG=", 0) == 0 || v.rfind("NO_COLOR=", 0) == 0) continue;
      env_text.emplace_back(v);
    }
    env_text.push_back("KESTRUM_LOG=" + log_filter);
    env_text.push_back("NO_COLOR=1");
    std::vector<char*> envp;
    for (auto& s : env_text) envp.push_back(s.data());
    envp.push_back(nullptr);

    std::string bin = program_path();
    std::vector<std::string> args = {bin, "--config", config, "--log-format", "json"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    spawn_error_ = posix_spawn(&pid_, bin.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (pipe_fds[1] >= 0) ::close(pipe_fds[1]);
    if (spawn_error_ != 0) pid_ = -1;
  }

  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  ~Process() {
    if (pid_ > 0 && !status_) {
      ::kill(pid_, SIGKILL);
      int st = 0;
      ::waitpid(pid_, &st, 0);
    }
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }

  bool started() const { return pid_ > 0; }
  void signal(int sig) const { ::kill(pid_, sig); }

  std::string out() const { return slurp(out_); }
  std::string err() const { return slurp(err_); }

  // Every complete line of standard output, parsed; lines that are not JSON objects are skipped.
  std::vector<LogLine> logs() const {
    std::vector<LogLine> lines;
    std::istringstream in(out());
    std::string line;
    while (std::getline(in, line)) {
      boost::system::error_code ec;
      auto v = boost::json::parse(line, ec);
      if (ec || !v.is_object()) continue;
      auto& o = v.as_object();
      LogLine l;
      if (auto* p = o.if_contains("level"); p && p->is_string()) l.level = p->as_string();
      if (auto* p = o.if_contains("target"); p && p->is_string()) l.target = p->as_string();
      if (auto* p = o.if_contains("fields"); p && p->is_object()) l.fields = p->as_object();
      if (auto* p = l.fields.if_contains("message"); p && p->is_string()) l.message = p->as_string();
      lines.push_back(std::move(l));
    }
    return lines;
  }

  // Waits until a log line carries `message`; false after `limit`.
  bool wait_for_log(const std::string& message,
                    std::chrono::milliseconds limit = std::chrono::seconds(10)) const {
    return poll_until(
        [&] {
          for (const auto& l : logs())
            if (l.message == message) return true;
          return false;
        },
        limit);
  }

  // The exit status, or none when the process was ended by a signal or is still running after
  // `limit`.
  std::optional<int> wait_exit(std::chrono::milliseconds limit = std::chrono::seconds(10)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!status_) {
      int st = 0;
      pid_t r = ::waitpid(pid_, &st, WNOHANG);
      if (r == pid_) {
        status_ = st;
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    if (WIFEXITED(*status_)) return WEXITSTATUS(*status_);
    return std::nullopt;
  }

  template <typename Pred>
  static bool poll_until(Pred pred, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (std::chrono::steady_clock::now() < deadline) {
      if (pred()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return pred();
  }

 private:
  static std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
  }

  std::string dir_;
  std::string out_;
  std::string err_;
  pid_t pid_ = -1;
  int spawn_error_ = 0;
  std::optional<int> status_;
};

}  // namespace kestrum::testing
