#include "sorvik_web_server/internal/connection_gate.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "sorvik_utils/log.h"
#include "sorvik_web_server/internal/request_scan.h"

namespace sorvik_web_server::internal {
namespace {

namespace log = sorvik_utils::log;
using Clock = std::chrono::steady_clock;

constexpr std::string_view kTarget = "sorvik_web_server";
constexpr int kBacklog = 64;
constexpr std::size_t kReadChunk = 4096;
constexpr int kReadsPerTurn = 16;
// How long a refused client's further bytes are read and dropped after its answer, so that
// closing with unread bytes does not reset the connection before the answer is read.
constexpr auto kLinger = std::chrono::milliseconds(500);

// Any client can cause these at will.
log::RateLimit refused_requests, evicted_connections;

struct Pending {
  int fd;
  std::string received;
  std::string peer_ip;
  int peer_port;
  Clock::time_point deadline;
  bool draining = false;  // answered and refused: its bytes are read and dropped until it closes
};

std::string_view reason_phrase(int status) {
  switch (status) {
    case 400: return "Bad Request";
    case 408: return "Request Timeout";
    case 413: return "Payload Too Large";
    case 431: return "Request Header Fields Too Large";
    default: return "Error";
  }
}

std::string peer_text(const Pending& p) { return fmt::format("{}:{}", p.peer_ip, p.peer_port); }

int poll_timeout_ms(const std::vector<Pending>& pending, Clock::time_point now) {
  if (pending.empty()) return -1;
  auto next = pending.front().deadline;
  for (const auto& p : pending) next = std::min(next, p.deadline);
  if (next <= now) return 0;
  return static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(next - now).count());
}

}  // namespace

ReadyConnection::ReadyConnection(int fd, std::string received, std::string peer_ip, int peer_port,
                                 std::shared_ptr<std::atomic<std::size_t>> open)
    : fd_(fd), received_(std::move(received)), peer_ip_(std::move(peer_ip)), peer_port_(peer_port), open_(std::move(open)) {}

ReadyConnection::ReadyConnection(ReadyConnection&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      received_(std::move(other.received_)),
      peer_ip_(std::move(other.peer_ip_)),
      peer_port_(other.peer_port_),
      open_(std::move(other.open_)) {}

ReadyConnection::~ReadyConnection() {
  if (fd_ < 0) return;
  // Bytes the client sent beyond its request are dropped first: closing with them unread would
  // reset the connection and could lose the answer.
  char sink[kReadChunk];
  for (int turn = 0; turn < kReadsPerTurn && ::recv(fd_, sink, sizeof sink, MSG_DONTWAIT) > 0; ++turn) {
  }
  ::close(fd_);
  if (open_) open_->fetch_sub(1);
}

std::expected<std::unique_ptr<ConnectionGate>, std::string> ConnectionGate::bind(std::uint16_t port,
                                                                                 const WebServerLimits& limits) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) return std::unexpected(fmt::format("cannot create a socket: {}", std::strerror(errno)));
  // SO_REUSEADDR lets a restarted server bind while old connections linger in TIME_WAIT; unlike
  // SO_REUSEPORT it never lets a second listener share the port.
  const int yes = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, kBacklog) != 0) {
    const int err = errno;
    ::close(fd);
    if (err == EADDRINUSE) {
      return std::unexpected(fmt::format("127.0.0.1:{} is already in use (is another copy running?): {}", port,
                                         std::strerror(err)));
    }
    return std::unexpected(fmt::format("cannot listen on 127.0.0.1:{}: {}", port, std::strerror(err)));
  }
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  const int wake = ::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (wake < 0) {
    const int err = errno;
    ::close(fd);
    return std::unexpected(fmt::format("cannot create an event descriptor: {}", std::strerror(err)));
  }
  std::unique_ptr<ConnectionGate> gate(new ConnectionGate(fd, wake, ntohs(address.sin_port), limits));
  ConnectionGate* raw = gate.get();
  gate->thread_ = sorvik_utils::thread::spawn_named("WebServer gate", [raw] { raw->run(); });
  return gate;
}

ConnectionGate::ConnectionGate(int listen_fd, int wake_fd, std::uint16_t port, const WebServerLimits& limits)
    : listen_fd_(listen_fd), wake_fd_(wake_fd), port_(port), limits_(limits) {
  std::tie(ready_tx_, ready_rx_) = sorvik_utils::channel::unbounded<ReadyConnection>();
}

ConnectionGate::~ConnectionGate() {
  const std::uint64_t one = 1;
  (void)!::write(wake_fd_, &one, sizeof one);
  if (thread_.joinable()) (void)thread_.join();
  ::close(wake_fd_);
  ::close(listen_fd_);
}

void ConnectionGate::run() {
  std::vector<Pending> pending;
  const auto close_pending = [&](std::size_t i) {
    ::close(pending[i].fd);
    open_->fetch_sub(1);
    pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
  };
  // Answers with the error page and keeps reading (and dropping) for a short while.
  const auto refuse = [&](Pending& p, int status) {
    refused_requests.warn(kTarget, "Refused a request from {}: {} {}", peer_text(p), status, reason_phrase(status));
    const std::string body = fmt::format("Error: {} - {}", status, reason_phrase(status));
    const std::string answer = fmt::format(
        "HTTP/1.1 {} {}\r\nContent-Type: text/plain; charset=UTF-8\r\nContent-Length: {}\r\nConnection: close\r\n\r\n{}",
        status, reason_phrase(status), body.size(), body);
    (void)::send(p.fd, answer.data(), answer.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    ::shutdown(p.fd, SHUT_WR);
    std::string().swap(p.received);
    p.draining = true;
    p.deadline = Clock::now() + kLinger;
  };
  const auto accept_all = [&] {
    while (true) {
      sockaddr_in from{};
      socklen_t length = sizeof from;
      const int fd = ::accept4(listen_fd_, reinterpret_cast<sockaddr*>(&from), &length, SOCK_CLOEXEC | SOCK_NONBLOCK);
      if (fd < 0) return;
      char ip[INET_ADDRSTRLEN] = {};
      ::inet_ntop(AF_INET, &from.sin_addr, ip, sizeof ip);
      if (open_->load() >= limits_.max_connections) {
        // The oldest connection still reading (or being dropped) makes room; with none, the new one waits for nobody.
        if (pending.empty()) {
          evicted_connections.warn(kTarget, "Too many connections: closing the new one from {}:{}", ip, ntohs(from.sin_port));
          ::close(fd);
          continue;
        }
        const auto oldest = std::min_element(pending.begin(), pending.end(), [](const Pending& a, const Pending& b) {
          return a.draining != b.draining ? a.draining : a.deadline < b.deadline;
        });
        evicted_connections.warn(kTarget, "Too many connections: closing the oldest waiting one from {}", peer_text(*oldest));
        close_pending(static_cast<std::size_t>(oldest - pending.begin()));
      }
      open_->fetch_add(1);
      pending.push_back({fd, {}, ip, ntohs(from.sin_port), Clock::now() + limits_.read_deadline});
    }
  };
  // False when the connection is finished with (closed, or handed over). A few reads a turn, so
  // that a client sending without pause does not keep the others waiting.
  const auto read_from = [&](Pending& p) -> bool {
    char chunk[kReadChunk];
    for (int turn = 0; turn < kReadsPerTurn; ++turn) {
      const ssize_t n = ::recv(p.fd, chunk, sizeof chunk, 0);
      if (n < 0) return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR;
      if (n == 0) return false;
      if (p.draining) continue;
      p.received.append(chunk, static_cast<std::size_t>(n));
      switch (scan_request(p.received, limits_)) {
        case RequestScan::NeedMore: continue;
        case RequestScan::HeadTooLarge: refuse(p, 431); return true;
        case RequestScan::BodyTooLarge: refuse(p, 413); return true;
        case RequestScan::BadLength: refuse(p, 400); return true;
        case RequestScan::Complete: break;
      }
      // Handed over: from here the connection is the worker's (or closed with the message when
      // no worker is left).
      ReadyConnection ready(std::exchange(p.fd, -1), std::move(p.received), p.peer_ip, p.peer_port, open_);
      (void)ready_tx_.send(std::move(ready));
      return false;
    }
    return true;
  };

  std::vector<pollfd> fds;
  while (true) {
    fds.assign({{wake_fd_, POLLIN, 0}, {listen_fd_, POLLIN, 0}});
    for (const auto& p : pending) fds.push_back({p.fd, POLLIN, 0});
    const int ready = ::poll(fds.data(), fds.size(), poll_timeout_ms(pending, Clock::now()));
    if (ready < 0 && errno != EINTR) {
      log::error(kTarget, "error: the status server stopped accepting: {}", std::strerror(errno));
      break;
    }
    if (fds[0].revents != 0) break;
    // Newest last: reading goes by index from the back, so erasing keeps earlier indices valid.
    const std::size_t polled = pending.size();
    for (std::size_t i = polled; i-- > 0;) {
      if (fds[i + 2].revents == 0) continue;
      if (!read_from(pending[i])) {
        if (pending[i].fd >= 0) {
          close_pending(i);
        } else {
          pending.erase(pending.begin() + static_cast<std::ptrdiff_t>(i));
        }
      }
    }
    const auto now = Clock::now();
    for (std::size_t i = pending.size(); i-- > 0;) {
      if (pending[i].deadline > now) continue;
      if (pending[i].draining) {
        close_pending(i);
      } else {
        refuse(pending[i], 408);
      }
    }
    if (fds[1].revents != 0) accept_all();
  }
  for (std::size_t i = pending.size(); i-- > 0;) close_pending(i);
  ready_tx_ = {};
}

}  // namespace sorvik_web_server::internal
