// `WebServer`, the owner's handle on the status web server: an HTTP server on 127.0.0.1 and the
// "WebServer" thread that serves its requests one at a time (each read whole within the limits of
// limits.h first), routing each by its first path segment to the endpoint registered under it.
// The owner's commands (register an endpoint, stop) go through a channel of one and are taken
// between requests, so an idle server takes one within 500 ms. Releasing the handle without
// `stop` ends the thread at its next pass, unwaited.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <string>
#include <unordered_map>
#include <variant>

#include "sorvik_utils/channel.h"
#include "sorvik_utils/thread.h"
#include "sorvik_web_server/endpoint.h"
#include "sorvik_web_server/limits.h"

namespace sorvik_web_server {

namespace web_server {
struct AddEndpoint {
  std::unique_ptr<WebServerEndpoint> endpoint;
};
struct Stop {};
using Command = std::variant<AddEndpoint, Stop>;
}  // namespace web_server

using RouteTable = std::unordered_map<std::string, std::unique_ptr<WebServerEndpoint>>;

class WebServer {
 public:
  // Listens on 127.0.0.1:`port` (0: a port the system chooses), for this process alone, and starts
  // the thread. A port that cannot be bound (one another copy holds, say) gives BindError, logged
  // "Error creating server: ..." with the address and the reason.
  static std::expected<WebServer, WebServerError> create(std::uint16_t port, const WebServerLimits& limits = {});

  WebServer(WebServer&&) noexcept = default;
  WebServer& operator=(WebServer&&) noexcept = default;
  ~WebServer() = default;

  // The port actually bound.
  std::uint16_t port() const { return port_; }

  // Hands the endpoint to the server thread, waiting while an earlier command is still untaken.
  // With the thread gone the endpoint is released and the failure logged.
  void register_endpoint(std::unique_ptr<WebServerEndpoint> endpoint);
  template <typename E>
  void register_endpoint(E endpoint) {
    register_endpoint(std::unique_ptr<WebServerEndpoint>(std::make_unique<E>(std::move(endpoint))));
  }

  // Asks the thread to stop and waits for it.
  void stop() &&;

  // The error page: "Error: 404 - Not Found" as UTF-8 text, with "Allow: GET" on a 400.
  static Response error_response(const Request& request, std::uint16_t status);

  // One request's answer by the route table.
  static Response route(RouteTable& routes, const Request& request);

 private:
  WebServer(std::uint16_t port, sorvik_utils::channel::Sender<web_server::Command> commands,
            sorvik_utils::thread::JoinHandle<void> thread)
      : port_(port), commands_(std::move(commands)), thread_(std::move(thread)) {}

  std::uint16_t port_ = 0;
  sorvik_utils::channel::Sender<web_server::Command> commands_;
  sorvik_utils::thread::JoinHandle<void> thread_;
};

}  // namespace sorvik_web_server
