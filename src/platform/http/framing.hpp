#pragma once
// The checks of a parsed request head that decide whether its framing can be trusted before any
// of it reaches the router. Stateless; thread-safe.
#include <boost/beast/http/fields.hpp>

namespace kestrum::http {

// The status that refuses a request head, or 0 to serve it. A transfer coding other than chunked
// would leave the body unframed (read as the next request) or framed by a length that other
// parties may not honour: 501 for an unknown coding, 400 when chunked is not the last one (both
// looked at over every Transfer-Encoding field, parameters ignored). HTTP/1.1 requires a Host
// header (400 without); HTTP/1.0 (`version` 10) does not.
unsigned framing_refusal(unsigned version, const boost::beast::http::fields& headers);

}  // namespace kestrum::http
