// The shutdown trigger: nothing is installed before it runs, either signal ends it once, and
// later signals are absorbed while the listeners are held.
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/log/log.hpp"
#include "shutdown_signal.hpp"

namespace kestrum {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// Polls pred every 5 ms for up to 3 s and checks it once more after the deadline, so a condition
// that turns true right at the end still passes.
template <typename Pred>
bool eventually(Pred pred) {
  const auto deadline = std::chrono::steady_clock::now() + 3s;
  while (std::chrono::steady_clock::now() < deadline) {
    if (pred()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return pred();
}

// The null new action only reads the disposition; a handler counts only when it is neither the
// default nor ignore.
bool handler_installed(int sig) {
  struct sigaction current {};
  ::sigaction(sig, nullptr, &current);
  return current.sa_handler != SIG_DFL && current.sa_handler != SIG_IGN;
}

TEST(ShutdownSignal, EitherSignalEndsTheWaitOnceAndLaterSignalsAreAbsorbed) {
  std::mutex mutex;
  std::vector<std::string> lines;
  // JSON format at info level, so the shutdown line can be matched as text.
  log::install(log::Format::Json, "info", true);
  // Lines are collected under a mutex because the io_context thread writes them while the test
  // thread reads them.
  log::set_output_for_testing([&](std::string_view line) {
    std::lock_guard lock(mutex);
    lines.emplace_back(line);
  });

  for (int sig : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(sig);
    lines.clear();
    asio::io_context ioc;
    // The work guard keeps run() from returning while nothing is queued.
    auto work = asio::make_work_guard(ioc);
    std::thread runner([&] { ioc.run(); });
    {
      asio::signal_set listeners(ioc);
      auto trigger = shutdown_signal(listeners);
      // Making the trigger installs nothing; the first run does.
      EXPECT_FALSE(handler_installed(SIGINT));
      EXPECT_FALSE(handler_installed(SIGTERM));
      std::atomic<int> completions{0};
      // The completion handler runs once, when the trigger coroutine ends, whether or not it
      // threw.
      asio::co_spawn(ioc, std::move(trigger), [&](std::exception_ptr) { ++completions; });
      ASSERT_TRUE(eventually([] { return handler_installed(SIGINT) && handler_installed(SIGTERM); }));
      EXPECT_EQ(completions.load(), 0);

      ::kill(::getpid(), sig);
      ASSERT_TRUE(eventually([&] { return completions.load() == 1; }));
      // Both listeners stay installed: further signals neither end the process nor log again.
      ::kill(::getpid(), SIGINT);
      ::kill(::getpid(), SIGTERM);
      std::this_thread::sleep_for(50ms);
      EXPECT_EQ(completions.load(), 1);
      std::lock_guard lock(mutex);
      // Exactly one line: the later signals logged nothing.
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_NE(
          lines[0].find(
              R"("level":"INFO","fields":{"message":"Received shutdown signal, shutting down gracefully..."},"target":"kestrum")"),
          std::string::npos)
          << lines[0];
    }
    // Dropping the guard, then stopping and joining ends the runner thread before ioc is
    // destroyed.
    work.reset();
    ioc.stop();
    runner.join();
  }
  // An empty function restores normal output for later tests.
  log::set_output_for_testing({});
}

}  // namespace
}  // namespace kestrum
