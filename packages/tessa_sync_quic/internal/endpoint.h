// A QUIC endpoint: one UDP socket and one thread ("QUIC Endpoint") that reads its datagrams, routes
// them to connections by connection id, accepts new connections (server side), drives every
// connection's timers and writes their packets, a batch per system call each way (datagram_io.h). No handshake ever blocks the thread: each
// connection's handshake advances as its packets arrive, so a client that stalls mid-handshake
// only times out on its own. Established server connections are handed out through a channel.
// Each datagram's destination address is read with it and every reply leaves from that address,
// so a wildcard socket on a machine with several addresses answers from the one contacted. A
// connection we closed stays in its closing period, answering with its close, before it is
// forgotten; a stopping endpoint waits for those periods too.
#pragma once

#include "sorvik_utils/channel.h"
#include "sorvik_utils/thread.h"
#include "tessa_sync_quic/error.h"
#include "tessa_sync_quic/internal/connection_core.h"
#include "tessa_sync_quic/internal/datagram_io.h"

#include <netinet/in.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessa_sync_quic::internal {

struct ServerSide {
  std::shared_ptr<TlsCredentials> credentials;
  SessionOptions tls;
  std::size_t max_handshaking = 256;  // connection attempts in progress at once; more are dropped
};

class Endpoint {
 public:
  // Binds `address` and starts the thread. A server endpoint accepts connections.
  static std::expected<std::shared_ptr<Endpoint>, Error> bind(const sockaddr_in& address, std::optional<ServerSide> server,
                                                              TransportSettings settings);
  // Closes every connection with (0, "closing") and stops; see `shutdown`.
  ~Endpoint();
  Endpoint(const Endpoint&) = delete;
  Endpoint& operator=(const Endpoint&) = delete;

  // Starts a client connection to `remote`; wait on the core for the handshake.
  std::expected<std::shared_ptr<ConnectionCore>, Error> connect(const sockaddr_in& remote, std::shared_ptr<TlsCredentials> credentials,
                                                                const SessionOptions& tls);

  // Server connections whose handshake completed, in that order; disconnected once stopped.
  const sorvik_utils::channel::Receiver<std::shared_ptr<ConnectionCore>>& established() const { return established_rx_; }

  sockaddr_in local_addr() const { return local_; }
  bool running() const { return !stopped_.load(); }

  // Closes every connection with an application close (`code`, `reason`), sends the closes,
  // answers the peers through the closing periods (at most `kMaxShutdownLinger`), then stops the
  // thread. Idempotent; never waits for a peer to answer.
  void shutdown(std::uint64_t code, std::string reason);

  // A peer's round-trip estimate sets the closing period; it may not hold a stopping endpoint
  // (and its port) for longer than this.
  static constexpr std::chrono::milliseconds kMaxShutdownLinger{1000};

 private:
  Endpoint(int fd, sockaddr_in local, std::optional<ServerSide> server, TransportSettings settings);
  void run();
  void handle_datagram(std::span<const std::uint8_t> data, const PacketPath& path, bool accepting);
  // Reads one batch; true when the socket may hold more.
  bool read_datagrams(IncomingDatagrams& incoming, bool accepting);
  void close_all();
  void forget_finished(bool report_failures);

  int fd_;
  sockaddr_in local_;
  std::optional<ServerSide> server_;
  TransportSettings settings_;
  std::shared_ptr<Waker> waker_ = std::make_shared<Waker>();
  std::shared_ptr<CidRegistry> cids_ = std::make_shared<CidRegistry>();
  OutgoingDatagrams outgoing_;  // endpoint thread only; sent before every wait
  PacketSink sink_;

  std::mutex mu_;  // guards `joining_`, `new_connections_`, the close code and reason
  std::vector<std::shared_ptr<ConnectionCore>> new_connections_;
  std::uint64_t close_code_ = 0;
  std::string close_reason_ = "closing";
  bool joining_ = false;

  std::vector<std::shared_ptr<ConnectionCore>> connections_;  // endpoint thread only
  std::atomic<bool> stop_{false};
  std::atomic<bool> stopped_{false};
  sorvik_utils::channel::Sender<std::shared_ptr<ConnectionCore>> established_tx_;
  sorvik_utils::channel::Receiver<std::shared_ptr<ConnectionCore>> established_rx_;
  sorvik_utils::thread::JoinHandle<void> thread_;
  std::thread::id thread_id_;
};

std::string address_text(const sockaddr_storage& address);
std::string address_text(const sockaddr_in& address);

}  // namespace tessa_sync_quic::internal
