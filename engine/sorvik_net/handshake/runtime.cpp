/*
 * Runs the handshake as a state machine: each check_state call checks the time limit, sends what
 * the state calls for, reads the stream into queue_ and processes at most one message. The ends
 * exchange peer info, then over a network their addresses and adapter kinds, from which
 * resolve_interface_types picks the interface; USB skips that part. The agreed interface decides
 * which kind of socket ends up in session_state_. Once check_state returns Complete,
 * finalize_connected_socket consumes the runtime, and into_pending_session turns its result into a
 * session.
 */
#include "sorvik_net/handshake/runtime.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <algorithm>
#include <cstring>
#include <thread>

#include "sorvik_net/protocol/message_codec.h"
#include "sorvik_net/sockets/connected_stream.h"
#include "sorvik_net/sockets/encrypted_udp.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_utils/debug_text.h"
#include "sorvik_utils/log.h"
#include "sorvik_utils/thread.h"
#include "tessa_key_store/tessa_key_storage.h"

namespace sorvik_net::handshake {

namespace {

std::string dq(std::string_view s) { return sorvik_utils::debug_text::quoted(s); }

constexpr std::string_view kTarget = "sorvik_net::handshake";
// The limit runs from state_timestamp_, which is set at construction and again when send_messages
// leaves ReceivedAdapterInfo. A peer that needs 25 s to get that far still has a full 30 s for the
// session socket.
constexpr auto kTimeout = std::chrono::seconds(30);
namespace log = sorvik_utils::log;
using protocol::HandshakeMessageType;
using protocol::HandshakeProtocolError;
using protocol::NetworkMessage;

template <typename T>
using Result = std::expected<T, HandshakeError>;

// Reads errno, so it has to be called before another library call can overwrite it. In a return
// statement it is evaluated before an OwnedFd local is destroyed, so closing the descriptor does
// not change the reported error.
io::IoError last_error() { return io::IoError::from_errno(errno); }

std::string_view adapter_name(AdapterType t) { return tessa_sysinfo::network::to_string(t); }

std::string optional_adapter(std::optional<AdapterType> t) {
  return t ? fmt::format("Some({})", adapter_name(*t)) : "None";
}

std::string optional_interface(std::optional<ResolvedAdapterType> t) {
  return t ? fmt::format("Some({})", connectivity::adapter_type_name(*t)) : "None";
}

std::optional<HandshakeMessageType> awaited_type(State s) {
  switch (s) {
    case State::AwaitingPeerInfo: return HandshakeMessageType::PeerInfo;
    case State::AwaitingYourAddress: return HandshakeMessageType::YourAddress;
    case State::AwaitingAdapterInfo: return HandshakeMessageType::MyAdapter;
    case State::AwaitingUsbPeerIdentity: return HandshakeMessageType::MyIdentity;
    case State::AwaitingUdpPort: return HandshakeMessageType::DatagramPort;
    case State::AwaitingUdpKeys: return HandshakeMessageType::MyUdpKeys;
    default: return std::nullopt;
  }
}

// These states have no entry in awaited_type, and check_state logs a warning for them without
// stopping. Begin and ValidatedPeerInfo need no entry in either: send_messages leaves them or
// fails before check_state asks.
bool warns_unhandled(State s) {
  return s == State::ReceivedAdapterInfo || s == State::AwaitingTCPConnection || s == State::Complete ||
         s == State::Cancelled;
}

// Copies the address and replaces its port, leaving the argument as it was. Port 0 asks bind for a
// free port. With keep_scope false an IPv6 result also loses its flow information and scope id; an
// address of another family comes back unchanged.
sockaddr_storage with_port(const SocketAddress& a, std::uint16_t port, bool keep_scope) {
  sockaddr_storage out = a.storage;
  if (out.ss_family == AF_INET) {
    reinterpret_cast<sockaddr_in*>(&out)->sin_port = htons(port);
  } else if (out.ss_family == AF_INET6) {
    auto* in6 = reinterpret_cast<sockaddr_in6*>(&out);
    in6->sin6_port = htons(port);
    if (!keep_scope) {
      in6->sin6_flowinfo = 0;
      in6->sin6_scope_id = 0;
    }
  }
  return out;
}

SocketAddress address_of(const sockaddr_storage& s) {
  SocketAddress a;
  a.storage = s;
  a.len = s.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  return a;
}

std::expected<SocketAddress, io::IoError> local_address(int fd) {
  SocketAddress a;
  // The length goes in as the room available and comes back as the size of the address written, so
  // it must be set before the call. After a bind to port 0 this is also how the port the kernel
  // chose is learned.
  a.len = sizeof a.storage;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a.storage), &a.len) != 0) return std::unexpected(last_error());
  return a;
}

std::expected<SocketAddress, io::IoError> peer_address(int fd) {
  SocketAddress a;
  a.len = sizeof a.storage;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&a.storage), &a.len) != 0) return std::unexpected(last_error());
  return a;
}

// Ports are stored in network byte order: the bytes 0x1F 0x90 come back as 8080. A family other
// than IPv6 is read as IPv4.
std::uint16_t port_of(const SocketAddress& a) {
  if (a.storage.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6*>(&a.storage)->sin6_port);
  return ntohs(reinterpret_cast<const sockaddr_in*>(&a.storage)->sin_port);
}

// Compares the addresses only, not ports or scope ids, since a peer that connects anew normally
// comes from another port than before. Different families never match, so an IPv4 address and its
// IPv6-mapped form count as different.
bool same_ip(const SocketAddress& a, const SocketAddress& b) {
  if (a.storage.ss_family != b.storage.ss_family) return false;
  if (a.storage.ss_family == AF_INET) {
    return reinterpret_cast<const sockaddr_in*>(&a.storage)->sin_addr.s_addr ==
           reinterpret_cast<const sockaddr_in*>(&b.storage)->sin_addr.s_addr;
  }
  return std::memcmp(&reinterpret_cast<const sockaddr_in6*>(&a.storage)->sin6_addr,
                     &reinterpret_cast<const sockaddr_in6*>(&b.storage)->sin6_addr, 16) == 0;
}

std::expected<OwnedFd, io::IoError> bound_socket(int type, const sockaddr_storage& address) {
  OwnedFd fd(::socket(address.ss_family, type | SOCK_CLOEXEC, 0));
  if (fd.get() < 0) return std::unexpected(last_error());
  if (type == SOCK_STREAM) {
    // The option has to be set before bind to count for it. It lets a fixed port such as
    // wired_port be bound again while connections from an earlier handshake are still in
    // TIME_WAIT.
    int on = 1;
    ::setsockopt(fd.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  }
  const socklen_t len = address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (::bind(fd.get(), reinterpret_cast<const sockaddr*>(&address), len) != 0) return std::unexpected(last_error());
  if (type == SOCK_STREAM && ::listen(fd.get(), 8) != 0) return std::unexpected(last_error());
  return fd;
}

// One accept; none when it would block (the listener is non-blocking).
std::expected<std::optional<OwnedFd>, io::IoError> accept_once(int listener) {
  const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd >= 0) {
    sockets::connected_stream::set_tcp_no_delay(fd);
    return std::optional<OwnedFd>(OwnedFd(fd));
  }
  // An interrupted call counts as nothing accepted yet, like an empty queue, so the caller's loop
  // goes on to its own exit and deadline checks instead of failing the handshake.
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return std::optional<OwnedFd>();
  return std::unexpected(last_error());
}

void set_nonblocking(int fd, bool on) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

// Makes one attempt without blocking in connect itself: the socket starts non-blocking, poll waits
// for at most limit, and the socket is switched back to blocking before it is returned.
std::expected<OwnedFd, io::IoError> connect_once(const sockaddr_storage& address, std::chrono::milliseconds limit) {
  OwnedFd fd(::socket(address.ss_family, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (fd.get() < 0) return std::unexpected(last_error());
  const socklen_t len = address.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  if (::connect(fd.get(), reinterpret_cast<const sockaddr*>(&address), len) != 0) {
    if (errno != EINPROGRESS) return std::unexpected(last_error());
    pollfd p{fd.get(), POLLOUT, 0};
    // A negative timeout would make poll wait forever, so a limit already used up is raised to 0.
    // With -5 ms left, poll returns at once, and an attempt still under way ends as TimedOut.
    const int ready = ::poll(&p, 1, static_cast<int>(std::max<std::int64_t>(limit.count(), 0)));
    if (ready == 0) return std::unexpected(io::IoError::custom(io::ErrorKind::TimedOut, "connection timed out"));
    if (ready < 0) return std::unexpected(last_error());
    // A ready socket only says that the attempt has ended. SO_ERROR tells how: 0 for a connection,
    // otherwise the errno, such as ECONNREFUSED, which connect_within looks for by kind.
    int err = 0;
    socklen_t err_len = sizeof err;
    ::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &err_len);
    if (err != 0) return std::unexpected(io::IoError::from_errno(err));
  }
  set_nonblocking(fd.get(), false);
  sockets::connected_stream::set_tcp_no_delay(fd.get());
  return fd;
}

// Both sides reach the wired step at about the same time, so the server may not listen yet when
// the client first tries: a refused connect is tried again until the time limit.
std::expected<OwnedFd, io::IoError> connect_within(const sockaddr_storage& address, std::chrono::milliseconds limit,
                                                   const std::function<bool()>& exit_requested) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (true) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    auto fd = connect_once(address, left);
    if (fd || fd.error().kind != io::ErrorKind::ConnectionRefused) return fd;
    // Another attempt is made only if it can start before the deadline. With a limit of 250 ms and
    // quick refusals, attempts start at about 0, 100 and 200 ms; the next would fall at 300, so
    // the third refusal is returned.
    if (exit_requested() || std::chrono::steady_clock::now() + std::chrono::milliseconds(100) >= deadline) return fd;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
}

}  // namespace

std::string_view state_name(State state) {
  // Indexed by the numeric value of State, so the names must stand in the order in which the enum
  // declares its states, and a new state needs its name at the same position.
  static constexpr std::string_view names[] = {
      "Begin",   "AwaitingPeerInfo", "ValidatedPeerInfo",     "AwaitingYourAddress", "AwaitingAdapterInfo",
      "ReceivedAdapterInfo", "AwaitingUsbPeerIdentity", "Paired", "AwaitingUdpPort", "AwaitingTCPConnection",
      "AwaitingUdpKeys", "Complete", "Cancelled"};
  return names[static_cast<std::size_t>(state)];
}

// --- records ---

std::expected<HandshakeType, io::IoError> HandshakeType::try_from_tcp(int fd) {
  auto local = local_address(fd);
  if (!local) return std::unexpected(std::move(local.error()));
  auto peer = peer_address(fd);
  if (!peer) return std::unexpected(std::move(peer.error()));
  return HandshakeType{Net{FinalizeSocketType::UDP, HandshakeAddrInfo{*local, *peer}}};
}

std::string HandshakeType::debug() const {
  if (const auto* h = std::get_if<UsbHost>(&value)) return fmt::format("UsbHost({})", h->device_id);
  if (std::holds_alternative<UsbClient>(value)) return "UsbClient";
  const auto& n = std::get<Net>(value);
  return fmt::format("Net({}, HandshakeAddrInfo {{ our_addr: {}, peer_addr: {} }})",
                     n.socket_type == FinalizeSocketType::UDP ? "UDP" : "TCP", protocol::socket_address_text(n.addrs.our_addr),
                     protocol::socket_address_text(n.addrs.peer_addr));
}

std::string PendingSocket::debug() const {
  if (const auto* h = std::get_if<UsbHost>(&value)) return fmt::format("UsbHost({})", h->device_id);
  if (const auto* c = std::get_if<UsbClient>(&value)) return fmt::format("UsbClient(TcpListener {{ fd: {} }})", c->listener.get());
  return fmt::format("Udp(UdpSocket {{ fd: {} }})", std::get<Udp>(value).socket.get());
}

std::string SessionState::debug() const {
  if (std::holds_alternative<std::monostate>(value)) return "None";
  if (const auto* p = std::get_if<PendingSocket>(&value)) return fmt::format("PendingSocket({})", p->debug());
  return fmt::format("ConnectedSocket({})", std::get<session::SessionSocket>(value).debug());
}

// Turns an accepted peer into a configuration for the USB paths. Misuse by the caller, such as a
// client role on a USB socket or a QUIC peer, throws logic_error; a peer identifier of the wrong
// kind comes back as a ListenerError.
std::expected<HandshakeConfig, listener::ListenerError> HandshakeConfig::try_from(const listener::AcceptedPeer& peer) {
  HandshakeConfig c;
  c.peer_name = peer.display_name();
  if (std::holds_alternative<listener::SocketType::Usb>(peer.socket.value)) {
    if (peer.our_role != Role::Server) {
      throw std::logic_error(
          "USB on the client does not uniquely resolve to Socket::Usb(UsbSocket).  Instead you should use "
          "`attempt_usb_handshake` which creates the appropriate handshake config.");
    }
    if (!peer.peer_identifier) throw std::logic_error("a USB peer always carries its identifier");
    const auto* device = std::get_if<listener::PeerIdentifier::DeviceId>(&peer.peer_identifier->value);
    if (!device) {
      auto e = listener::ListenerError::make(listener::ListenerError::Kind::WrongPeerId, peer.peer_identifier->debug());
      e.peer_identifier = peer.peer_identifier;
      return std::unexpected(std::move(e));
    }
    c.handshake_type = HandshakeType{HandshakeType::UsbHost{device->id}};
    c.role = Role::Server;
    c.adapter_type = AdapterType::USB;
    c.connectivity_source = ConnectivitySource::ListenerUSB;
    return c;
  }
  if (std::holds_alternative<listener::SocketType::Tcp>(peer.socket.value)) {
    // A plain TCP peer gets the UsbClient type, the end that later listens for the host.
    // remote_addr stays unset because the USB path skips the address exchange.
    c.handshake_type = HandshakeType{HandshakeType::UsbClient{}};
    c.role = peer.our_role;
    c.adapter_type = AdapterType::USB;
    c.connectivity_source = peer.connectivity_source;
    return c;
  }
  throw std::logic_error("a QUIC peer is configured from its connection (HandshakeConfig::for_net)");
}

HandshakeConfig HandshakeConfig::for_net(std::string peer_name, const SocketAddress& local, const SocketAddress& remote,
                                         Role role, AdapterType adapter_type, ConnectivitySource source) {
  HandshakeConfig c;
  c.peer_name = std::move(peer_name);
  // The remote address is kept twice: remote_addr is what YourAddress tells the peer, while the
  // pair in Net gives the ends to which the session socket is later bound and connected.
  c.remote_addr = remote;
  c.handshake_type = HandshakeType{HandshakeType::Net{FinalizeSocketType::UDP, HandshakeAddrInfo{local, remote}}};
  c.role = role;
  c.adapter_type = adapter_type;
  c.connectivity_source = source;
  return c;
}

HandshakeError HandshakeError::io_error(io::IoError e) {
  auto h = of(Kind::IoError);
  h.io = std::move(e);
  return h;
}

HandshakeError HandshakeError::protocol_error(protocol::HandshakeProtocolError e) {
  auto h = of(Kind::ProtocolError);
  h.protocol = std::move(e);
  return h;
}

HandshakeError HandshakeError::internal(std::string text) {
  auto h = of(Kind::Internal);
  h.text = std::move(text);
  return h;
}

std::string HandshakeError::to_string() const {
  switch (kind) {
    case Kind::IncompatibleVersion:
      return fmt::format("Other peer has incompatible protocol version - peer info: ({}, {})", peer ? peer->debug() : "None",
                         incompatible ? incompatible->debug() : "None");
    case Kind::IncompatibleApplication:
      return fmt::format("Other peer has incompatible identity: {}", peer ? peer->debug() : "None");
    case Kind::PairingRejected: return fmt::format("Pairing was rejected by peer: {}", text);
    case Kind::Timeout: return "Handshaking timed out";
    case Kind::ProtocolError: return "Error with handshake protocol/IO";
    case Kind::Incomplete: return "Error trying to get handshake result, handshake is incomplete";
    case Kind::IoError: return "IO Error communicating with socket";
    case Kind::UsbMuxError: return "Error communicating with the USB multiplexer (USB)";
    case Kind::Cancelled: return "Cancelled due to thread exit flag";
    case Kind::QuicError: return fmt::format("QUIC Error: {}", text);
    case Kind::IdentityError: return fmt::format("Error with identity store: {}", text);
    case Kind::AdapterFiltered:
      return fmt::format("Handshake failed due to {} not allowing {}", sorvik_runtime::store::connectivity::name(allowed),
                         adapter_name(filtered));
    case Kind::Internal: return text;
  }
  return {};
}

// --- construction and the log label ---

HandshakeRuntime::HandshakeRuntime(HandshakeConfig config, const tessa_identity::AppInfo& app_info, std::string protocol,
                                   std::unique_ptr<HandshakeStream> stream,
                                   std::shared_ptr<sorvik_runtime::store::GlobalState> global_state,
                                   std::shared_ptr<tessa_key_store::TessaKeyStorage> key_store, HandshakeServices services)
    : role_(config.role),
      connectivity_source_(config.connectivity_source),
      handshake_type_(std::move(config.handshake_type)),
      remote_addr_(config.remote_addr),
      peer_name_(std::move(config.peer_name)),
      protocol_(std::move(protocol)),
      stream_(std::move(stream)),
      receiver_(std::make_unique<runtime::stream::StreamReceiver>(stream_->take_reader())),
      our_peer_info_(protocol::PeerInfoPacket::from_app_info(app_info, protocol::kProtocolVersion, key_store->our_peer_id())),
      global_state_(std::move(global_state)),
      key_store_(std::move(key_store)),
      services_(std::move(services)) {
  // The clock comes from services_, since the parameter has been moved from. The initializers
  // above also lean on the member order: stream_ must exist before receiver_ takes its reader, and
  // our_peer_info_ must read key_store before key_store_ takes it.
  state_timestamp_ = services_.now();
}

HandshakeRuntime::HandshakeRuntime(HandshakeRuntime&&) noexcept = default;
HandshakeRuntime& HandshakeRuntime::operator=(HandshakeRuntime&&) noexcept = default;
HandshakeRuntime::~HandshakeRuntime() = default;

std::string HandshakeRuntime::source() const {
  auto thread = sorvik_utils::thread::current_name();
  return fmt::format("~{}~ {}-{}", thread.empty() ? "Unnamed thread" : thread,
                     listener::connectivity_source_name(connectivity_source_), optional_adapter(adapter_type_));
}

// --- the driver ---

Result<HandshakeStatus> HandshakeRuntime::check_state() {
  const auto label = dq(source());
  if (services_.now() - state_timestamp_ > kTimeout) {
    log::warn(kTarget, "/hs: [{}] Handshake timeout of {}s exceeded, cancelling", label, 30);
    return std::unexpected(HandshakeError::of(HandshakeError::Kind::Timeout));
  }
  // A tick in the state the previous one began in says what that one said: at Debug, so that a
  // handshake left waiting (on a pairing answer, on a silent peer) does not fill the log.
  tick_level_ = last_tick_state_ == state_ ? log::Level::Debug : log::Level::Info;
  last_tick_state_ = state_;
  // Sending comes first because it can move the state, and the reading rules below go by the new
  // one: the first tick sends our peer info in Begin and then already reads for the peer's in
  // AwaitingPeerInfo.
  if (auto sent = send_messages(); !sent) return std::unexpected(std::move(sent.error()));

  log::log(tick_level_, kTarget, "/hs: [{}] ----- check messages for state: {} -----", label, state_name(state_));
  std::optional<HandshakeMessageType> awaited = awaited_type(state_);
  if (warns_unhandled(state_)) {
    log::warn(kTarget, "Unhandled case for pending expected message for state: {}: {}", session::role_name(role_),
              state_name(state_));
  }
  bool read = true;
  if (const auto* net = std::get_if<HandshakeType::Net>(&handshake_type_.value); net && net->socket_type == FinalizeSocketType::TCP) {
    read = state_ != State::Paired && state_ != State::AwaitingTCPConnection;
  } else if (std::holds_alternative<HandshakeType::UsbClient>(handshake_type_.value)) {
    // In AwaitingUdpPort the USB client waits on its own listener: the host sends no port message,
    // so the stream has nothing to give in this state.
    read = state_ != State::Paired && state_ != State::AwaitingUdpPort;
  } else if (awaited) {
    // A batch can hold more than one message. If the peer's info and its YourAddress arrived
    // together, the second is still in queue_ on the next tick, and it is processed without a read
    // that may bring nothing.
    for (const auto& m : queue_) {
      if (m.header.msg_type == static_cast<std::uint8_t>(*awaited)) read = false;
    }
  }
  if (!read) {
    log::debug(kTarget, "Expecting no messages now, skipping check");
  } else if (auto batch = receiver_->batch_read()) {
    no_data_count_ = 0;
    for (auto& m : batch->messages) queue_.push_back(std::move(m));
    std::string types;
    for (const auto& m : queue_) types += (types.empty() ? "" : ", ") + std::to_string(m.header.msg_type);
    log::info(kTarget, "/hs: [{}] queue after read: [{}]", label, types);
  } else {
    auto& error = batch.error();
    const auto* stream_error = std::get_if<sorvik_net::protocol::StreamReceiverError>(&error.value);
    if (error.kind == sorvik_net::protocol::ProtocolError::Kind::StreamReceiverError && stream_error &&
        stream_error->kind == sorvik_net::protocol::StreamReceiverError::Kind::NoDataFromSocket) {
      log::error(kTarget, "/hs: [{}] No data...", label);
      // Counts reads in a row that found no data; a successful batch sets the count back to 0.
      // Three are let pass and the fourth ends the handshake as an unexpected end of file.
      if (++no_data_count_ > 3) {
        log::error(kTarget, "/hs: [{}] Too many no data errors, bailing", label);
        return std::unexpected(HandshakeError::protocol_error(HandshakeProtocolError::io_error(io::IoError::unexpected_eof())));
      }
    } else if (error.kind == sorvik_net::protocol::ProtocolError::Kind::StreamReceiverError && stream_error) {
      // WouldBlock only means the peer has not sent yet, so the tick goes on. An error without io
      // details, or with another kind, ends the handshake.
      if (!stream_error->io || stream_error->io->kind != io::ErrorKind::WouldBlock) {
        return std::unexpected(HandshakeError::protocol_error(HandshakeProtocolError::io_error(
            stream_error->io.value_or(io::IoError::custom(io::ErrorKind::Other, "receive failed")))));
      }
    } else {
      return std::unexpected(HandshakeError::protocol_error(HandshakeProtocolError::protocol_error(std::move(error))));
    }
  }
  // Runs even when nothing was read: the message may already be in queue_, and some states wait
  // for a socket rather than a message.
  return process_messages();
}

// --- outgoing ---

Result<void> HandshakeRuntime::send_message(NetworkMessage message) {
  // Serializes the message and writes it whole before returning, so callers may move state_ once
  // it succeeds. After a failure, part of the message may already be on the stream.
  log::info(kTarget, "/hs: [{}] sending msg type: {}", dq(source()), message.header.msg_type);
  sorvik_net::protocol::Bytes bytes;
  sorvik_net::protocol::write_into(message, bytes);
  std::span<const std::uint8_t> rest(bytes);
  auto& writer = stream_->writer();
  while (!rest.empty()) {
    auto n = writer.write(rest);
    if (!n) return std::unexpected(HandshakeError::io_error(std::move(n.error())));
    // A write of 0 bytes makes no progress and would keep this loop running forever, so it counts
    // as an error. A short write is normal: if 25 of 40 bytes are taken, the loop goes on with the
    // other 15.
    if (*n == 0) return std::unexpected(HandshakeError::io_error(io::IoError::custom(io::ErrorKind::WriteZero, "failed to write whole buffer")));
    rest = rest.subspan(*n);
  }
  if (auto flushed = writer.flush(); !flushed) return std::unexpected(HandshakeError::io_error(std::move(flushed.error())));
  return {};
}

Result<void> HandshakeRuntime::send_messages() {
  const auto label = dq(source());
  log::log(tick_level_, kTarget, "/hs: [{}] ----- send messages for state: {} -----", label, state_name(state_));
  // Does the one step the state calls for and moves state_ only after its message has gone out, so
  // a failed send leaves the state as it was. States that only wait for the peer fall to the
  // default.
  switch (state_) {
    case State::Begin: {
      auto m = protocol::peer_info_message(our_peer_info_);
      if (!m) return std::unexpected(HandshakeError::protocol_error(std::move(m.error())));
      if (auto s = send_message(std::move(*m)); !s) return s;
      state_ = State::AwaitingPeerInfo;
      log::info(kTarget, "/hs: [{}] sent peer info (type 1) Begin mutated -> AwaitingPeerInfo (type 2): {}", label,
                our_peer_info_.pretty_debug());
      return {};
    }
    case State::ValidatedPeerInfo: {
      if (handshake_type_.is_usb()) {
        log::info(kTarget, "/hs: [{}] we're USB, skipping address/adapter exchange", label);
        // USB needs no agreement between adapter kinds, so the interface is set here and
        // resolve_interface_types is not used; Paired fails if agreed_interface_ is empty.
        agreed_interface_ = ResolvedAdapterType::USB;
        state_ = State::ReceivedAdapterInfo;
        return {};
      }
      if (!remote_addr_) return std::unexpected(HandshakeError::internal("a network handshake without the peer's address"));
      // The peer is told the address we see it at. It looks that address up among its own adapters
      // in AwaitingYourAddress to learn which one carries this connection.
      auto m = protocol::your_address_message(*remote_addr_);
      if (!m) return std::unexpected(HandshakeError::protocol_error(std::move(m.error())));
      if (auto s = send_message(std::move(*m)); !s) return s;
      state_ = State::AwaitingYourAddress;
      return {};
    }
    case State::ReceivedAdapterInfo: {
      // Over USB the client sends its identity and the server waits for it; over a network both go
      // straight to Paired. The client fails with IdentityError if the key store cannot give our
      // own identity.
      if (role_ == Role::Server) {
        state_ = handshake_type_.is_usb() ? State::AwaitingUsbPeerIdentity : State::Paired;
      } else if (handshake_type_.is_usb()) {
        log::info(kTarget, "/hs: [{}] client sending peer identity over USB", label);
        auto ours = key_store_->our_peer_info();
        if (!ours) {
          auto e = HandshakeError::of(HandshakeError::Kind::IdentityError);
          e.text = ours.error().to_string();
          return std::unexpected(std::move(e));
        }
        auto m = protocol::my_identity_message(*ours);
        if (!m) return std::unexpected(HandshakeError::protocol_error(std::move(m.error())));
        if (auto s = send_message(std::move(*m)); !s) return s;
        state_ = State::Paired;
      } else {
        state_ = State::Paired;
      }
      // The second part of the handshake gets its own 30 s: the waits for a port or an incoming
      // connection count their deadline from here.
      state_timestamp_ = services_.now();
      return {};
    }
    case State::Paired: {
      log::info(kTarget, "/hs: [{}] paired:", label);
      if (!agreed_interface_) return std::unexpected(HandshakeError::internal("Expected an agreed interface type for handshaking"));
      switch (*agreed_interface_) {
        case ResolvedAdapterType::P2PUSB:
        case ResolvedAdapterType::Ethernet:
        case ResolvedAdapterType::Thunderbolt: {
          // The wired kinds switch the handshake type to TCP together with the state. check_state
          // goes by the type to stop reading messages, and finalize_tcp_socket, which runs later
          // in this same tick, refuses a type that is not TCP.
          auto* net = std::get_if<HandshakeType::Net>(&handshake_type_.value);
          if (!net) return std::unexpected(HandshakeError::internal("Unexpected handshake type"));
          net->socket_type = FinalizeSocketType::TCP;
          state_ = State::AwaitingTCPConnection;
          log::info(kTarget, "/conn mutating to {}", state_name(state_));
          return {};
        }
        default: return exchange_udp_ports();
      }
    }
    default:
      log::log(tick_level_, kTarget, "/hs: [{}] nothing to send for state: {}", label, state_name(state_));
      return {};
  }
}

// Prepares our end of the session socket and parks it in session_state_ as a PendingSocket, then
// tells the peer its port. await_udp_port later takes the parked socket out and checks that it
// fits the handshake type.
Result<void> HandshakeRuntime::exchange_udp_ports() {
  const auto label = dq(source());
  std::uint16_t port = 0;
  if (const auto* host = std::get_if<HandshakeType::UsbHost>(&handshake_type_.value)) {
    // The host opens no socket here: it will connect to the port the device names, so it sends no
    // port message and keeps only the device id.
    session_state_.value = PendingSocket{PendingSocket::UsbHost{host->device_id}};
    log::info(kTarget,
              "/hs: [{}] our port is 0, so we must be the USB host: awaiting the port to connect our USB multiplexer "
              "transport to, mutated -> AwaitingUdpPort",
              label);
    state_ = State::AwaitingUdpPort;
    return {};
  }
  if (std::holds_alternative<HandshakeType::UsbClient>(handshake_type_.value)) {
    // The number sent in the datagram port message belongs to a TCP listener on this path. The
    // port field stays 0, so the kernel picks a free one, and the loopback address keeps the
    // listener off the network interfaces.
    sockaddr_in loopback{};
    loopback.sin_family = AF_INET;
    loopback.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sockaddr_storage address{};
    std::memcpy(&address, &loopback, sizeof loopback);
    auto listener = bound_socket(SOCK_STREAM, address);
    if (!listener) return std::unexpected(HandshakeError::io_error(listener.error()));
    auto local = local_address(listener->get());
    if (!local) return std::unexpected(HandshakeError::io_error(local.error()));
    log::info(kTarget, "/pa UsbClient using Fake-UDP TCP socket bound: {}", protocol::socket_address_text(*local));
    // accept_once depends on this: on a blocking listener it would not return until a connection
    // came, and the exit flag and the deadline would go unchecked.
    set_nonblocking(listener->get(), true);
    port = port_of(*local);
    session_state_.value = PendingSocket{PendingSocket::UsbClient{std::move(*listener)}};
  } else {
    const auto& net = std::get<HandshakeType::Net>(handshake_type_.value);
    if (net.socket_type == FinalizeSocketType::TCP) {
      return std::unexpected(HandshakeError::internal(
          fmt::format("Unexpected handshake state {} while attempting to exchange UDP ports", handshake_type_.debug())));
    }
    // The role's numeric value is subtracted, so ends with different values do not compete for one
    // port on the same machine. With client_udp_port at 9000, a role whose value is 1 tries 8999.
    const std::uint16_t preferred =
        static_cast<std::uint16_t>(services_.client_udp_port - static_cast<std::uint16_t>(role_));
    // The scope id stays: Linux refuses to bind a link-local address without it.
    auto address = with_port(net.addrs.our_addr, preferred, true);
    auto socket = bound_socket(SOCK_DGRAM, address);
    if (socket) {
      port = preferred;
    } else {
      log::error(kTarget, "Error binding UdpSocket: {} - {}, reverting to random port", socket.error().debug(),
                 protocol::socket_address_text(address_of(address)));
      // Port 0 lets the kernel choose. The peer learns the port from our message, so nothing
      // depends on getting the preferred one; a second failure ends the handshake.
      socket = bound_socket(SOCK_DGRAM, with_port(net.addrs.our_addr, 0, true));
      if (!socket) return std::unexpected(HandshakeError::io_error(socket.error()));
    }
    auto local = local_address(socket->get());
    if (!local) return std::unexpected(HandshakeError::io_error(local.error()));
    port = port_of(*local);
    log::info(kTarget, "UDP socket bound: {}", protocol::socket_address_text(*local));
    session_state_.value = PendingSocket{PendingSocket::Udp{std::move(*socket)}};
  }
  if (auto s = send_message(protocol::udp_port_message(port)); !s) return s;
  log::info(kTarget, "/hs: [{}] {}: Sent UDP port mutated -> AwaitingUdpPort", label, session::role_name(role_));
  state_ = State::AwaitingUdpPort;
  return {};
}

// --- incoming ---

std::optional<NetworkMessage> HandshakeRuntime::next_message() {
  if (queue_.empty()) return std::nullopt;
  auto m = std::move(queue_.front());
  queue_.pop_front();
  return m;
}

// Takes the next message and converts it to Packet under the name var. It returns from the
// enclosing function: Waiting when the queue is empty, a protocol error when the message does not
// convert. So it fits only functions that return a Result of HandshakeStatus, and each use needs a
// scope where both names it declares are free.
#define SORVIK_TAKE(var, Packet)                                                                    \
  auto var##_message = next_message();                                                              \
  if (!var##_message) return HandshakeStatus::Waiting;                                              \
  auto var = Packet::try_from(std::move(*var##_message));                                           \
  if (!var) return std::unexpected(HandshakeError::protocol_error(std::move(var.error())));

// Takes at most one message per call and acts on it according to state_. Waiting is also returned
// after progress: ValidatedPeerInfo, for example, is acted on by send_messages in the next tick.
Result<HandshakeStatus> HandshakeRuntime::process_messages() {
  const auto label = dq(source());
  switch (state_) {
    case State::AwaitingPeerInfo: {
      log::log(tick_level_, kTarget, "/hs: [{}] AwaitingPeerInfo expecting PeerInfoPacket", label);
      SORVIK_TAKE(peer, protocol::PeerInfoPacket)
      const auto verdict = our_peer_info_.is_compatible(*peer);
      if (verdict.kind == protocol::PeerCompatibility::Kind::IncompatibleProtocol) {
        log::error(kTarget, "Incompatible protocol: {} vs our {} ({})", peer->protocol_version, protocol::kProtocolVersion,
                   verdict.protocol->debug());
        state_ = State::Cancelled;
        auto e = HandshakeError::of(HandshakeError::Kind::IncompatibleVersion);
        e.peer = std::move(*peer);
        e.incompatible = verdict.protocol;
        return std::unexpected(std::move(e));
      }
      if (verdict.kind == protocol::PeerCompatibility::Kind::IncompatibleApplication) {
        log::error(kTarget, "Incompatible peer application: {}", peer->debug());
        state_ = State::Cancelled;
        auto e = HandshakeError::of(HandshakeError::Kind::IncompatibleApplication);
        e.peer = std::move(*peer);
        return std::unexpected(std::move(e));
      }
      peer_info_ = std::move(*peer);
      log::info(kTarget, "/hs: [{}] process_msg AwaitingPeerInfo mutated -> ValidatedPeerInfo", label);
      state_ = State::ValidatedPeerInfo;
      return HandshakeStatus::Waiting;
    }
    case State::AwaitingYourAddress: {
      log::log(tick_level_, kTarget, "/hs: [{}] ValidatedPeerInfo expecting YourAddressPacket", label);
      SORVIK_TAKE(ours, protocol::YourAddressPacket)
      log::info(kTarget, "/hs: [{}] Received your address: {}", label, protocol::socket_address_text(ours->address));
      // Looks for one of our adapters that carries the address the peer sees us at. Behind address
      // translation there is normally none, and we report Unknown with possibly_remote set; a
      // failed lookup is reported to the peer the same way.
      auto found = adapter_type_for_address(ours->address, services_.adapters);
      bool possibly_remote = true;
      if (!found) {
        log::error(kTarget, "Failed to lookup our adapter: {}", found.error().to_string());
        adapter_type_ = AdapterType::Unknown;
      } else if (!*found) {
        adapter_type_ = AdapterType::Unknown;
        // source() is called again instead of using label, because adapter_type_ has changed since
        // label was made.
        log::info(kTarget, "/hs: [{}] No adapter found, possibly remote", dq(source()));
      } else {
        adapter_type_ = **found;
        possibly_remote = false;
        log::info(kTarget, "/hs: [{}] Sending our adapter: {}", dq(source()), adapter_name(**found));
      }
      auto m = protocol::my_adapter_message(*adapter_type_, possibly_remote);
      if (!m) return std::unexpected(HandshakeError::protocol_error(std::move(m.error())));
      if (auto s = send_message(std::move(*m)); !s) return std::unexpected(std::move(s.error()));
      state_ = State::AwaitingAdapterInfo;
      return HandshakeStatus::Waiting;
    }
    case State::AwaitingAdapterInfo: {
      log::log(tick_level_, kTarget, "/hs: [{}] AwaitingAdapterInfo expecting MyAdapterTypePacket", label);
      SORVIK_TAKE(theirs, protocol::MyAdapterTypePacket)
      const AdapterType peer = theirs->adapter_type;
      log::info(kTarget, "/hs: [{}] Received adapter: {} - possibly_remote: {}", label, adapter_name(peer),
                theirs->possibly_remote);
      state_ = State::ReceivedAdapterInfo;
      const AllowedDataLinkType allowed = global_state_->connectivity.allowed_data_link_type();
      bool passes = false;
      // The filter goes by the adapter the peer reported. With EthernetOnly a peer on Wi-Fi does
      // not pass and the handshake ends with AdapterFiltered, which carries both the rule and the
      // adapter.
      switch (allowed) {
        case AllowedDataLinkType::Any: passes = true; break;
        case AllowedDataLinkType::WifiOnly: passes = peer == AdapterType::WiFi; break;
        case AllowedDataLinkType::EthernetOnly: passes = peer == AdapterType::Ethernet; break;
        case AllowedDataLinkType::ThunderboltOnly: passes = peer == AdapterType::Thunderbolt; break;
        case AllowedDataLinkType::USBOnly: passes = peer == AdapterType::USB; break;
      }
      if (!passes) {
        log::error(kTarget, "Incoming connection on adapter {} is filtered({}), dropping", adapter_name(peer),
                   sorvik_runtime::store::connectivity::name(allowed));
        auto e = HandshakeError::of(HandshakeError::Kind::AdapterFiltered);
        e.allowed = allowed;
        e.filtered = peer;
        return std::unexpected(std::move(e));
      }
      // AwaitingYourAddress set adapter_type_ before this state could be reached, so the value is
      // present and resolve_interface_types does not throw.
      agreed_interface_ = resolve_interface_types(adapter_type_, peer);
      return HandshakeStatus::Waiting;
    }
    // Only the server of a USB handshake gets here, from ReceivedAdapterInfo; the client sends its
    // identity at that same point.
    case State::AwaitingUsbPeerIdentity: {
      log::log(tick_level_, kTarget, "/hs: [{}] AwaitingPeerIdentity expecting PeerIdentityPacket", label);
      SORVIK_TAKE(identity, protocol::PeerIdentityPacket)
      if (!handshake_type_.is_usb()) {
        log::warn(kTarget, "/hs: Unexpected PeerIdentityPacket when we're not USB");
      } else {
        log::info(kTarget, "/hs: [{}] Received PeerInfo: {}", label, identity->debug());
        if (auto stored = key_store_->authorize_peer(identity->info, tessa_peer_identity::AuthorizationKind::Authorized);
            !stored) {
          log::error(kTarget, "Failed to auto-authorize peer: {}", stored.error().to_string());
        }
      }
      state_ = State::Paired;
      return HandshakeStatus::Waiting;
    }
    case State::AwaitingUdpPort: return await_udp_port();
    case State::AwaitingTCPConnection: return finalize_tcp_socket();
    case State::AwaitingUdpKeys: return await_udp_keys();
    case State::Complete: return HandshakeStatus::Complete;
    default:
      log::log(tick_level_, kTarget, "/hs: [{}] {}: Nothing to process, state: {}", label, session::role_name(role_), state_name(state_));
      return HandshakeStatus::Waiting;
  }
}

// --- the session socket ---

Result<HandshakeStatus> HandshakeRuntime::await_udp_port() {
  // Turns the parked socket into the session socket, in a different way for each handshake type.
  // The USB host and the network side need the peer's port message first; the USB client waits for
  // the host to connect to its listener.
  const auto label = dq(source());
  if (const auto* host = std::get_if<HandshakeType::UsbHost>(&handshake_type_.value)) {
    (void)host;
    log::log(tick_level_, kTarget, "/hs: [{}] HandshakeType::UsbHost -> AwaitingUdpPort expecting DatagramPortPacket", label);
    SORVIK_TAKE(port, protocol::DatagramPortPacket)
    auto taken = std::exchange(session_state_, SessionState{});
    // std::exchange has left session_state_ empty, so an error from here on leaves no half-made
    // socket in it. A missing or wrong kind of pending socket ends as Incomplete.
    const auto* pending = std::get_if<PendingSocket>(&taken.value);
    const auto* usb = pending ? std::get_if<PendingSocket::UsbHost>(&pending->value) : nullptr;
    if (!usb) {
      log::error(kTarget, "Invalid state for awaiting UDP port: {}", taken.debug());
      return std::unexpected(HandshakeError::of(HandshakeError::Kind::Incomplete));
    }
    if (!services_.usbmux_connect) {
      auto e = HandshakeError::of(HandshakeError::Kind::UsbMuxError);
      e.text = "no USB multiplexer";
      return std::unexpected(std::move(e));
    }
    auto fd = services_.usbmux_connect(usb->device_id, port->port);
    if (!fd) {
      auto e = HandshakeError::of(HandshakeError::Kind::UsbMuxError);
      e.text = fd.error();
      return std::unexpected(std::move(e));
    }
    log::info(kTarget, "USB connected to {}", sockets::connected_socket::address_result_debug(peer_address(*fd)));
    session_state_.value = session::SessionSocket::stream(sockets::connected_stream::ConnectedSyncStream::new_usb(*fd));
    state_ = State::Complete;
    return HandshakeStatus::Complete;
  }
  if (std::holds_alternative<HandshakeType::UsbClient>(handshake_type_.value)) {
    log::log(tick_level_, kTarget, "/hs: [{}] HandshakeType::UsbClient -> AwaitingUdpPort expecting socket", label);
    // The listener belongs to taken during the wait. It is closed with taken on success, when it
    // is no longer needed, and on an accept error.
    auto taken = std::exchange(session_state_, SessionState{});
    auto* pending = std::get_if<PendingSocket>(&taken.value);
    auto* client = pending ? std::get_if<PendingSocket::UsbClient>(&pending->value) : nullptr;
    if (!client) {
      log::warn(kTarget, "Invalid state for awaiting udp port: {}", taken.debug());
      return std::unexpected(HandshakeError::of(HandshakeError::Kind::Incomplete));
    }
    // The host's connection is waited for in slices, so the 30 s period and the exit flag hold.
    const auto deadline = state_timestamp_ + kTimeout;
    while (true) {
      auto accepted = accept_once(client->listener.get());
      if (!accepted) return std::unexpected(HandshakeError::io_error(accepted.error()));
      if (*accepted) {
        set_nonblocking((*accepted)->get(), false);
        session_state_.value =
            session::SessionSocket::stream(sockets::connected_stream::ConnectedSyncStream::new_usb_tcp((*accepted)->release()));
        state_ = State::Complete;
        return HandshakeStatus::Complete;
      }
      // Leaving the loop is not a failure yet. Waiting is returned, and a later check_state finds
      // more than 30 s gone and reports Timeout; after an exit request the caller gets control
      // back without another wait.
      if (exit_requested() || services_.now() >= deadline) break;
      pollfd p{client->listener.get(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(services_.accept_slice.count()));
      if (exit_requested() || services_.now() >= deadline) break;
    }
    // Put back so that the next tick finds the listener again; without this that tick would end as
    // Incomplete.
    session_state_ = std::move(taken);
    return HandshakeStatus::Waiting;
  }
  auto& net = std::get<HandshakeType::Net>(handshake_type_.value);
  if (net.socket_type == FinalizeSocketType::TCP) {
    return std::unexpected(HandshakeError::internal(fmt::format(
        "Unexpected state `{}` while exchanging UDP ports for agreed interface: {}", state_name(state_), optional_interface(agreed_interface_))));
  }
  log::log(tick_level_, kTarget, "/hs: [{}] HandshakeType::Net -> AwaitingUdpPort expecting DatagramPortPacket", label);
  SORVIK_TAKE(port, protocol::DatagramPortPacket)
  auto taken = std::exchange(session_state_, SessionState{});
  auto* pending = std::get_if<PendingSocket>(&taken.value);
  auto* udp = pending ? std::get_if<PendingSocket::Udp>(&pending->value) : nullptr;
  if (!udp) {
    log::warn(kTarget, "Invalid state for awaiting udp port: {}", taken.debug());
    return std::unexpected(HandshakeError::of(HandshakeError::Kind::Incomplete));
  }
  // The scope id stays: a link-local peer cannot be reached without it.
  const auto peer = with_port(net.addrs.peer_addr, port->port, true);
  const socklen_t len = peer.ss_family == AF_INET6 ? sizeof(sockaddr_in6) : sizeof(sockaddr_in);
  // connect on a datagram socket sends nothing. It fixes the peer, so later sends need no address
  // and the kernel delivers only datagrams that come from it.
  if (::connect(udp->socket.get(), reinterpret_cast<const sockaddr*>(&peer), len) != 0) {
    return std::unexpected(HandshakeError::io_error(last_error()));
  }
  log::info(kTarget, "UDP socket connected to {}", protocol::socket_address_text(address_of(peer)));
  // release hands the descriptor to the wrapper; without it the destructor of taken would close a
  // socket still in use.
  auto socket = sockets::connected_socket::UdpSocket::wrap(udp->socket.release());
  // The plain protocol has no key step and is finished here, while the other branch still has to
  // swap keys. Both ends must judge the protocol alike, or one would wait for keys that never
  // come.
  if (protocol_ == kPlainDatagramProtocol) {
    log::info(kTarget, "UDP can't do encryption, protocol: {}", protocol_);
    session_state_.value = session::SessionSocket::datagram(std::move(socket));
    state_ = State::Complete;
    return HandshakeStatus::Complete;
  }
  log::info(kTarget, "UDP can do encryption, enabling, protocol: {}", protocol_);
  auto enabled = sockets::encrypted_udp::enable_encryption(std::move(socket));
  session_state_.value = session::SessionSocket::datagram(std::move(enabled.socket));
  // The packet goes out even when we have no keys, then with an empty list, since the peer waits
  // for this message type before it can finish.
  protocol::MyUdpKeysPacket keys{enabled.keys ? enabled.keys->keys : std::vector<protocol::CipherKey>{}};
  auto m = protocol::network_message_for(HandshakeMessageType::MyUdpKeys, std::move(keys));
  if (!m) return std::unexpected(HandshakeError::protocol_error(std::move(m.error())));
  if (auto s = send_message(std::move(*m)); !s) return std::unexpected(std::move(s.error()));
  state_ = State::AwaitingUdpKeys;
  return HandshakeStatus::Waiting;
}

// Opens a second connection for the session on a wired link: the server listens on wired_port at
// its handshake address and the client connects there. Both ends need the same wired_port, as it
// is not sent to the peer.
Result<HandshakeStatus> HandshakeRuntime::finalize_tcp_socket() {
  auto* net = std::get_if<HandshakeType::Net>(&handshake_type_.value);
  if (!net || net->socket_type != FinalizeSocketType::TCP) {
    return std::unexpected(HandshakeError::internal(fmt::format(
        "Unexpected state `{}`  while awaiting tcp connection for agreed interface: {}", state_name(state_), optional_interface(agreed_interface_))));
  }
  log::info(kTarget, "/conn wired host our_addr: {}, peer_addr: {}", protocol::socket_address_text(net->addrs.our_addr),
            protocol::socket_address_text(net->addrs.peer_addr));
  const auto interface = optional_interface(agreed_interface_);
  OwnedFd stream;
  if (role_ == Role::Server) {
    const auto address = with_port(net->addrs.our_addr, services_.wired_port, true);
    log::info(kTarget, "{} bind to and listening for candidate on {}", interface, protocol::socket_address_text(address_of(address)));
    auto listener = bound_socket(SOCK_STREAM, address);
    if (!listener) return std::unexpected(HandshakeError::io_error(listener.error()));
    set_nonblocking(listener->get(), true);
    // Accepted in slices, so the 30 s period and the exit flag hold while the peer is awaited.
    const auto deadline = state_timestamp_ + kTimeout;
    while (true) {
      auto accepted = accept_once(listener->get());
      if (!accepted) return std::unexpected(HandshakeError::io_error(accepted.error()));
      if (*accepted) {
        auto from = peer_address((*accepted)->get());
        // The connection must come from the address of the handshake peer; its port is not
        // compared. Another connection is dropped and the loop accepts again.
        if (from && same_ip(*from, net->addrs.peer_addr)) {
          log::info(kTarget, "Accepted connection: (TcpStream {{ fd: {} }}, {})", (*accepted)->get(),
                    protocol::socket_address_text(*from));
          stream = std::move(**accepted);
          break;
        }
        continue;  // not our peer: closed as it goes out of scope
      }
      // Unlike the USB client's wait, this one ends with an error itself: the listener is local to
      // this call, so there is nothing to keep for another tick.
      if (exit_requested()) return std::unexpected(HandshakeError::of(HandshakeError::Kind::Cancelled));
      if (services_.now() >= deadline) return std::unexpected(HandshakeError::of(HandshakeError::Kind::Timeout));
      // The poll result is not needed: after a connection, a timeout or a signal the loop goes
      // back to accept_once, which finds out what happened. accept_slice thus bounds how long the
      // exit flag can go unseen in one wait.
      pollfd p{listener->get(), POLLIN, 0};
      ::poll(&p, 1, static_cast<int>(services_.accept_slice.count()));
    }
    set_nonblocking(stream.get(), false);
  } else {
    const auto address = with_port(net->addrs.peer_addr, services_.wired_port, true);
    log::info(kTarget, "{} Connecting to peer on {}", interface, protocol::socket_address_text(address_of(address)));
    // This wait is bounded by wired_connect_limit and not by the 30 s period, which check_state
    // looks at only between ticks.
    auto connected = connect_within(address, services_.wired_connect_limit, services_.exit_requested);
    if (!connected) return std::unexpected(HandshakeError::io_error(connected.error()));
    log::info(kTarget, "Accepted connection: TcpStream {{ fd: {} }}", connected->get());
    stream = std::move(*connected);
  }
  session_state_.value = session::SessionSocket::stream(sockets::connected_stream::ConnectedSyncStream::new_usb_tcp(stream.release()));
  state_ = State::Complete;
  return HandshakeStatus::Complete;
}

Result<HandshakeStatus> HandshakeRuntime::await_udp_keys() {
  // Last step of an encrypted datagram session. await_udp_port stored the socket before our own
  // keys went out, so it is already in session_state_ when the peer's arrive; those are installed
  // on its receive side.
  SORVIK_TAKE(keys, protocol::MyUdpKeysPacket)
  auto* socket = std::get_if<session::SessionSocket>(&session_state_.value);
  auto* datagram = socket ? std::get_if<session::SessionSocket::Datagram>(&socket->value) : nullptr;
  if (!datagram) {
    return std::unexpected(HandshakeError::internal(fmt::format("Invalid state for receiving UDP keys: {}", session_state_.debug())));
  }
  auto installed = sockets::encrypted_udp::update_encrypted_socket_recv_keys(
      *datagram->socket, sockets::encrypted_udp::SharedKeyPool{std::move(keys->keys)});
  if (!installed) log::error(kTarget, "The peer's datagram keys were refused: {}", installed.error().message);
  state_ = State::Complete;
  return HandshakeStatus::Complete;
}

#undef SORVIK_TAKE

// --- agreement and finalization ---

std::expected<std::optional<AdapterType>, tessa_sysinfo::network::NetworkError> adapter_type_for_address(
    const SocketAddress& address, const HandshakeServices::Adapters& adapters) {
  // Tells three results apart: an error when the adapters cannot be listed, an empty optional when
  // none matches the address, and the adapter's kind when one does. AwaitingYourAddress logs the
  // first two differently.
  auto list = adapters();
  if (!list) return std::unexpected(std::move(list.error()));
  tessa_sysinfo::network::IpAddr ip;
  if (address.storage.ss_family == AF_INET6) {
    ip.v6 = true;
    std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_addr, 16);
  } else {
    std::memcpy(ip.bytes.data(), &reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_addr, 4);
  }
  if (auto adapter = tessa_sysinfo::network::adapter_for_address(*list, ip)) return std::optional<AdapterType>(adapter->if_type);
  return std::optional<AdapterType>();
}

// The rules give the same answer with the two kinds swapped, so both ends reach the same interface
// on their own without a further message. Wi-Fi against Ethernet gives EthernetAndWiFi on either
// side.
ResolvedAdapterType HandshakeRuntime::resolve_interface_types(std::optional<AdapterType> ours_opt, AdapterType theirs) {
  if (!ours_opt) throw std::logic_error("the interface agreement needs our adapter kind");
  const AdapterType ours = *ours_opt;
  using A = AdapterType;
  using R = ResolvedAdapterType;
  auto is = [&](A x, A y) { return ours == x && theirs == y; };
  std::optional<R> agreed;
  if (is(A::WiFi, A::WiFi)) agreed = R::WiFi;
  else if (is(A::Unknown, A::Ethernet) || is(A::WiFi, A::Ethernet) || is(A::Ethernet, A::Unknown) || is(A::Ethernet, A::WiFi))
    agreed = R::EthernetAndWiFi;
  else if (is(A::Ethernet, A::Ethernet) || is(A::Ethernet, A::Thunderbolt) || is(A::Thunderbolt, A::Ethernet))
    agreed = R::Ethernet;
  else if (is(A::Thunderbolt, A::Thunderbolt)) agreed = R::Thunderbolt;
  else if (is(A::USB, A::USB)) agreed = R::USB;
  // A pair without a rule, such as Unknown with Unknown or Thunderbolt with Wi-Fi, becomes WiFi,
  // which leads to the UDP path instead of failing the handshake.
  if (!agreed) {
    agreed = R::WiFi;
    log::warn(kTarget, "/conn mismatched interface types: {} | {}, falling back to {}", adapter_name(ours), adapter_name(theirs),
              connectivity::adapter_type_name(*agreed));
  }
  log::info(kTarget, "/pa conn agreed interface type {} | {} -> {}", adapter_name(ours), adapter_name(theirs),
            connectivity::adapter_type_name(*agreed));
  return *agreed;
}

// Can be called once: it gives up stream_ and receiver_ even when it ends as Incomplete, so the
// caller should have seen Complete from check_state first.
Result<FinalizedSocket> HandshakeRuntime::finalize_connected_socket() && {
  std::optional<listener::PeerName> remote_name;
  if (peer_info_) remote_name = peer_info_->hostname;

  // Read-ahead is kept: queued messages, then the bytes not yet cut, reach the session first.
  protocol::Bytes read_ahead;
  if (!queue_.empty()) {
    std::string listed;
    for (const auto& m : queue_) {
      listed += (listed.empty() ? "" : ", ") + m.display();
      // Messages already cut are serialized again so that the session sees the bytes in stream
      // order: two queued messages and then half of a third from take_pending come out as two and
      // a half messages in a row.
      sorvik_net::protocol::write_into(m, read_ahead);
    }
    log::info(kTarget, "Handshake read ahead of its finalization; these messages go to the session first: [{}]", listed);
  }
  auto pending = receiver_->take_pending();
  read_ahead.insert(read_ahead.end(), pending.begin(), pending.end());

  // The uncut bytes were taken out first, because this call gives up the receiver. The reader goes
  // back to the stream, which needs it to form the coordinator socket.
  auto reader = std::move(*receiver_).into_inner();
  receiver_.reset();
  // Has to come before into_connected, which consumes the stream. A USB handshake does not look up
  // its adapter, so there is nothing to pass on there.
  if (adapter_type_) stream_->learn_adapter_type(static_cast<sockets::connected_stream::AdapterType>(*adapter_type_));
  auto coordinator = std::move(*stream_).into_connected(std::move(reader));
  stream_.reset();

  auto* socket = std::get_if<session::SessionSocket>(&session_state_.value);
  // The result needs all of these. The log line lists them, since the error itself only says
  // Incomplete.
  if (!agreed_interface_ || state_ != State::Complete || !socket || !remote_name) {
    log::error(kTarget,
               "Unable to produce result() from HandshakeRuntime, missing port or wrong state: port: {} state: {}, "
               "remote_name: {}, agreed_interface_type: {}",
               session_state_.debug(), state_name(state_),
               remote_name ? fmt::format("Some(PeerName({}))", dq(*remote_name)) : "None", optional_interface(agreed_interface_));
    return std::unexpected(HandshakeError::of(HandshakeError::Kind::Incomplete));
  }
  return FinalizedSocket{std::move(coordinator), std::move(*socket), std::move(*remote_name), *agreed_interface_,
                         std::move(read_ahead)};
}

// Joins the two sockets into one session: the handshake's stream stays on as the coordinator
// beside the session socket. The read-ahead is set before the session is handed out, so bytes the
// handshake already took from the stream are not lost.
listener::PendingConnectedSession into_pending_session(FinalizedSocket finalized, Role role) {
  session::ConnectedSession connected(role, std::move(finalized.session_socket), std::move(finalized.coordinator_socket),
                                      finalized.agreed_interface);
  connected.set_read_ahead(std::move(finalized.read_ahead));
  return listener::PendingConnectedSession{std::move(connected), std::move(finalized.remote_name), std::nullopt};
}

}  // namespace sorvik_net::handshake
