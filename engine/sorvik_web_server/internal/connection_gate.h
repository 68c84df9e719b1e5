// The connection gate: the listening socket of the status server and one thread ("WebServer
// gate") that accepts connections and reads each request whole, with every connection in one
// poll set, before any worker sees it. A client that sends slowly or not at all therefore holds
// no worker; it is answered 408 at its read deadline, 431 or 413 when it sends too much, and a new
// connection beyond the limit takes the place of the oldest still reading. Complete requests come
// out of `ready` with their bytes; the connection closes when its `ReadyConnection` is released.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <string>

#include "sorvik_utils/channel.h"
#include "sorvik_utils/thread.h"
#include "sorvik_web_server/limits.h"

namespace sorvik_web_server::internal {

// A connection whose request bytes have all arrived. Owns its socket, and its place among the
// open connections, until released.
class ReadyConnection {
 public:
  ReadyConnection(int fd, std::string received, std::string peer_ip, int peer_port,
                  std::shared_ptr<std::atomic<std::size_t>> open);
  ReadyConnection(ReadyConnection&& other) noexcept;
  ReadyConnection& operator=(ReadyConnection&&) = delete;
  ~ReadyConnection();

  int fd() const { return fd_; }
  std::string& received() { return received_; }
  const std::string& peer_ip() const { return peer_ip_; }
  int peer_port() const { return peer_port_; }

 private:
  int fd_ = -1;
  std::string received_;
  std::string peer_ip_;
  int peer_port_ = 0;
  std::shared_ptr<std::atomic<std::size_t>> open_;
};

class ConnectionGate {
 public:
  // Binds 127.0.0.1:`port` (0: any) for this process alone and starts the thread; on failure the
  // text of the line to log.
  static std::expected<std::unique_ptr<ConnectionGate>, std::string> bind(std::uint16_t port, const WebServerLimits& limits);
  ~ConnectionGate();  // stops the thread and closes every connection it still holds

  std::uint16_t port() const { return port_; }
  sorvik_utils::channel::Receiver<ReadyConnection> ready() const { return ready_rx_; }

 private:
  ConnectionGate(int listen_fd, int wake_fd, std::uint16_t port, const WebServerLimits& limits);
  void run();

  int listen_fd_;
  int wake_fd_;
  std::uint16_t port_;
  WebServerLimits limits_;
  std::shared_ptr<std::atomic<std::size_t>> open_ = std::make_shared<std::atomic<std::size_t>>(0);
  sorvik_utils::channel::Sender<ReadyConnection> ready_tx_;
  sorvik_utils::channel::Receiver<ReadyConnection> ready_rx_;
  sorvik_utils::thread::JoinHandle<void> thread_;
};

}  // namespace sorvik_web_server::internal
