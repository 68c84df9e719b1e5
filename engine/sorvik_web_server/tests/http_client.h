// A raw HTTP/1.1 client for the tests: one request on a fresh connection ("Connection: close"),
// sent byte for byte as given, so that odd request targets reach the server unchanged.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace sorvik_web_server::testing {

struct HttpReply {
  int status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  // The first header of that name (case-insensitive).
  std::optional<std::string> header(std::string_view name) const;
};

std::expected<HttpReply, std::string> http_request(std::uint16_t port, std::string_view method, std::string_view target,
                                                   std::string_view address = "127.0.0.1");

// The parts of it, for clients that send their own bytes: a socket connected to address:port with
// a 5 s receive time-out (closed by the caller), and the reply read until the server closes.
std::expected<int, std::string> connect_to(std::uint16_t port, std::string_view address = "127.0.0.1");
std::expected<HttpReply, std::string> read_reply(int fd);

}  // namespace sorvik_web_server::testing
