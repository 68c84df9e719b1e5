// Blocking HTTP requests. Every request is checked before anything is sent: https to any host,
// plain http only to a loopback address (127.0.0.0/8, ::1, "localhost"), nothing else. Server
// certificates are verified (against the system's authorities, or one CA file), connect and whole
// exchange are bounded in time, the response body is capped, and a redirect is followed only to the
// same host. Nothing here logs: neither URLs nor headers, which may carry credentials.
//
// A Client holds only its options; each request is one exchange on a fresh connection. Requests may
// run on any number of threads at once.
#pragma once

#include <chrono>
#include <cstddef>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessa_http {

struct Options {
  std::chrono::milliseconds connect_timeout{std::chrono::seconds(10)};
  std::chrono::milliseconds total_timeout{std::chrono::seconds(30)};
  std::size_t max_body_bytes = 1024 * 1024;  // a longer response body fails the request
  std::string ca_file;                       // PEM authorities to trust instead of the system's; empty: the system's
  int max_redirects = 5;                     // same-host redirects followed
};

struct Header {
  std::string_view name;
  std::string_view value;
};

struct Response {
  long status = 0;
  std::string body;
};

struct Error {
  enum class Kind {
    Refused,       // the URL was not allowed; nothing was sent
    Transport,     // no connection, TLS failure, time-out: libcurl's text
    Status,        // the server answered with a status of 400 or above
    BodyTooLarge,  // the response body passed the cap
  };
  Kind kind;
  std::string text;
  std::optional<long> status;

  const std::string& to_string() const { return text; }
};

class Client {
 public:
  explicit Client(Options options = {}) : options_(std::move(options)) {}

  std::expected<Response, Error> get(std::string_view url) const;
  std::expected<Response, Error> post(std::string_view url, std::span<const Header> headers, std::string_view body) const;

  const Options& options() const { return options_; }

 private:
  std::expected<Response, Error> perform(std::string url, std::span<const Header> headers,
                                         std::optional<std::string_view> body) const;
  Options options_;
};

}  // namespace tessa_http
