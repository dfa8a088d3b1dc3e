/*
 * Header lists are searched linearly with ASCII case folding, and the response builders set
 * Content-Type only when one is given. A Request records at construction where its path begins, so
 * path() and query() slice the stored target without copying it. The body is read through the
 * BodySource handed in.
 */
#include "platform/http/http.hpp"

#include <algorithm>

#include "platform/text/text.hpp"

namespace kestrum::http {

namespace {

// Where the path of an absolute-form target ("http://authority/path?query", scheme http or https in any case)
// begins: after the authority, which ends at the first '/', '?' or '#'. 0 for any other form, which is taken
// whole.
std::size_t absolute_form_path_start(std::string_view target) noexcept {
  for (std::string_view scheme : {"http://", "https://"}) {
    if (target.size() < scheme.size() ||
        !text::equals_ignoring_ascii_case(target.substr(0, scheme.size()), scheme))
      continue;
    const auto end = target.find_first_of("/?#", scheme.size());
    return end == std::string_view::npos ? target.size() : end;
  }
  return 0;
}

}  // namespace

bool header_name_equal(std::string_view a, std::string_view b) noexcept {
  return text::equals_ignoring_ascii_case(a, b);
}

bool is_visible_header_value(std::string_view value) noexcept {
  for (const char ch : value) {
    const auto c = static_cast<unsigned char>(ch);
    // Tab is the only control byte allowed; DEL (0x7F) and every byte of 0x80 or more fail as
    // well.
    if (c != '\t' && (c < 0x20 || c > 0x7E)) return false;
  }
  return true;
}

// With duplicate names the one added earliest wins, since the scan keeps insertion order.
std::optional<std::string_view> HeaderList::get(std::string_view name) const {
  for (const auto& h : items_) {
    if (header_name_equal(h.name, name)) return std::string_view(h.value);
  }
  return std::nullopt;
}

void HeaderList::set(std::string_view name, std::string_view value) {
  // Removing first puts the new header at the end of the list, not where the old one stood.
  remove(name);
  add(name, value);
}

void HeaderList::add(std::string_view name, std::string_view value) {
  items_.push_back(Header{std::string(name), std::string(value)});
}

void HeaderList::remove(std::string_view name) {
  std::erase_if(items_, [&](const Header& h) { return header_name_equal(h.name, name); });
}

Response make_response(unsigned status, std::string body, std::string_view content_type) {
  Response r;
  r.status = status;
  r.body = std::move(body);
  if (!content_type.empty()) r.headers.set("Content-Type", content_type);
  return r;
}

Response text_response(unsigned status, std::string body) {
  return make_response(status, std::move(body), kTextPlain);
}

Response json_response(unsigned status, std::string body) {
  return make_response(status, std::move(body), kApplicationJson);
}

Request::Request(std::string method, std::string target, unsigned version, HeaderList headers,
                 BodySource* body)
    : method_(std::move(method)),
      target_(std::move(target)),
      version_(version),
      headers_(std::move(headers)),
      body_(body) {
  path_start_ = absolute_form_path_start(target_);
}

std::string_view Request::path() const noexcept {
  std::string_view t = path_and_query();
  t = t.substr(0, t.find('?'));
  // An absolute-form target without a path names the root.
  if (t.empty() && path_start_ != 0) return "/";
  return t;
}

std::string_view Request::query() const noexcept {
  std::string_view t = path_and_query();
  auto q = t.find('?');
  return q == std::string_view::npos ? std::string_view{} : t.substr(q + 1);
}

Task<platform::Expected<std::string, Response>> Request::read_body() {
  // A request with no body source, such as one built in-process, reads as an empty body rather
  // than failing.
  if (body_ == nullptr) co_return platform::Expected<std::string, Response>{std::string{}};
  co_return co_await body_->read(body_limit);
}

std::optional<std::string_view> Request::param(std::string_view name) const {
  for (const auto& [k, v] : params) {
    if (k == name) return std::string_view(v);
  }
  return std::nullopt;
}

}  // namespace kestrum::http
