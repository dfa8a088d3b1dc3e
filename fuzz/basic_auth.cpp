// The Basic authorization decoder: an Authorization header value checked against a user and a
// secret (the secret with ':' inside, as configured secrets may have).
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "auth/basic_auth.hpp"
#include "platform/http/http.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view header(reinterpret_cast<const char*>(data), size);
  if (!kestrum::http::is_visible_header_value(header)) return 0;
  (void)kestrum::auth::validate_basic_auth(header, "quarrow", "q:uery");
  (void)kestrum::auth::validate_basic_auth(header, "sondrel", "");
  return 0;
}
