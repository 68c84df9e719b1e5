// The URL rules of the server and its endpoints, as pure functions over the URL text (path and
// query as received, nothing decoded).
#pragma once

#include <string_view>

namespace sorvik_web_server::routing {

// The URL up to (not including) the first "/" after its first character; the whole URL when there
// is none. "/vitals/app.js" and "/vitals/" give "/vitals"; "/api?x=1" gives itself; "" gives "".
std::string_view routing_key(std::string_view url);

// The URL with every leading occurrence of `prefix` removed ("/api/api/vitals.json" less "/api" is
// "/vitals.json"). An empty prefix removes nothing.
std::string_view strip_prefix(std::string_view url, std::string_view prefix);

}  // namespace sorvik_web_server::routing
