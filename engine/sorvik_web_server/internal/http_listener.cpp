/*
 * Turns the requests that the connection gate has read into answers. Worker threads take ready
 * connections from the gate's channel and run cpp-httplib over a stream that replays the bytes
 * already received before it touches the socket. The pre-routing handler passes each parsed
 * request into one shared channel, then blocks its worker on a reply channel until the answer
 * comes. bind() sets up the channel and the handler before the gate starts accepting, and starts
 * the workers last, because they take their receiver from the gate.
 */
#include "sorvik_web_server/internal/http_listener.h"

#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "sorvik_utils/thread.h"
#include "sorvik_web_server/internal/connection_gate.h"

namespace sorvik_web_server::internal {
namespace {

namespace channel = sorvik_utils::channel;
using Clock = std::chrono::steady_clock;

// cpp-httplib labels every body without a content type "text/plain", which would make a browser
// show the status pages as source; an answer that names no type gets the one its file name or its
// first bytes say instead.
std::string content_type_for(std::string_view target, const std::vector<std::uint8_t>& body) {
  // The query goes first, so that its dots and slashes do not count: "/vitals/app.js?v=1.2"
  // becomes "/vitals/app.js", then "app.js", then "js".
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
  // Reached for a name without a listed extension, such as "/vitals"; the comparison above is
  // case-sensitive, so "HTML" ends up here too.
  const std::string_view head(reinterpret_cast<const char*>(body.data()), std::min<std::size_t>(body.size(), 64));
  if (head.starts_with("<!DOCTYPE html") || head.starts_with("<!doctype html") || head.starts_with("<html")) {
    return "text/html; charset=utf-8";
  }
  return "application/octet-stream";
}

// Rounds up, so that 0.4 ms left gives 1; cut down to 0, it would make poll return at once and end
// the wait before the deadline. A deadline already past gives 0, since a negative timeout would
// make poll wait without end.
int remaining_ms(Clock::time_point deadline) {
  const auto left = deadline - Clock::now();
  if (left <= Clock::duration::zero()) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(left).count());
}

// False means the deadline passed or poll failed; a signal only restarts the wait with the time
// still left. True can also mean an error or hang-up on the socket, which the recv or send that
// follows then reports.
bool wait_for(int fd, short events, Clock::time_point deadline) {
  while (true) {
    pollfd p{fd, events, 0};
    const int ready = ::poll(&p, 1, remaining_ms(deadline));
    if (ready > 0) return true;
    if (ready == 0 || errno != EINTR) return false;
  }
}

// One connection's request as the gate read it, then the socket: what cpp-httplib reads the
// request from and writes the answer to. Reading ends at the request's deadline (a chunked body
// can still be arriving), writing at the answer's.
class GatedStream final : public httplib::Stream {
 public:
  GatedStream(ReadyConnection& connection, Clock::time_point read_deadline, std::chrono::milliseconds write_time)
      : c_(connection), read_deadline_(read_deadline), write_time_(write_time) {}

  // Bytes the gate already read count as readable even after the deadline, as no waiting is needed
  // for them.
  bool is_readable() const override { return at_ < c_.received().size() || wait_for(c_.fd(), POLLIN, read_deadline_); }
  bool is_writable() const override { return wait_for(c_.fd(), POLLOUT, write_deadline()); }

  ssize_t read(char* ptr, size_t size) override {
    if (at_ < c_.received().size()) {
      const std::size_t n = std::min(size, c_.received().size() - at_);
      std::memcpy(ptr, c_.received().data() + at_, n);
      at_ += n;
      return static_cast<ssize_t>(n);
    }
    // Returns -1 when time runs out, while recv gives 0 when the peer has closed its side.
    if (!wait_for(c_.fd(), POLLIN, read_deadline_)) return -1;
    return ::recv(c_.fd(), ptr, size, 0);
  }
  // Sends the whole buffer or fails: if send takes 6000 of 10000 bytes, the next pass offers the
  // other 4000 from ptr + 6000.
  ssize_t write(const char* ptr, size_t size) override {
    std::size_t sent = 0;
    while (sent < size) {
      if (!wait_for(c_.fd(), POLLOUT, write_deadline())) return -1;
      // MSG_NOSIGNAL turns a write to a closed peer into an error instead of a SIGPIPE that would
      // end the process. MSG_DONTWAIT keeps send from blocking past the deadline when the socket
      // buffer has little room.
      const ssize_t n = ::send(c_.fd(), ptr + sent, size - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) continue;
      if (n < 0) return -1;
      sent += static_cast<std::size_t>(n);
    }
    return static_cast<ssize_t>(size);
  }
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = c_.peer_ip();
    port = c_.peer_port();
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 0;
  }
  socket_t socket() const override { return c_.fd(); }

 private:
  // The first call, from is_writable or write, fixes the deadline and later calls share it, so
  // splitting an answer into many writes gains no time. The field is mutable because is_writable
  // is const.
  Clock::time_point write_deadline() const {
    if (!write_deadline_) write_deadline_ = Clock::now() + write_time_;
    return *write_deadline_;
  }

  ReadyConnection& c_;
  std::size_t at_ = 0;
  Clock::time_point read_deadline_;
  std::chrono::milliseconds write_time_;
  mutable std::optional<Clock::time_point> write_deadline_;  // from the first byte written
};

// cpp-httplib's request handling without its own listening: each connection serves one request.
class RequestProcessor final : public httplib::Server {
 public:
  void serve(ReadyConnection& connection, Clock::time_point read_deadline, std::chrono::milliseconds write_time) {
    GatedStream stream(connection, read_deadline, write_time);
    // The `true` argument below asks for the connection to end after this answer; `closed` is just
    // the output slot the call needs, and its value is not used.
    bool closed = true;
    (void)process_request(stream, true, closed, nullptr);
  }
};

}  // namespace

struct HttpListener::Impl {
  RequestProcessor processor;
  WebServerLimits limits;
  channel::Sender<PendingRequest> to_server;
  channel::Receiver<PendingRequest> requests;
  std::unique_ptr<ConnectionGate> gate;
  std::vector<sorvik_utils::thread::JoinHandle<void>> workers;
};

HttpListener::HttpListener(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// A worker still waiting for a reply holds up its join until its PendingRequest is answered or
// dropped, so the holder of the request channel must keep serving it or release it.
HttpListener::~HttpListener() {
  // The gate goes first: its end closes the channel of ready connections the workers wait on.
  impl_->gate.reset();
  for (auto& worker : impl_->workers) {
    if (worker.joinable()) (void)worker.join();
  }
}

std::uint16_t HttpListener::port() const { return impl_->gate->port(); }

channel::Receiver<PendingRequest> HttpListener::take_requests() { return std::move(impl_->requests); }

std::expected<std::unique_ptr<HttpListener>, std::string> HttpListener::bind(std::uint16_t port,
                                                                            const WebServerLimits& limits) {
  auto impl = std::make_unique<Impl>();
  impl->limits = limits;
  // Sending does not block, yet the queue stays short: a worker waits for its reply before it
  // sends another request, so there are at most as many entries as workers.
  std::tie(impl->to_server, impl->requests) = channel::unbounded<PendingRequest>();
  impl->processor.set_payload_max_length(limits.max_body_bytes);
  // Stays valid when `impl` is moved into the HttpListener below, since only the pointer moves and
  // not the Impl itself.
  Impl* raw = impl.get();
  impl->processor.set_pre_routing_handler([raw](const httplib::Request& req, httplib::Response& res) {
    auto [reply_tx, reply_rx] = channel::bounded<Response>(1);
    Request request{req.method, req.target, req.remote_addr + ":" + std::to_string(req.remote_port)};
    // The reply sender is moved, not copied: if this side kept one, dropping the request
    // unanswered would leave recv waiting instead of failing.
    auto answer = raw->to_server.send(PendingRequest{std::move(request), std::move(reply_tx)})
                      ? reply_rx.recv()
                      : std::expected<Response, channel::RecvError>(std::unexpected(channel::RecvError::Disconnected));
    if (!answer) {
      res.status = 500;
      return httplib::Server::HandlerResponse::Handled;
    }
    res.status = answer->status;
    for (auto& h : answer->headers) res.headers.emplace(std::move(h.name), std::move(h.value));
    // Looked up after the answer's own headers are in place, so a type the endpoint named wins.
    if (!answer->body.empty() && !res.has_header("Content-Type")) {
      res.set_header("Content-Type", content_type_for(req.target, answer->body));
    }
    res.body.assign(answer->body.begin(), answer->body.end());
    return httplib::Server::HandlerResponse::Handled;
  });
  auto gate = ConnectionGate::bind(port, limits);
  // No worker has been started yet, so a failed bind leaves no thread to join.
  if (!gate) return std::unexpected(gate.error());
  impl->gate = std::move(*gate);
  for (std::size_t i = 0; i < std::max<std::size_t>(limits.workers, 1); ++i) {
    // Each worker owns a copy of the receiver and so does not touch `gate`, which the destructor
    // resets while workers may still run.
    impl->workers.push_back(sorvik_utils::thread::spawn_named("WebServer HTTP", [raw, ready = raw->gate->ready()] {
      // Each pass releases its connection at the end, which closes the socket; the loop ends when
      // the gate's channel closes.
      while (auto connection = ready.recv()) {
        // The request's own deadline was the gate's; what is left of a chunked body gets as long again.
        raw->processor.serve(*connection, Clock::now() + raw->limits.read_deadline, raw->limits.write_deadline);
      }
    }));
  }
  return std::unique_ptr<HttpListener>(new HttpListener(std::move(impl)));
}

}  // namespace sorvik_web_server::internal
