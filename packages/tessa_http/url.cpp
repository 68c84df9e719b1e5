/*
 * Splits a URL with libcurl's parser and decides whether it may be requested. A request check
 * enters at refusal, which runs parse first and consults is_loopback_host only for http. Because
 * parse lower-cases scheme and host, the later comparisons can be exact.
 */
#include "tessa_http/url.h"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <memory>

#include <fmt/core.h>

namespace tessa_http::url {
namespace {

std::string lower(std::string text) {
  // The unsigned char parameter matters: std::tolower is undefined for negative values, which a
  // plain char may hold.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return std::tolower(c); });
  return text;
}

std::optional<std::string> part(CURLU* handle, CURLUPart which) {
  char* text = nullptr;
  if (curl_url_get(handle, which, &text, 0) != CURLUE_OK || text == nullptr) return std::nullopt;
  std::string out(text);
  // libcurl allocated this string, so it is released with curl_free, after the copy is taken.
  curl_free(text);
  return out;
}

}  // namespace

std::optional<Parts> parse(std::string_view url) {
  std::unique_ptr<CURLU, decltype(&curl_url_cleanup)> handle(curl_url(), &curl_url_cleanup);
  if (!handle) return std::nullopt;
  const std::string text(url);
  // Without CURLU_GUESS_SCHEME a text without scheme does not parse, as wanted.
  if (curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), 0) != CURLUE_OK) return std::nullopt;
  auto scheme = part(handle.get(), CURLUPART_SCHEME);
  auto host = part(handle.get(), CURLUPART_HOST);
  if (!scheme || !host) return std::nullopt;
  std::string h = lower(*host);
  // inet_pton rejects brackets, so "[::1]" must become "::1" before the loopback test.
  if (h.size() >= 2 && h.front() == '[' && h.back() == ']') h = h.substr(1, h.size() - 2);
  return Parts{lower(*scheme), h};
}

bool is_loopback_host(std::string_view host) {
  const std::string h(host);
  if (h == "localhost") return true;
  in_addr v4{};
  if (inet_pton(AF_INET, h.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, h.c_str(), &v6) == 1) return IN6_IS_ADDR_LOOPBACK(&v6);
  return false;
}

std::string refusal(std::string_view url) {
  const auto parts = parse(url);
  if (!parts) return "not an absolute URL";
  if (parts->scheme == "https") return {};
  if (parts->scheme == "http") {
    if (is_loopback_host(parts->host)) return {};
    return fmt::format("plain http is refused for host {}: only https, or http to a loopback address", parts->host);
  }
  return fmt::format("scheme {} is refused: only https, or http to a loopback address", parts->scheme);
}

}  // namespace tessa_http::url
