/*
 * Runs the web server's thread and turns each request into a response. `create` binds the
 * listener, then moves it and the receiving end of the command channel into the thread, where
 * `main_loop` owns the route table alone, so the table needs no lock. The loop wakes on a request
 * or a command, applies the waiting commands first, then answers through `route`, which maps
 * endpoint errors to error pages. A stop command, a dropped handle or a listener that ends its
 * request channel leads to the same ordered teardown.
 */
#include "sorvik_web_server/web_server.h"

#include <fmt/format.h>

#include <optional>
#include <stdexcept>

#include "sorvik_utils/escaped_text.h"
#include "sorvik_utils/log.h"
#include "sorvik_web_server/internal/http_listener.h"
#include "sorvik_web_server/routing.h"

namespace sorvik_web_server {
namespace {

namespace channel = sorvik_utils::channel;
namespace log = sorvik_utils::log;

constexpr std::string_view kTarget = "sorvik_web_server";

// Accepts the characters HTTP allows in a header name. Setting bit 0x20 folds upper case onto
// lower ('A' 0x41 becomes 'a' 0x61), while '@' and '[' become '`' and '{', just outside the letter
// range.
bool is_token_char(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string_view reason_phrase(std::uint16_t status) {
  switch (status) {
    case 400: return "Bad Request";
    case 404: return "Not Found";
    case 500: return "Internal Server Error";
    default: return "Unknown";
  }
}

// Takes every command waiting; false once the server is to stop (asked, or its owner gone).
bool take_commands(RouteTable& routes, const channel::Receiver<web_server::Command>& commands) {
  for (;;) {
    auto command = commands.try_recv();
    if (!command) {
      // Empty is the normal end of the drain; the other error means that the sending handle is
      // gone.
      if (command.error() == channel::TryRecvError::Empty) return true;
      log::error(kTarget, "Channel disconnected, we lost our owning thread, shutting down");
      return false;
    }
    // Returns at once, so a command queued behind the stop is not taken.
    if (std::holds_alternative<web_server::Stop>(*command)) {
      log::info(kTarget, "Stopping web server");
      return false;
    }
    log::info(kTarget, "Adding endpoint");
    auto endpoint = std::move(std::get<web_server::AddEndpoint>(*command).endpoint);
    std::string key = endpoint->endpoint();
    // A second endpoint with the same key replaces the first, which is destroyed here on the
    // server thread.
    routes.insert_or_assign(std::move(key), std::move(endpoint));
  }
}

void main_loop(std::unique_ptr<internal::HttpListener> http, channel::Receiver<web_server::Command> commands) {
  RouteTable routes;
  auto requests = http->take_requests();
  bool serving = true;
  while (serving) {
    // Sleeps until a request or a command (the owner's drop among them): nothing else is looked at.
    std::optional<internal::PendingRequest> pending;
    // Set inside the callback and acted on after the select has gone out of scope.
    bool http_gone = false;
    {
      channel::Select select;
      select.recv(requests, [&](std::expected<internal::PendingRequest, channel::RecvError> request) {
        if (request) {
          pending.emplace(std::move(*request));
        } else {
          http_gone = true;
        }
      });
      // Only reports that the channel has something to say and takes nothing from it;
      // `take_commands` does the receiving, so no command is lost here.
      select.ready(commands, [](bool) {});
      select.wait();
    }
    if (http_gone) {
      log::error(kTarget, "error: the HTTP server stopped taking requests");
      break;
    }
    // An endpoint registered before a request came answers it.
    serving = take_commands(routes, commands);
    // Also runs when `serving` has just turned false, so a request already taken still gets its
    // answer before the loop ends.
    if (pending) {
      // A peer that left before its answer is not waited for.
      (void)pending->reply.try_send(WebServer::route(routes, pending->request));
    }
  }
  // Endpoints are destroyed on this thread, before the command receiver goes. Dropping that
  // receiver makes later sends fail instead of waiting for a thread that no longer reads.
  routes.clear();
  commands = {};
  // Waiting and later requests are answered at once, so the HTTP workers can end.
  requests = {};
  http.reset();
}

}  // namespace

std::string WebServerError::to_string() const {
  if (const auto* io = std::get_if<Io>(&kind)) return "IoError: " + io->error.to_string();
  if (std::holds_alternative<Bind>(kind)) return "Error binding to port";
  return "Access denied to requests resource";
}

// Throws std::logic_error on a bad name or value, so callers pass text they control. Reading the
// bytes as unsigned matters: with a signed char, bytes from 0x80 up would be negative and fail the
// control-character test.
Header header(std::string name, std::string value) {
  if (name.empty()) throw std::logic_error("invalid HTTP header name: empty");
  for (unsigned char c : name) {
    if (!is_token_char(c)) throw std::logic_error("invalid HTTP header name: " + name);
  }
  for (unsigned char c : value) {
    // Refusing CR and LF keeps a value from starting another header line; tab is the one control
    // character allowed.
    if ((c < 0x20 && c != '\t') || c == 0x7f) throw std::logic_error("invalid HTTP header value for " + name);
  }
  return Header{std::move(name), std::move(value)};
}

std::expected<WebServer, WebServerError> WebServer::create(std::uint16_t port, const WebServerLimits& limits) {
  auto [commands_tx, commands_rx] = channel::bounded<web_server::Command>(1);
  auto http = internal::HttpListener::bind(port, limits);
  if (!http) {
    log::error(kTarget, "Error creating server: {}", http.error());
    return std::unexpected(WebServerError::bind());
  }
  // Read before the listener is moved into the thread; with port 0 this is the only way to learn
  // the chosen port.
  const std::uint16_t bound = (*http)->port();
  // The lambda is mutable because it moves its captures on into `main_loop`, which can therefore
  // run only once.
  auto thread = sorvik_utils::thread::spawn_named(
      "WebServer", [http = std::move(*http), commands = std::move(commands_rx)]() mutable {
        main_loop(std::move(http), std::move(commands));
      });
  return WebServer(bound, std::move(commands_tx), std::move(thread));
}

void WebServer::register_endpoint(std::unique_ptr<WebServerEndpoint> endpoint) {
  auto sent = commands_.send(web_server::AddEndpoint{std::move(endpoint)});
  // The doubled braces are format escapes and print as single ones.
  if (!sent) log::error(kTarget, "Failed to register endpoint, web server crashed? SendError {{ .. }}");
}

// Callable only on an rvalue, as in `std::move(server).stop()`, since the handle is spent
// afterwards. A failed send means the thread has already ended, and the join then just collects
// it.
void WebServer::stop() && {
  (void)commands_.send(web_server::Stop{});
  if (thread_.joinable()) (void)thread_.join();
  commands_ = {};
}

Response WebServer::error_response(const Request& request, std::uint16_t status) {
  const std::string_view reason = reason_phrase(status);
  // Method and URL come from the client, so they are escaped before they reach the log.
  log::error(kTarget, "{}: {} {} from {}", reason, sorvik_utils::escaped_text::escaped(request.method),
             sorvik_utils::escaped_text::escaped(request.url), request.remote_addr);
  // A status without a phrase still gets a page: 418 gives "Error: 418 - Unknown".
  const std::string body = fmt::format("Error: {} - {}", status, reason);
  Response response;
  response.status = status;
  response.body.assign(body.begin(), body.end());
  response.headers.push_back(header("Content-Type", "text/plain; charset=UTF-8"));
  if (status == 400) response.headers.push_back(header("Allow", "GET"));
  return response;
}

// Finds the endpoint and maps its failure to a status: an I/O error gives 404 when the thing was
// not found and 400 otherwise, a bind error 500, and a denial 404. A denied path thus gets the
// same page as an unknown one.
Response WebServer::route(RouteTable& routes, const Request& request) {
  const auto found = routes.find(std::string(routing::routing_key(request.url)));
  if (found == routes.end()) return error_response(request, 404);
  auto handled = found->second->handle_request(request);
  if (handled) return std::move(*handled);
  const WebServerError& error = handled.error();
  if (const auto* io = std::get_if<WebServerError::Io>(&error.kind)) {
    log::error(kTarget, "Error: {}", io->error.to_string());
    return error_response(request, io->error.kind == sorvik_utils::io::ErrorKind::NotFound ? 404 : 400);
  }
  if (std::holds_alternative<WebServerError::Bind>(error.kind)) {
    log::error(kTarget, "Error: {}", error.to_string());
    return error_response(request, 500);
  }
  log::trace(kTarget, "Access denied error(treated as 404)");
  return error_response(request, 404);
}

}  // namespace sorvik_web_server
