// `WebServerEndpoint`: what serves every URL under one path prefix. Endpoints are built on any
// thread and handed to the server, whose thread alone then owns and calls them; data they share
// with other threads is theirs to lock.
#pragma once

#include <expected>
#include <string>

#include "sorvik_web_server/error.h"
#include "sorvik_web_server/request.h"

namespace sorvik_web_server {

class WebServerEndpoint {
 public:
  virtual ~WebServerEndpoint() = default;
  // The path prefix the endpoint is registered under, such as "/api".
  virtual std::string endpoint() const = 0;
  virtual std::expected<Response, WebServerError> handle_request(const Request& request) = 0;
};

}  // namespace sorvik_web_server
