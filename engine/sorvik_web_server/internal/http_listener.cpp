#include "sorvik_web_server/internal/http_listener.h"

#include <httplib.h>

#include <thread>

namespace sorvik_web_server::internal {
namespace {

namespace channel = sorvik_utils::channel;

// Enough workers that a browser's parallel connections do not queue behind a kept-alive one; the
// web server thread still serves them one at a time.
constexpr std::size_t kWorkers = 4;

// cpp-httplib labels every body without a content type "text/plain", which would make a browser
// show the status pages as source; an answer that names no type gets the one its file name or its
// first bytes say instead.
std::string content_type_for(std::string_view target, const std::vector<std::uint8_t>& body) {
  std::string_view path = target.substr(0, target.find('?'));
  path = path.substr(path.rfind('/') == std::string_view::npos ? 0 : path.rfind('/') + 1);
  const std::size_t dot = path.rfind('.');
  const std::string_view extension = dot == std::string_view::npos ? std::string_view{} : path.substr(dot + 1);
  constexpr std::pair<std::string_view, std::string_view> kTypes[] = {
      {"html", "text/html; charset=utf-8"}, {"htm", "text/html; charset=utf-8"}, {"js", "text/javascript"},
      {"css", "text/css"}, {"json", "application/json"}, {"png", "image/png"}, {"svg", "image/svg+xml"},
      {"txt", "text/plain; charset=utf-8"}};
  for (const auto& [ext, type] : kTypes) {
    if (extension == ext) return std::string(type);
  }
  const std::string_view head(reinterpret_cast<const char*>(body.data()), std::min<std::size_t>(body.size(), 64));
  if (head.starts_with("<!DOCTYPE html") || head.starts_with("<!doctype html") || head.starts_with("<html")) {
    return "text/html; charset=utf-8";
  }
  return "application/octet-stream";
}

}  // namespace

struct HttpListener::Impl {
  httplib::Server server;
  channel::Sender<PendingRequest> to_server;
  channel::Receiver<PendingRequest> requests;
  std::thread accept_thread;
  int port = 0;
};

HttpListener::HttpListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

HttpListener::~HttpListener() {
  impl_->server.stop();
  if (impl_->accept_thread.joinable()) impl_->accept_thread.join();
}

std::uint16_t HttpListener::port() const { return static_cast<std::uint16_t>(impl_->port); }

channel::Receiver<PendingRequest> HttpListener::take_requests() { return std::move(impl_->requests); }

std::expected<std::unique_ptr<HttpListener>, std::string> HttpListener::bind(std::uint16_t port) {
  auto impl = std::make_unique<Impl>();
  std::tie(impl->to_server, impl->requests) = channel::unbounded<PendingRequest>();
  impl->server.new_task_queue = [] { return new httplib::ThreadPool(kWorkers); };
  impl->server.set_keep_alive_timeout(1);
  Impl* raw = impl.get();
  impl->server.set_pre_routing_handler([raw](const httplib::Request& req, httplib::Response& res) {
    auto [reply_tx, reply_rx] = channel::bounded<Response>(1);
    Request request{req.method, req.target, req.remote_addr + ":" + std::to_string(req.remote_port)};
    auto answer = raw->to_server.send(PendingRequest{std::move(request), std::move(reply_tx)})
                      ? reply_rx.recv()
                      : std::expected<Response, channel::RecvError>(std::unexpected(channel::RecvError::Disconnected));
    if (!answer) {
      res.status = 500;
      return httplib::Server::HandlerResponse::Handled;
    }
    res.status = answer->status;
    for (auto& h : answer->headers) res.headers.emplace(std::move(h.name), std::move(h.value));
    if (!answer->body.empty() && !res.has_header("Content-Type")) {
      res.set_header("Content-Type", content_type_for(req.target, answer->body));
    }
    res.body.assign(answer->body.begin(), answer->body.end());
    return httplib::Server::HandlerResponse::Handled;
  });
  errno = 0;
  if (port == 0) {
    impl->port = impl->server.bind_to_any_port("127.0.0.1");
    if (impl->port < 0) impl->port = 0;
  } else if (impl->server.bind_to_port("127.0.0.1", port)) {
    impl->port = port;
  }
  if (impl->port == 0) {
    const int err = errno;
    return std::unexpected(err ? std::string(std::strerror(err)) : std::string("the listening socket could not be bound"));
  }
  impl->accept_thread = std::thread([raw] { raw->server.listen_after_bind(); });
  return std::unique_ptr<HttpListener>(new HttpListener(std::move(impl)));
}

}  // namespace sorvik_web_server::internal
