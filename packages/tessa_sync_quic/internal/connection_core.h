// One QUIC connection: the ngtcp2 connection, its TLS session and the buffers of its streams,
// behind one mutex. The endpoint thread feeds it datagrams and timer expiries and writes its
// packets; ordinary threads open, accept, read and write streams and close it, waiting on its
// condition variable. Every wait ends when the connection closes (for any reason, including the
// endpoint shutting down) or at the caller's deadline.
#pragma once

#include "tessa_sync_quic/connection_error.h"
#include "tessa_sync_quic/internal/tls.h"
#include "tessa_sync_quic/io_error.h"

#include <ngtcp2/ngtcp2.h>
#include <netinet/in.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessa_sync_quic::internal {

using Clock = std::chrono::steady_clock;
using Deadline = std::optional<Clock::time_point>;

ngtcp2_tstamp to_tstamp(Clock::time_point t);
Clock::time_point from_tstamp(ngtcp2_tstamp ts);

// Wakes the endpoint thread out of its poll (an eventfd). Shared by the endpoint and its
// connections; safe to use after the endpoint has stopped. A wake while one is still pending
// costs no system call.
class Waker {
 public:
  Waker();
  ~Waker();
  Waker(const Waker&) = delete;
  Waker& operator=(const Waker&) = delete;
  void wake() const;
  void drain() const;
  int fd() const { return fd_; }

 private:
  int fd_;
  mutable std::atomic<bool> pending_{false};
};

class ConnectionCore;

// Which connection a connection id routes to; shared by the endpoint and its connections.
class CidRegistry {
 public:
  void add(std::span<const std::uint8_t> cid, const std::shared_ptr<ConnectionCore>& core);
  void remove(std::span<const std::uint8_t> cid);
  void remove_all_of(const ConnectionCore* core);
  std::shared_ptr<ConnectionCore> find(std::span<const std::uint8_t> cid) const;

 private:
  // Looked up by a span of the datagram: no copy per packet.
  struct Less {
    using is_transparent = void;
    bool operator()(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) const {
      return std::lexicographical_compare(a.begin(), a.end(), b.begin(), b.end());
    }
  };
  mutable std::mutex mu_;
  std::map<std::vector<std::uint8_t>, std::weak_ptr<ConnectionCore>, Less> map_;
};

// Both addresses of a datagram: the peer's, and ours that it arrived at or must leave from (on a
// wildcard socket the address the peer contacted, so that replies come from it).
struct PacketPath {
  sockaddr_storage local{};
  socklen_t local_len = 0;
  sockaddr_storage remote{};
  socklen_t remote_len = 0;
};

using PacketSink = std::function<void(const PacketPath& path, std::span<const std::uint8_t> packet)>;

// The largest UDP payload sent; path MTU discovery probes up to it.
inline constexpr std::size_t kMaxUdpPayload = NGTCP2_MAX_PMTUD_UDP_PAYLOAD_SIZE;

struct TransportSettings {
  std::chrono::milliseconds keep_alive{3000};
  std::chrono::milliseconds idle_timeout{30000};
  std::chrono::milliseconds handshake_timeout{10000};
  std::uint64_t max_bidi_streams = 100;
  std::uint64_t max_uni_streams = 1;
  std::uint64_t stream_receive_window = 1'250'000;
  std::uint64_t connection_receive_window = NGTCP2_MAX_VARINT;
  std::size_t send_window = 10'000'000;  // bytes buffered for sending, all streams together
};

class ConnectionCore : public std::enable_shared_from_this<ConnectionCore> {
 public:
  enum class Phase { Handshaking, Established, Closed };

  using Path = PacketPath;

  // Server side: the first Initial packet of a client (already accepted by ngtcp2_accept).
  static std::expected<std::shared_ptr<ConnectionCore>, Error> accept(const ngtcp2_pkt_hd& initial, const Path& path,
                                                                      std::shared_ptr<TlsCredentials> credentials,
                                                                      const SessionOptions& tls, const TransportSettings& settings,
                                                                      std::shared_ptr<CidRegistry> cids, std::shared_ptr<Waker> waker);
  // Client side: a new connection to `path.remote`.
  static std::expected<std::shared_ptr<ConnectionCore>, Error> connect(const Path& path, std::shared_ptr<TlsCredentials> credentials,
                                                                       const SessionOptions& tls, const TransportSettings& settings,
                                                                       std::shared_ptr<CidRegistry> cids, std::shared_ptr<Waker> waker);
  ~ConnectionCore();
  ConnectionCore(const ConnectionCore&) = delete;
  ConnectionCore& operator=(const ConnectionCore&) = delete;

  // ---- endpoint thread ----
  // A datagram for this connection; in the closing period it is answered with our close. What it
  // calls for (acknowledgements, replies) is written at the next `service`, once per batch.
  void on_datagram(const Path& path, std::span<const std::uint8_t> data, const PacketSink& sink);
  // Wakes the threads that datagrams since the last call gave data or room (once for the whole
  // batch the endpoint read), handles due timers, pending close requests and writes everything
  // that can be sent.
  void service(const PacketSink& sink);
  // Closes with an application close (the endpoint is going away) and sends the close.
  void close_now(std::uint64_t code, std::string_view reason, const PacketSink& sink);
  // When the endpoint should service this connection next (the end of the closing period once
  // closed); none once finished.
  std::optional<Clock::time_point> next_deadline();
  // Closed, and the closing period after a close we sent is over: the endpoint forgets it and its
  // connection ids.
  bool finished();
  // Takes the "handshake just completed" mark (server side, once).
  bool take_newly_established();
  // Takes the "connection just closed" mark (once).
  bool take_newly_closed();
  // Whether the handshake ever completed.
  bool was_established();

  // ---- any thread ----
  Phase phase();
  std::optional<ConnectionError> close_reason();
  std::string alpn();  // negotiated protocol bytes; empty when none
  bool alpn_negotiated();
  sockaddr_storage remote_addr(socklen_t* len = nullptr);
  sockaddr_storage local_addr(socklen_t* len = nullptr);

  // Client: waits until the server confirmed the handshake (HANDSHAKE_DONE) or the connection closed.
  std::expected<void, ConnectionError> wait_established(Deadline deadline);
  // Opens a bidirectional stream, waiting for the peer's stream limit; ends on close or deadline
  // (TimedOut).
  std::expected<std::int64_t, ConnectionError> open_bidi_stream(Deadline deadline);
  // Waits for the peer's next bidirectional stream.
  std::expected<std::int64_t, ConnectionError> accept_bidi_stream(Deadline deadline);
  // Local close: every stream operation fails from now on; the close goes out at once.
  void close(std::uint64_t code, std::string reason);

  std::expected<std::size_t, IoError> read(std::int64_t stream, std::span<std::uint8_t> out, bool nonblocking, Deadline deadline);
  std::expected<std::size_t, IoError> write(std::int64_t stream, std::span<const std::uint8_t> data, bool nonblocking, Deadline deadline);
  // The half is gone: the write side finishes (FIN), the read side stops the peer's sending.
  void release_write_half(std::int64_t stream);
  void release_read_half(std::int64_t stream);
  // Stream ids opened by the peer and not yet accepted.
  std::size_t pending_incoming_streams();

 private:
  struct Stream {
    // receive side
    std::deque<std::vector<std::uint8_t>> recv_chunks;
    std::size_t recv_front_skip = 0;
    std::size_t recv_buffered = 0;
    bool fin_received = false;
    std::optional<std::uint64_t> reset_code;
    bool read_released = false;
    // send side: `send_chunks` hold every byte from `acked_offset` on, until acknowledged
    std::deque<std::vector<std::uint8_t>> send_chunks;
    std::size_t send_front_skip = 0;
    std::uint64_t acked_offset = 0;
    std::uint64_t written_offset = 0;
    std::uint64_t buffered_end = 0;
    std::size_t unsent_chunk = 0;  // index of the chunk holding `written_offset`
    std::size_t unsent_pos = 0;
    bool fin_requested = false;
    bool fin_written = false;
    std::optional<std::uint64_t> stop_code;
    bool write_released = false;
    bool closed = false;  // ngtcp2 closed the stream
  };

  ConnectionCore(bool server, const Path& path, const TransportSettings& settings, std::shared_ptr<CidRegistry> cids,
                 std::shared_ptr<Waker> waker);
  std::expected<void, Error> init_tls(std::shared_ptr<TlsCredentials> credentials, const SessionOptions& tls);
  static const ngtcp2_callbacks& callbacks(bool server);
  void register_scids();

  // All below run with mu_ held.
  void fail_locally(int liberr, const PacketSink& sink);
  void mark_closed(ConnectionError error);
  void write_packets(const PacketSink& sink);
  // Sends the close and keeps it for the closing period.
  void send_close_frame(const ngtcp2_connection_close_error& ccerr, const PacketSink& sink);
  void answer_while_closing(const PacketSink& sink);
  bool wait(std::unique_lock<std::mutex>& lock, const Deadline& deadline);
  IoError aborted_error() const;
  Stream* find_stream(std::int64_t id);
  void forget_if_done(std::int64_t id);
  void wake_endpoint() const;
  // Stream data and acknowledgements wake the stream threads at once, or, while a datagram is
  // being read, at the endpoint's next service: a reader woken per packet fights the endpoint
  // thread for the mutex on every datagram of a batch.
  void notify_waiters();

  // ngtcp2 callbacks
  static int on_handshake_completed(ngtcp2_conn*, void* user);
  static int on_handshake_confirmed(ngtcp2_conn*, void* user);
  static int on_recv_stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t offset, const std::uint8_t* data,
                                 std::size_t len, void* user, void* stream_user);
  static int on_acked_stream_data(ngtcp2_conn*, std::int64_t id, std::uint64_t offset, std::uint64_t len, void* user, void* stream_user);
  static int on_stream_open(ngtcp2_conn*, std::int64_t id, void* user);
  static int on_stream_close(ngtcp2_conn*, std::uint32_t flags, std::int64_t id, std::uint64_t code, void* user, void* stream_user);
  static int on_stream_reset(ngtcp2_conn*, std::int64_t id, std::uint64_t final_size, std::uint64_t code, void* user, void* stream_user);
  static int on_stream_stop_sending(ngtcp2_conn*, std::int64_t id, std::uint64_t code, void* user, void* stream_user);
  static int on_extend_max_streams(ngtcp2_conn*, std::uint64_t max, void* user);
  static int on_extend_max_stream_data(ngtcp2_conn*, std::int64_t id, std::uint64_t max, void* user, void* stream_user);
  static int on_get_new_connection_id(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t len, void* user);
  static int on_remove_connection_id(ngtcp2_conn*, const ngtcp2_cid* cid, void* user);
  static void on_rand(std::uint8_t* dest, std::size_t len, const ngtcp2_rand_ctx* ctx);

  std::mutex mu_;
  std::condition_variable cv_;
  const bool server_;
  Path path_;
  TransportSettings settings_;
  std::shared_ptr<CidRegistry> cids_;
  std::shared_ptr<Waker> waker_;
  std::vector<std::vector<std::uint8_t>> registered_cids_;

  ngtcp2_conn* conn_ = nullptr;
  gnutls_session_t session_ = nullptr;
  TlsBinding binding_;

  Phase phase_ = Phase::Handshaking;
  bool confirmed_ = false;          // client: HANDSHAKE_DONE received
  bool newly_established_ = false;  // server: not yet taken by the endpoint
  bool was_established_ = false;
  bool finished_ = false;  // no more protocol work: only the closing period may remain
  bool newly_closed_ = false;
  bool reading_ = false;   // inside ngtcp2_conn_read_pkt
  bool wake_due_ = false;  // stream threads to wake at the next service
  // After we sent a close: the packet, repeated to the peer's packets until `until` (three probe
  // time-outs), so that a lost close still reaches the peer.
  struct Closing {
    std::vector<std::uint8_t> packet;
    PacketPath path;
    Clock::time_point until;
    std::uint64_t received = 0;
    std::uint64_t next_answer = 1;
  };
  std::optional<Closing> closing_;
  std::optional<ConnectionError> error_;
  std::optional<std::pair<std::uint64_t, std::string>> close_request_;
  std::string alpn_;
  bool alpn_negotiated_ = false;

  std::map<std::int64_t, Stream> streams_;
  std::deque<std::int64_t> incoming_;
  std::size_t send_buffered_ = 0;
  std::vector<std::uint8_t> packet_buffer_;
};

}  // namespace tessa_sync_quic::internal
