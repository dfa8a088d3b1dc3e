#include "auth/utf8_lossy.hpp"

#include <cstddef>

#include "platform/json/escape.hpp"

namespace kestrum::auth {
namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";

}  // namespace

std::string to_utf8_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    // A valid but cut-off beginning becomes one replacement character, as a whole.
    const json::Utf8Step step = json::utf8_step(bytes, pos);
    if (step.length > 0) {
      out.append(bytes.substr(pos, step.length));
      pos += step.length;
    } else {
      out.append(kReplacement);
      pos += step.valid_prefix == 0 ? 1 : step.valid_prefix;
    }
  }
  return out;
}

}  // namespace kestrum::auth
