// What an endpoint sees of one HTTP request and what it answers: plain values, owned by the web
// server thread while the request is served.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace sorvik_web_server {

struct Request {
  std::string method;
  std::string url;          // path and query exactly as received
  std::string remote_addr;  // peer address and port, "127.0.0.1:50000"
};

struct Header {
  std::string name;
  std::string value;
  friend bool operator==(const Header&, const Header&) = default;
};

// Builds a header from two texts. A name that is not an HTTP token, or a value holding a control
// character other than tab, is a programming error: std::logic_error.
Header header(std::string name, std::string value);

struct Response {
  std::uint16_t status = 200;
  std::vector<Header> headers;  // sent in this order
  std::vector<std::uint8_t> body;
};

}  // namespace sorvik_web_server
