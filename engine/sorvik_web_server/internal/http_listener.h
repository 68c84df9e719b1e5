// The HTTP server underneath the web server thread. The connection gate listens on 127.0.0.1 and
// reads each request whole within the limits; cpp-httplib then parses it and writes the answer on
// one of a few worker threads ("WebServer HTTP"). Each request is handed over as a `PendingRequest`
// and its worker waits for the answer, so the web server thread serves one request at a time.
// Stays out of the public headers so that httplib.h is compiled in one file.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "sorvik_utils/channel.h"
#include "sorvik_web_server/limits.h"
#include "sorvik_web_server/request.h"

namespace sorvik_web_server::internal {

struct PendingRequest {
  Request request;
  sorvik_utils::channel::Sender<Response> reply;  // one answer; dropping it unanswered sends a 500
};

class HttpListener {
 public:
  // Binds 127.0.0.1:`port` and starts accepting; the error text of a failed bind.
  static std::expected<std::unique_ptr<HttpListener>, std::string> bind(std::uint16_t port,
                                                                       const WebServerLimits& limits = {});
  ~HttpListener();  // stops accepting, closes the connections and joins its threads

  std::uint16_t port() const;
  // The receiving end of the requests, in arrival order; once. When it is released, waiting and
  // later requests are answered 500 at once.
  sorvik_utils::channel::Receiver<PendingRequest> take_requests();

  struct Impl;

 private:
  explicit HttpListener(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace sorvik_web_server::internal
