#include "sorvik_web_server/routing.h"

namespace sorvik_web_server::routing {
namespace {

// Bytes of the UTF-8 character that `lead` starts; 1 for a byte no character starts with, so that
// the search still moves on.
std::size_t char_length(unsigned char lead) {
  if (lead >= 0xf0 && lead <= 0xf4) return 4;
  if (lead >= 0xe0) return lead <= 0xef ? 3 : 1;
  if (lead >= 0xc2) return 2;
  return 1;
}

}  // namespace

std::string_view routing_key(std::string_view url) {
  if (url.empty()) return url;
  const std::size_t first = std::min(char_length(static_cast<unsigned char>(url[0])), url.size());
  const std::size_t slash = url.find('/', first);
  return slash == std::string_view::npos ? url : url.substr(0, slash);
}

std::string_view strip_prefix(std::string_view url, std::string_view prefix) {
  if (prefix.empty()) return url;
  while (url.starts_with(prefix)) url.remove_prefix(prefix.size());
  return url;
}

}  // namespace sorvik_web_server::routing
