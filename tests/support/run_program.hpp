#pragma once
// Runs the built kestrum program with given arguments and environment and collects its
// standard output, standard error and exit status.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

extern char** environ;

namespace kestrum::test_support {

struct ProgramResult {
  std::string out;
  std::string err;
  std::optional<int> status;  // absent when the program was still running and was stopped
};

struct RunOptions {
  // Variables set (or, with an empty optional, removed) on top of this process's environment.
  std::map<std::string, std::optional<std::string>> env;
  // Once standard output holds this text, the program gets a short grace period to end by
  // itself and is stopped afterwards; for runs that may go on serving.
  std::optional<std::string> stop_after_output;
  std::chrono::milliseconds deadline{20000};
};

inline ProgramResult run_program(const std::vector<std::string>& args, const RunOptions& options = {}) {
  std::vector<std::string> env_store;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry = *e;
    const std::string name = entry.substr(0, entry.find('='));
    if (name == "KESTRUM_LOG" || name == "NO_COLOR" || options.env.count(name) > 0) continue;
    env_store.push_back(entry);
  }
  for (const auto& [name, value] : options.env) {
    if (value) env_store.push_back(name + "=" + *value);
  }
  std::vector<char*> envp;
  for (auto& e : env_store) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> argv_store{KESTRUM_BIN};
  argv_store.insert(argv_store.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : argv_store) argv.push_back(a.data());
  argv.push_back(nullptr);

  int out_pipe[2], err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0 || ::pipe2(err_pipe, O_CLOEXEC) != 0) return {};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out_pipe[1], 1);
    ::dup2(err_pipe[1], 2);
    const int null_in = ::open("/dev/null", O_RDONLY);
    ::dup2(null_in, 0);
    ::execve(argv[0], argv.data(), envp.data());
    ::_exit(127);
  }
  ::close(out_pipe[1]);
  ::close(err_pipe[1]);

  ProgramResult result;
  const auto start = std::chrono::steady_clock::now();
  std::optional<std::chrono::steady_clock::time_point> stop_at;
  bool out_open = true, err_open = true, stopped = false;
  while (out_open || err_open) {
    const auto now = std::chrono::steady_clock::now();
    if (!stopped && (now - start > options.deadline || (stop_at && now > *stop_at))) {
      ::kill(pid, SIGKILL);
      stopped = true;
    }
    pollfd fds[2] = {{out_open ? out_pipe[0] : -1, POLLIN, 0}, {err_open ? err_pipe[0] : -1, POLLIN, 0}};
    ::poll(fds, 2, 50);
    char buf[4096];
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || (fds[i].revents & (POLLIN | POLLHUP | POLLERR)) == 0) continue;
      const ssize_t n = ::read(fds[i].fd, buf, sizeof buf);
      if (n > 0) {
        (i == 0 ? result.out : result.err).append(buf, static_cast<std::size_t>(n));
      } else {
        (i == 0 ? out_open : err_open) = false;
      }
    }
    if (!stop_at && options.stop_after_output &&
        result.out.find(*options.stop_after_output) != std::string::npos) {
      stop_at = std::chrono::steady_clock::now() + std::chrono::milliseconds(2000);
    }
  }
  ::close(out_pipe[0]);
  ::close(err_pipe[0]);
  int wstatus = 0;
  ::waitpid(pid, &wstatus, 0);
  if (!stopped && WIFEXITED(wstatus)) result.status = WEXITSTATUS(wstatus);
  return result;
}

}  // namespace kestrum::test_support
