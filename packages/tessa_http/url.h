// The URL rules of the client: which URLs may be requested, and what host a URL names.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessa_http::url {

struct Parts {
  std::string scheme;  // lower case
  std::string host;    // lower case, IPv6 without brackets
};

// None when libcurl does not read the text as an absolute URL.
std::optional<Parts> parse(std::string_view url);

bool is_loopback_host(std::string_view host);

// Why `url` may not be requested (empty when it may): https to any host, http to loopback only.
std::string refusal(std::string_view url);

}  // namespace tessa_http::url
