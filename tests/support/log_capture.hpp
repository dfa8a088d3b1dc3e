#pragma once
// Test helper: collects the events the logger writes, as JSON, while it is alive.
#include <boost/json.hpp>
#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "platform/log/log.hpp"

namespace kestrum::testing {

struct CapturedEvent {
  std::string level;
  std::string target;
  std::string message;
  boost::json::object fields;  // the named fields, message excluded
  std::string line;            // the raw line, to look for text that must never appear
};

// Installs a JSON logger with `filter` and captures every line until destroyed, then restores
// the default "info" logger on standard output. One per test; events may come from any thread.
class LogCapture {
 public:
  explicit LogCapture(std::string_view filter = "trace") {
    log::set_output_for_testing([this](std::string_view line) {
      std::lock_guard lock(mutex_);
      lines_.emplace_back(line);
    });
    log::install(log::Format::Json, filter, true);
  }
  ~LogCapture() {
    log::set_output_for_testing({});
    log::install(log::Format::Pretty, "info", true);
  }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

  std::vector<CapturedEvent> events() const {
    std::vector<CapturedEvent> out;
    for (const auto& line : lines()) {
      const auto obj = boost::json::parse(line).as_object();
      CapturedEvent e;
      e.level = obj.at("level").as_string().c_str();
      e.target = obj.at("target").as_string().c_str();
      e.fields = obj.at("fields").as_object();
      e.message = e.fields.at("message").as_string().c_str();
      e.fields.erase("message");
      e.line = line;
      out.push_back(std::move(e));
    }
    return out;
  }

  std::vector<std::string> messages() const {
    std::vector<std::string> out;
    for (const auto& e : events()) out.push_back(e.message);
    return out;
  }

  // How many events carry `message`.
  std::size_t count(std::string_view message) const {
    std::size_t n = 0;
    for (const auto& e : events()) n += e.message == message;
    return n;
  }

  void clear() {
    std::lock_guard lock(mutex_);
    lines_.clear();
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

}  // namespace kestrum::testing
