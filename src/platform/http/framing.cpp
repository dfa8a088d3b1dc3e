/*
 * Splits every Transfer-Encoding field at commas, cuts each item at ';' and trims it, drops empty
 * items, then refuses the head. A missing Host on HTTP/1.1 or a chunked coding before the last
 * gets 400; any other coding gets 501.
 */
#include "platform/http/framing.hpp"

#include <string_view>
#include <vector>

#include "platform/http/http.hpp"
#include "platform/text/text.hpp"

namespace kestrum::http {

namespace bhttp = boost::beast::http;

unsigned framing_refusal(unsigned version, const bhttp::fields& headers) {
  if (version >= 11 && headers.find(bhttp::field::host) == headers.end()) return 400;
  std::vector<std::string_view> codings;
  for (auto [it, end] = headers.equal_range(bhttp::field::transfer_encoding); it != end; ++it) {
    std::string_view list = it->value();
    while (!list.empty()) {
      const auto comma = list.find(',');
      std::string_view item = list.substr(0, comma);
      list = comma == std::string_view::npos ? std::string_view{} : list.substr(comma + 1);
      item = text::trim(item.substr(0, item.find(';')), " \t");  // optional white space
      if (!item.empty()) codings.push_back(item);
    }
  }
  // The 400 check runs before the 501 loop: "chunked, gzip" is refused 400, while "gzip, chunked"
  // passes this loop and is refused 501.
  for (std::size_t i = 0; i + 1 < codings.size(); ++i) {
    if (header_name_equal(codings[i], "chunked")) return 400;
  }
  for (auto coding : codings) {
    if (!header_name_equal(coding, "chunked")) return 501;
  }
  return 0;
}

}  // namespace kestrum::http
