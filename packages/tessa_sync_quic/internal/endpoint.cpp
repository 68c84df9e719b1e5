/*
 * Runs QUIC connections over one UDP socket, with a dedicated thread doing the packet work. Each
 * pass of run() flushes queued packets, sleeps until traffic, a wake-up or the nearest deadline,
 * routes one batch of datagrams to connections by connection ID, then services every connection.
 * Other threads only leave work behind: connect() puts a connection in `new_connections_` and
 * shutdown() stores a code and reason, both under `mu_`, and then they wake the loop.
 * `connections_` and `outgoing_` have no lock because the loop's thread alone uses them once it
 * runs. Stopping closes all connections and then lingers for a bounded time.
 */
#include "tessa_sync_quic/internal/endpoint.h"

#include "sorvik_utils/escaped_text.h"
#include "sorvik_utils/log.h"

#include <arpa/inet.h>
#include <gnutls/crypto.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>

namespace tessa_sync_quic::internal {
namespace {

constexpr std::string_view kEndpointTarget = "tessa_sync_quic::endpoint";
// Short-header QUIC packets do not carry the length of their connection ID, so the decoder has to
// be told it.
constexpr std::size_t kShortCidLen = 18;
// A request only: the kernel may cap it, and the endpoint works with whatever it gets.
constexpr int kSocketBuffer = 4 * 1024 * 1024;
// Upper bound on one sleep; deadlines, traffic and the waker end it sooner.
constexpr auto kMaxPollWait = std::chrono::milliseconds(1000);
// Any host on the network can start handshakes as fast as it likes; each refused or crowded-out
// one would write a line.
sorvik_utils::log::RateLimit refused_line;
sorvik_utils::log::RateLimit crowded_line;

// Our address on the route to `remote`, as the kernel would pick it: a connected throw-away socket.
std::optional<in_addr> source_address_towards(const sockaddr_in& remote) {
  // Connecting a UDP socket sends nothing. It makes the kernel choose a route and a source
  // address, which getsockname then reveals.
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::nullopt;
  sockaddr_in local{};
  socklen_t len = sizeof local;
  const bool found = ::connect(fd, reinterpret_cast<const sockaddr*>(&remote), sizeof remote) == 0 &&
                     ::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) == 0;
  ::close(fd);
  if (!found) return std::nullopt;
  return local.sin_addr;
}

}  // namespace

// IPv6 addresses are bracketed so that the port's colon stands apart from those of the address.
std::string address_text(const sockaddr_storage& address) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto& a = reinterpret_cast<const sockaddr_in&>(address);
    inet_ntop(AF_INET, &a.sin_addr, text, sizeof text);
    return fmt::format("{}:{}", text, ntohs(a.sin_port));
  }
  if (address.ss_family == AF_INET6) {
    const auto& a = reinterpret_cast<const sockaddr_in6&>(address);
    inet_ntop(AF_INET6, &a.sin6_addr, text, sizeof text);
    return fmt::format("[{}]:{}", text, ntohs(a.sin6_port));
  }
  return "unknown";
}

std::string address_text(const sockaddr_in& address) {
  sockaddr_storage s{};
  std::memcpy(&s, &address, sizeof address);
  return address_text(s);
}

std::expected<std::shared_ptr<Endpoint>, Error> Endpoint::bind(const sockaddr_in& address, std::optional<ServerSide> server,
                                                               TransportSettings settings) {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(Error::io(IoError::from_errno(errno)));
  const int on = 1;
  ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
  if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    // Saved first, because close() may overwrite errno.
    const int code = errno;
    ::close(fd);
    return std::unexpected(Error::io(IoError::from_errno(code)));
  }
  // Asks for the address really bound: a requested port of 0 becomes the one the kernel chose, and
  // the thread name and connection paths use it.
  sockaddr_in local{};
  socklen_t len = sizeof local;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&local), &len) != 0) {
    const int code = errno;
    ::close(fd);
    return std::unexpected(Error::io(IoError::from_errno(code)));
  }
  std::shared_ptr<Endpoint> endpoint(new Endpoint(fd, local, std::move(server), settings));
  // The thread gets a plain pointer; a shared one would keep the endpoint alive for as long as its
  // own loop runs.
  Endpoint* raw = endpoint.get();
  raw->thread_ = sorvik_utils::thread::spawn_named(fmt::format("QUIC Endpoint {}", ntohs(local.sin_port)), [raw] { raw->run(); });
  raw->thread_id_ = raw->thread_.id();
  return endpoint;
}

Endpoint::Endpoint(int fd, sockaddr_in local, std::optional<ServerSide> server, TransportSettings settings)
    : fd_(fd), local_(local), server_(std::move(server)), settings_(settings), outgoing_(fd) {
  auto [tx, rx] = sorvik_utils::channel::unbounded<std::shared_ptr<ConnectionCore>>();
  established_tx_ = std::move(tx);
  established_rx_ = std::move(rx);
  // Connections write through this callback, which only queues. Packets leave at the loop's next
  // flush, or earlier if the queue fills up.
  sink_ = [this](const PacketPath& path, std::span<const std::uint8_t> packet) { outgoing_.add(path, packet); };
}

Endpoint::~Endpoint() {
  shutdown(0, "closing");
  ::close(fd_);
}

// The first call decides the code and reason; later ones return at once without changing them.
void Endpoint::shutdown(std::uint64_t code, std::string reason) {
  {
    std::lock_guard lock(mu_);
    if (joining_) return;
    joining_ = true;
    close_code_ = code;
    close_reason_ = std::move(reason);
  }
  // Set after the code and reason are stored, so a loop that sees the flag finds them in
  // close_all().
  stop_.store(true);
  waker_->wake();
  // A thread cannot join itself, which would happen if this were called from the endpoint's own
  // thread.
  if (std::this_thread::get_id() == thread_id_) return;  // the loop ends by itself
  if (thread_.joinable()) (void)thread_.join();
}

// Returns without waiting for the handshake: the connection is handed to the loop, which drives it
// from there.
std::expected<std::shared_ptr<ConnectionCore>, Error> Endpoint::connect(const sockaddr_in& remote, std::shared_ptr<TlsCredentials> credentials,
                                                                        const SessionOptions& tls) {
  // The path's local address is the one replies will arrive at, not the wildcard.
  sockaddr_in local = local_;
  if (local.sin_addr.s_addr == htonl(INADDR_ANY)) {
    // If no route is found the wildcard stays, and the attempt still goes ahead.
    if (auto source = source_address_towards(remote)) local.sin_addr = *source;
  }
  ConnectionCore::Path path;
  std::memcpy(&path.local, &local, sizeof local);
  path.local_len = sizeof local;
  std::memcpy(&path.remote, &remote, sizeof remote);
  path.remote_len = sizeof remote;
  auto core = ConnectionCore::connect(path, std::move(credentials), tls, settings_, cids_, waker_);
  if (!core) return std::unexpected(core.error());
  {
    std::lock_guard lock(mu_);
    // Checked under the same lock that close_all() holds while it empties the list. A connection
    // is therefore either queued in time to be closed there or refused here, never left behind.
    if (joining_) return std::unexpected(Error::listener_gone());
    new_connections_.push_back(*core);
  }
  waker_->wake();
  return core;
}

// Sorts a datagram into one of four outcomes: a version negotiation reply, delivery to a known
// connection, a new server connection, or a silent drop. `accepting` false blocks only new
// connections; known ones still get their packets.
void Endpoint::handle_datagram(std::span<const std::uint8_t> data, const PacketPath& path, bool accepting) {
  // An empty UDP datagram is legal and anyone may send one; ngtcp2's header decoder asserts on it.
  if (data.empty()) return;
  ngtcp2_version_cid vc{};
  const int decoded = ngtcp2_pkt_decode_version_cid(&vc, data.data(), data.size(), kShortCidLen);
  if (decoded == NGTCP2_ERR_VERSION_NEGOTIATION) {
    if (!server_) return;
    std::array<std::uint8_t, NGTCP2_MAX_UDP_PAYLOAD_SIZE> buffer{};
    const std::uint32_t versions[] = {NGTCP2_PROTO_VER_V1};
    std::uint8_t unused = 0;
    // Random bits for the part of the first byte that the packet format leaves unused.
    gnutls_rnd(GNUTLS_RND_NONCE, &unused, 1);
    // The IDs are swapped, the sender's source becoming the destination, so that the client can
    // match the reply to its attempt.
    const auto n = ngtcp2_pkt_write_version_negotiation(buffer.data(), buffer.size(), unused, vc.scid, vc.scidlen, vc.dcid, vc.dcidlen,
                                                        versions, 1);
    if (n > 0) outgoing_.add(path, std::span<const std::uint8_t>(buffer.data(), static_cast<std::size_t>(n)));
    return;
  }
  if (decoded != 0) return;  // not QUIC: dropped

  // Lookup goes by connection ID and not by address, so a peer whose address changed still reaches
  // its connection; the new path is passed along.
  if (auto core = cids_->find(std::span<const std::uint8_t>(vc.dcid, vc.dcidlen))) {
    core->on_datagram(path, data, sink_);
    return;
  }
  if (!server_ || !accepting) return;
  ngtcp2_pkt_hd hd{};
  // Accepts only a packet that can open a connection, so strays for forgotten connections end
  // here.
  if (ngtcp2_accept(&hd, data.data(), data.size()) != 0) return;
  const auto handshaking = std::count_if(connections_.begin(), connections_.end(),
                                         [](const auto& c) { return c->phase() == ConnectionCore::Phase::Handshaking; });
  // With a limit of 100, the attempt arriving while 100 handshakes are under way is dropped.
  // Established connections do not count, and the check comes before any connection state is
  // created.
  if (static_cast<std::size_t>(handshaking) >= server_->max_handshaking) {
    crowded_line.warn(kEndpointTarget, "Dropping a connection attempt from {}: too many handshakes in progress", address_text(path.remote));
    return;
  }
  auto core = ConnectionCore::accept(hd, path, server_->credentials, server_->tls, settings_, cids_, waker_);
  if (!core) {
    sorvik_utils::log::error(kEndpointTarget, "Could not set up a connection for {}: {}", address_text(path.remote), core.error().to_string());
    return;
  }
  connections_.push_back(*core);
  (*core)->on_datagram(path, data, sink_);
}

// True means the batch was full and more may be waiting. The datagrams are views into `incoming`,
// so they are all handled before anything is read again.
bool Endpoint::read_datagrams(IncomingDatagrams& incoming, bool accepting) {
  if (!incoming.receive()) return false;
  for (const auto& datagram : incoming.datagrams()) handle_datagram(datagram.bytes, *datagram.path, accepting);
  return incoming.filled();
}

// Also takes in connections queued but not yet picked up, so they are closed like the rest.
// Setting `joining_` here makes connect() refuse newcomers even when the loop stops over a polling
// error rather than a shutdown() call. The closing itself runs outside the lock.
void Endpoint::close_all() {
  std::uint64_t code = 0;
  std::string reason;
  {
    std::lock_guard lock(mu_);
    code = close_code_;
    reason = close_reason_;
    for (auto& core : new_connections_) connections_.push_back(std::move(core));
    new_connections_.clear();
    joining_ = true;
  }
  for (const auto& core : connections_) core->close_now(code, reason, sink_);
}

void Endpoint::forget_finished(bool report_failures) {
  for (const auto& core : connections_) {
    // take_newly_closed() stands first so that it is called on every connection, even when nothing
    // will be reported.
    if (!core->take_newly_closed() || !report_failures || !server_ || core->was_established()) continue;
    // Every refused or failed handshake, including peers the verifier refused.
    const auto reason = core->close_reason().value_or(ConnectionError::of(ConnectionError::Kind::LocallyClosed));
    // The reason may be the peer's own close text.
    refused_line.error(kEndpointTarget, "Error accepting new connection: {}", sorvik_utils::escaped_text::escaped(Error::connection(reason).to_string()));
  }
  // The IDs go together with the connection; left in the table, they could still route datagrams
  // to it.
  std::erase_if(connections_, [this](const auto& core) {
    if (!core->finished()) return false;
    cids_->remove_all_of(core.get());
    return true;
  });
}

void Endpoint::run() {
  IncomingDatagrams incoming(fd_, local_);
  std::optional<Clock::time_point> linger_until;  // set once stopping: only closing periods remain
  bool more_waiting = false;  // the last read filled its batch: read again before any wait
  for (;;) {
    // Entered once, since `linger_until` is set here. From then on no connection is accepted,
    // taken over or announced, but existing ones are still serviced so their closing can finish.
    if (!linger_until && stop_.load()) {
      close_all();
      linger_until = Clock::now() + kMaxShutdownLinger;
    }
    const auto now = Clock::now();
    if (linger_until && (connections_.empty() || now >= *linger_until)) break;
    Clock::duration wait = more_waiting ? Clock::duration::zero() : Clock::duration(kMaxPollWait);
    if (linger_until) wait = std::min(wait, *linger_until - now);
    for (const auto& core : connections_) {
      // A deadline already past counts as zero, because ppoll rejects a negative timeout.
      if (auto deadline = core->next_deadline()) wait = std::min(wait, *deadline <= now ? Clock::duration::zero() : *deadline - now);
    }
    // Done before sleeping, or packets queued in the last pass would sit out the whole wait.
    outgoing_.flush();
    // Nanosecond waits: pacing asks for gaps well below a millisecond.
    const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(wait).count();
    // The one-second cap becomes {1, 0}; a pacing gap of 250 microseconds becomes {0, 250000}.
    const timespec timeout{static_cast<time_t>(ns / 1'000'000'000), static_cast<long>(ns % 1'000'000'000)};
    std::array<pollfd, 2> fds{pollfd{fd_, POLLIN, 0}, pollfd{waker_->fd(), POLLIN, 0}};
    const int ready = ::ppoll(fds.data(), fds.size(), &timeout, nullptr);
    // An interrupted wait is not an error: `revents` stays zero, so the pass only services the
    // connections.
    if (ready < 0 && errno != EINTR) {
      sorvik_utils::log::error(kEndpointTarget, "Polling the QUIC socket failed: {}", std::strerror(errno));
      if (!linger_until) close_all();
      break;
    }
    // Drained before the list is read. connect() queues first and wakes second, so a connection
    // added after this point triggers another wake-up instead of being missed.
    if (fds[1].revents & POLLIN) waker_->drain();
    if (!linger_until) {
      std::lock_guard lock(mu_);
      for (auto& core : new_connections_) connections_.push_back(std::move(core));
      new_connections_.clear();
    }
    // One batch, then every connection is serviced: the stream threads are woken and the
    // acknowledgements go out for the whole batch.
    more_waiting = (fds[0].revents & POLLIN) && read_datagrams(incoming, !linger_until);
    // Runs even when no datagram came, because the wait may have ended for a connection's
    // deadline.
    for (const auto& core : connections_) {
      core->service(sink_);
      if (!linger_until && core->take_newly_established()) (void)established_tx_.send(core);
    }
    forget_finished(!linger_until);
  }
  // The loop can break before its own flush, with the last pass's packets, such as closing ones,
  // still queued.
  outgoing_.flush();
  for (const auto& core : connections_) cids_->remove_all_of(core.get());
  connections_.clear();
  // Gives up the sending end, as no connection will be announced any more.
  established_tx_ = {};
  stopped_.store(true);
}

}  // namespace tessa_sync_quic::internal
