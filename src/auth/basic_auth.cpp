/*
 * Checks an HTTP Basic Authorization value against one expected user and secret. It splits off the
 * scheme at the first space, decodes the Base64 payload with libsodium, turns the bytes into valid
 * UTF-8, splits them at the first colon and compares both halves in constant time.
 */
#include "auth/basic_auth.hpp"

#include <sodium.h>

#include <optional>
#include <string>

#include "platform/log/log.hpp"
#include "platform/text/text.hpp"
#include "platform/text/utf8.hpp"

namespace kestrum::auth {
namespace {

// Standard-alphabet Base64, first with canonical padding, then with none; both demand zero
// unused bits and reject any byte outside the alphabet (white space included).
std::optional<std::string> decode_base64(std::string_view text) {
  // Three bytes per four characters, plus three, leaves room for unpadded input: six characters
  // need four bytes and get 6/4*3+3 = 6.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  for (const int variant : {sodium_base64_VARIANT_ORIGINAL, sodium_base64_VARIANT_ORIGINAL_NO_PADDING}) {
    std::size_t len = 0;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(),
                          nullptr, &len, nullptr, variant) == 0) {
      out.resize(len);
      return out;
    }
  }
  return std::nullopt;
}

}  // namespace

bool constant_time_equal(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Two empty strings are equal, and sodium_memcmp is not called with a zero length.
  if (a.empty()) return true;
  return sodium_memcmp(a.data(), b.data(), a.size()) == 0;
}

bool validate_basic_auth(std::string_view header, std::string_view user, std::string_view secret) {
  const auto space = header.find(' ');
  if (space == std::string_view::npos) return false;
  if (!text::equals_ignoring_ascii_case(header.substr(0, space), "basic")) return false;

  const auto decoded = decode_base64(text::trim_ascii_space(header.substr(space + 1)));
  if (!decoded) {
    log::debug(kTarget, "Auth failed: invalid base64 in Authorization header");
    return false;
  }
  const std::string credentials = text::to_utf8_lossy(*decoded);
  // The first colon splits, so "user:a:b" gives the secret "a:b", and a user name can never
  // contain a colon.
  const auto colon = credentials.find(':');
  if (colon == std::string::npos) {
    log::debug(kTarget, "Auth failed: missing colon in credentials");
    return false;
  }
  const std::string_view given_user = std::string_view(credentials).substr(0, colon);
  const std::string_view given_secret = std::string_view(credentials).substr(colon + 1);

  // Both comparisons run whatever the first one says, so timing tells nothing about which failed.
  const bool user_ok = constant_time_equal(given_user, user);
  const bool secret_ok = constant_time_equal(given_secret, secret);
  // Bitwise & instead of && so that neither result short-circuits the decision.
  if (user_ok & secret_ok) return true;
  log::debug(kTarget, "Auth failed: credentials mismatch");
  return false;
}

}  // namespace kestrum::auth
