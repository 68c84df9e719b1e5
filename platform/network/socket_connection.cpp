/*
 * Carries peer-to-peer connections over TCP and UDP sockets that are bound to one network
 * interface. A connection with its own socket reads on the event loop's thread and arms reading
 * while a receive waits, so a slow application slows the peer; what arrives is kept until the
 * pending receive takes it. Sends are written on the caller's thread, while state changes go
 * through the serial queue given to start. A UDP listener shares one socket among its peers and
 * passes each datagram to the flow of its sender.
 */
#include "platform/network/socket_connection.h"

#include <arpa/inet.h>
#include <net/if.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/ip.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/epoll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <fmt/format.h>

#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>

#include "platform/network/internal/event_loop.h"

namespace platform::network {

namespace {

using internal::EventLoop;

// A UDP length field stops at 65535, so a buffer of 65536 bytes takes any such datagram whole; a
// smaller one would have recv cut it off.
constexpr std::size_t kReadChunk = 65536;
// The code point fills the upper six bits of the byte and the lower two belong to congestion
// notification, so 34 becomes 136.
constexpr int kDscpAf41Tos = 34 << 2;

// Closes its descriptor when the last shared owner lets go. A thread that holds a copy can keep
// using the number without it being closed and given to another socket meanwhile.
struct Fd {
  int value = -1;
  explicit Fd(int fd) : value(fd) {}
  ~Fd() {
    if (value >= 0) ::close(value);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Room for an address of either family. A length of 0 means that no address is known, which
// hostPort turns into nullopt.
struct Address {
  sockaddr_storage storage{};
  socklen_t length = 0;
  const sockaddr* raw() const { return reinterpret_cast<const sockaddr*>(&storage); }
  sockaddr* raw() { return reinterpret_cast<sockaddr*>(&storage); }
};

// IPv4 peers of a dual-stack socket show as ::ffff:a.b.c.d; they are named and routed as IPv4.
Address unmapped(const Address& in) {
  if (in.storage.ss_family != AF_INET6) return in;
  const auto& v6 = reinterpret_cast<const sockaddr_in6&>(in.storage);
  if (!IN6_IS_ADDR_V4MAPPED(&v6.sin6_addr)) return in;
  Address out;
  auto& v4 = reinterpret_cast<sockaddr_in&>(out.storage);
  v4.sin_family = AF_INET;
  v4.sin_port = v6.sin6_port;
  // Bytes 12 to 15 of the sixteen hold the IPv4 address. They are in network order already, as is
  // the port, so both are copied without conversion.
  std::memcpy(&v4.sin_addr, &v6.sin6_addr.s6_addr[12], 4);
  out.length = sizeof(sockaddr_in);
  return out;
}

std::optional<HostPort> hostPort(const Address& in) {
  if (in.length == 0) return std::nullopt;
  const Address address = unmapped(in);
  char host[NI_MAXHOST];
  char port[NI_MAXSERV];
  // The numeric flags keep this from asking a name server, so it can run on the event loop's
  // thread and under a connection's lock.
  if (::getnameinfo(address.raw(), address.length, host, sizeof host, port, sizeof port, NI_NUMERICHOST | NI_NUMERICSERV) != 0) {
    return std::nullopt;
  }
  return HostPort{host, static_cast<std::uint16_t>(std::strtoul(port, nullptr, 10))};
}

// Names a flow in UdpDemux. Since hostPort unmaps first, a peer has the same key whether its
// address is held as IPv4 or in mapped form; insertion, lookup and forget must all build the key
// here.
std::string keyOf(const Address& address) {
  auto text = hostPort(address);
  return text ? fmt::format("{}#{}", text->host, text->port) : std::string();
}

Address localAddress(int fd) {
  Address out;
  // The length goes in as the room available and comes back as the size used. A failed call sets
  // it to 0 so that the empty storage is not taken for an address.
  out.length = sizeof out.storage;
  if (::getsockname(fd, out.raw(), &out.length) != 0) out.length = 0;
  return out;
}

Address peerAddress(int fd) {
  Address out;
  out.length = sizeof out.storage;
  if (::getpeername(fd, out.raw(), &out.length) != 0) out.length = 0;
  return out;
}

// The interface the route to `remote` takes, asked through `probe`, an IPv4 datagram socket of
// the connection's own namespace: an IPv6 scope names it; an IPv4 peer is on the interface whose
// subnet holds it (the bound one first).
std::optional<std::string> routeInterface(int probe, const Address& in, const std::string& bound) {
  const Address remote = unmapped(in);
  if (remote.storage.ss_family == AF_INET6) {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(remote.storage);
    // Without a scope the address does not say which link it is on, so the interface the socket is
    // bound to is the answer.
    if (v6.sin6_scope_id == 0) return bound;
    ifreq request{};
    request.ifr_ifindex = static_cast<int>(v6.sin6_scope_id);
    if (::ioctl(probe, SIOCGIFNAME, &request) != 0) return std::nullopt;
    return std::string(request.ifr_name);
  }
  if (remote.storage.ss_family != AF_INET) return std::nullopt;
  const in_addr_t peer = reinterpret_cast<const sockaddr_in&>(remote.storage).sin_addr.s_addr;
  std::vector<ifreq> list(64);
  ifconf config{};
  // The kernel overwrites this byte count with what it filled, and the loop below takes its bound
  // from that. The list holds 64 entries, and this request reports IPv4 addresses alone.
  config.ifc_len = static_cast<int>(list.size() * sizeof(ifreq));
  config.ifc_req = list.data();
  if (::ioctl(probe, SIOCGIFCONF, &config) != 0) return std::nullopt;
  std::optional<std::string> found;
  for (std::size_t i = 0; i < static_cast<std::size_t>(config.ifc_len) / sizeof(ifreq); ++i) {
    // A copy, because the netmask request writes its answer over the address: both are members of
    // one union. The address is read out before the call for the same reason.
    ifreq entry = list[i];
    const in_addr_t address = reinterpret_cast<const sockaddr_in&>(entry.ifr_addr).sin_addr.s_addr;
    if (::ioctl(probe, SIOCGIFNETMASK, &entry) != 0) continue;
    const in_addr_t mask = reinterpret_cast<const sockaddr_in&>(entry.ifr_netmask).sin_addr.s_addr;
    // Both sides are compared under this interface's own mask; with a 24-bit mask the first three
    // bytes must agree and the last may differ.
    if ((address & mask) != (peer & mask)) continue;
    const std::string name = list[i].ifr_name;
    // The bound interface wins wherever it stands in the list. Otherwise the first match is kept,
    // while the search goes on in case the bound one follows.
    if (name == bound) return name;
    if (!found) found = name;
  }
  return found;
}

std::optional<NetworkError> configure(int fd, const Parameters& parameters, const std::string& device, bool datagram,
                                      int family) {
  // Ties the socket to the interface before it is bound or connected. This is the one option whose
  // failure is reported, as without it traffic could take another interface; the results of the
  // others are ignored.
  if (::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, device.c_str(), static_cast<socklen_t>(device.size())) != 0) {
    return NetworkError::fromErrno(errno);
  }
  if (const auto* tcp = std::get_if<TcpOptions>(&parameters.transport); tcp && tcp->enableKeepalive) {
    const int on = 1;
    const int idle = static_cast<int>(tcp->keepaliveIdle.count());
    ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
    // An idle time of 0 leaves the system's own keepalive delay in force.
    if (idle > 0) ::setsockopt(fd, IPPROTO_TCP, TCP_KEEPIDLE, &idle, sizeof idle);
  }
  // Every service class other than bestEffort gets the same mark, and on datagram sockets alone; a
  // stream's class has no effect here.
  if (datagram && parameters.serviceClass != ServiceClass::bestEffort) {
    const int tos = kDscpAf41Tos;
    // An IPv6 socket gets both options, since a listener's socket also sends to IPv4 peers through
    // mapped addresses.
    if (family == AF_INET6) ::setsockopt(fd, IPPROTO_IPV6, IPV6_TCLASS, &tos, sizeof tos);
    ::setsockopt(fd, IPPROTO_IP, IP_TOS, &tos, sizeof tos);
  }
  return std::nullopt;
}

std::expected<Address, NetworkError> resolve(const std::string& host, std::uint16_t port) {
  addrinfo hints{};
  // Accepts numeric hosts alone, so no lookup is made and the caller does not wait on the network;
  // a host name ends in EINVAL.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(port);
  if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found) {
    return std::unexpected(NetworkError::fromErrno(EINVAL));
  }
  // Copied out because the list that getaddrinfo returned is freed before this function ends.
  Address out;
  std::memcpy(&out.storage, found->ai_addr, found->ai_addrlen);
  out.length = found->ai_addrlen;
  ::freeaddrinfo(found);
  return out;
}

// Null means bytes pass unframed: on datagrams, whose boundaries already separate messages, and on
// streams without a protocol. Of several protocols just the first is used. Each call makes a fresh
// framer, which lets a connection hold one for each direction.
std::unique_ptr<ProtocolFramer> framerOf(const Parameters& parameters) {
  if (!parameters.isStream() || parameters.applicationProtocols.empty()) return nullptr;
  return parameters.applicationProtocols.front()->makeFramer();
}

// Writes all of `head` then `body` as one message (one datagram; on a stream, what a short write
// left goes out next), waiting for room on this thread; a closed socket ends the wait.
std::optional<NetworkError> writeAll(int fd, std::span<const std::uint8_t> head, std::span<const std::uint8_t> body,
                                     const Address* to) {
  iovec parts[2] = {{const_cast<std::uint8_t*>(head.data()), head.size()}, {const_cast<std::uint8_t*>(body.data()), body.size()}};
  // An empty head is skipped from the start, because the loop moves on from a part only when bytes
  // were consumed from it.
  std::size_t first = head.empty() ? 1 : 0;
  std::size_t left = head.size() + body.size();
  // The test comes last so that an empty message still reaches sendmsg once and can go out as an
  // empty datagram.
  do {
    msghdr message{};
    if (to) {
      message.msg_name = const_cast<sockaddr*>(to->raw());
      message.msg_namelen = to->length;
    }
    message.msg_iov = parts + first;
    message.msg_iovlen = 2 - first;
    // MSG_NOSIGNAL turns a write to a closed stream into an EPIPE result; otherwise the signal
    // could end the process.
    const ssize_t n = ::sendmsg(fd, &message, MSG_NOSIGNAL);
    if (n >= 0) {
      auto done = static_cast<std::size_t>(n);
      left -= done;
      // Steps past what was written. With a head of 4 bytes, a body of 10 and a short write of 6,
      // the head takes 4 and first becomes 1, the body's start moves by 2, and the next round
      // sends the remaining 8.
      while (done > 0) {
        iovec& part = parts[first];
        const std::size_t taken = std::min(done, part.iov_len);
        part.iov_base = static_cast<std::uint8_t*>(part.iov_base) + taken;
        part.iov_len -= taken;
        done -= taken;
        if (part.iov_len == 0 && first == 0) first = 1;
      }
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return NetworkError::fromErrno(errno);
    // The socket is non-blocking, so a full send buffer is waited out here. There is no time
    // limit: a stream peer that stops reading holds the caller until room appears or closeSocket
    // shuts the socket down.
    pollfd wait{fd, POLLOUT, 0};
    if (::poll(&wait, 1, -1) < 0 && errno != EINTR) return NetworkError::fromErrno(errno);
  } while (left > 0);
  return std::nullopt;
}

class SocketConnection;

// The socket of a UDP listener and the flows it has handed out, by remote address and port.
class UdpDemux final : public internal::SocketWatcher, public std::enable_shared_from_this<UdpDemux> {
 public:
  using Accept = std::function<void(std::shared_ptr<SocketConnection>)>;

  UdpDemux(std::shared_ptr<Fd> fd, std::shared_ptr<Fd> probe, std::string device, std::shared_ptr<const Parameters> parameters,
           std::optional<std::string> onlyFrom, SocketOptions options)
      : fd_(std::move(fd)), probe_(std::move(probe)), device_(std::move(device)), parameters_(std::move(parameters)),
        onlyFrom_(std::move(onlyFrom)), options_(std::move(options)) {}
  // Flows share ownership of the demux, so this runs once the listener and the last flow have both
  // let go, not when the listener is cancelled.
  ~UdpDemux() override { EventLoop::shared().remove(id_, fd_->value); }

  // Separate from the constructor because weak_from_this yields nothing until a shared_ptr owns
  // the object; call it once after make_shared.
  void watch() {
    id_ = EventLoop::shared().add(fd_->value, weak_from_this());
    // Persistent, since one socket serves many flows and must be read whether or not a particular
    // flow has a receive waiting.
    EventLoop::shared().arm(id_, fd_->value, EPOLLIN, true);
  }
  // A null accept stops new flows, while those already handed out still get their datagrams.
  void setAccept(Accept accept) {
    std::lock_guard guard(lock_);
    accept_ = std::move(accept);
  }
  // After this, a further datagram from the same peer counts as a new flow and goes through accept
  // again.
  void forget(const std::string& key) {
    std::lock_guard guard(lock_);
    flows_.erase(key);
  }
  const std::shared_ptr<Fd>& fd() const { return fd_; }

  void onSocketEvents(std::uint32_t events) override;

 private:
  std::shared_ptr<Fd> fd_;
  std::shared_ptr<Fd> probe_;
  std::string device_;
  std::shared_ptr<const Parameters> parameters_;
  std::optional<std::string> onlyFrom_;
  SocketOptions options_;
  std::uint64_t id_ = 0;
  std::mutex lock_;
  Accept accept_;
  // Weak, because each flow owns the demux; strong pointers here would form a cycle that keeps
  // both alive.
  std::map<std::string, std::weak_ptr<SocketConnection>> flows_;
};

class SocketConnection final : public Connection,
                               public internal::SocketWatcher,
                               public std::enable_shared_from_this<SocketConnection> {
 public:
  // Tells how the connection reaches its peer: outbound connects its own socket in start, accepted
  // arrives with a connected one, and flow has no descriptor of its own but uses the demux's.
  enum class Origin { outbound, accepted, flow };

  SocketConnection(Origin origin, std::shared_ptr<Fd> fd, std::shared_ptr<Fd> probe, std::string device,
                   std::shared_ptr<const Parameters> parameters, SocketOptions options, Address remote = {},
                   std::shared_ptr<UdpDemux> demux = nullptr)
      : origin_(origin), fd_(std::move(fd)), probe_(std::move(probe)), device_(std::move(device)), parameters_(std::move(parameters)),
        options_(std::move(options)), remote_(remote), demux_(std::move(demux)), framer_(framerOf(*parameters_)),
        outputFramer_(framerOf(*parameters_)) {
    // A listener's connection is on the listener's interface from the start; its owner vets it by that.
    if (origin_ != Origin::outbound) path_.localInterface = Interface{device_, options_.interfaceType(device_)};
    // A flow's peer is known from its first datagram; its owner may vet it by that too.
    if (origin_ == Origin::flow) path_.remoteEndpoint = hostPort(remote_);
  }

  ~SocketConnection() override {
    std::lock_guard guard(lock_);
    closeSocket();
  }

  void setStateUpdateHandler(StateHandler handler) override {
    std::lock_guard guard(lock_);
    handler_ = std::move(handler);
  }

  void start(std::shared_ptr<dispatch::SerialQueue> queue) override {
    std::lock_guard guard(lock_);
    // A second start is ignored, and so is one after cancel, which has already given up the
    // socket.
    if (queue_ || state_.kind == ConnectionState::Kind::cancelled) return;
    queue_ = std::move(queue);
    setState({ConnectionState::Kind::preparing, std::nullopt});
    if (origin_ != Origin::outbound) {
      becomeReady();
      return;
    }
    id_ = EventLoop::shared().add(fd_->value, weak_from_this());
    // On a datagram socket connect merely fixes the peer and succeeds without any exchange, so UDP
    // normally becomes ready right here.
    if (::connect(fd_->value, remote_.raw(), remote_.length) == 0) {
      becomeReady();
    } else if (errno == EINPROGRESS) {
      connecting_ = true;
      EventLoop::shared().arm(id_, fd_->value, EPOLLOUT);
    } else {
      fail(NetworkError::fromErrno(errno));
    }
  }

  ConnectionState state() const override {
    std::lock_guard guard(lock_);
    return state_;
  }

  void send(std::vector<std::uint8_t> content, const ContentContext& context, bool /*isComplete*/,
            SendCompletion completion) override {
    std::shared_ptr<dispatch::SerialQueue> queue;
    // The write is finished, or has failed, by the time this returns; the completion merely
    // reports it. Without a queue the connection was never started, the error is ENOTCONN, and the
    // completion runs on the caller's thread.
    const auto error = write(content, context, queue);
    if (!completion) return;
    if (queue) {
      queue->async([completion = std::move(completion), error] { completion(error); });
    } else {
      completion(error);
    }
  }

  void sendInPlace(std::span<const std::uint8_t> content, const ContentContext& context, bool /*isComplete*/,
                   SendFailure onFailure) override {
    std::shared_ptr<dispatch::SerialQueue> queue;
    auto error = write(content, context, queue);
    // Success is silent. The content has been read in full before the return, so the caller may
    // reuse its buffer straight away.
    if (!error || !onFailure) return;
    if (queue) {
      queue->async([onFailure = std::move(onFailure), error = std::move(*error)] { onFailure(error); });
    } else {
      onFailure(*error);
    }
  }

  void receive(std::size_t minimum, std::size_t maximum, ReceiveCompletion completion) override {
    std::lock_guard guard(lock_);
    if (pending_ || state_.kind == ConnectionState::Kind::cancelled || state_.kind == ConnectionState::Kind::failed) {
      const int code = pending_ ? EALREADY : ECANCELED;
      post([completion = std::move(completion), code] { completion(Received::failure(NetworkError::fromErrno(code))); });
      return;
    }
    // Stored before readiness is checked: a receive asked for early waits here and is served by
    // the deliver call in becomeReady.
    pending_ = Pending{minimum, maximum, std::move(completion)};
    if (state_.kind == ConnectionState::Kind::ready) deliver();
  }

  void cancel() override {
    std::shared_ptr<UdpDemux> demux;
    {
      std::lock_guard guard(lock_);
      if (state_.kind == ConnectionState::Kind::cancelled) return;
      closeSocket();
      // Taken out under the lock, so that a second cancel finds nothing and the flow stops keeping
      // the shared socket alive.
      demux = std::move(demux_);
      // Queued ahead of the failed receive, so the handler learns of the cancel before the
      // completion runs.
      setState({ConnectionState::Kind::cancelled, std::nullopt});
      endPending(ECANCELED);
    }
    // Done once lock_ is released, so the demux's mutex is not taken inside it. The demux itself
    // may be destroyed at the end of this scope.
    if (demux) demux->forget(keyOf(remote_));
  }

  void cancelCurrentEndpoint() override {
    std::shared_ptr<UdpDemux> demux;
    {
      std::lock_guard guard(lock_);
      if (state_.kind == ConnectionState::Kind::cancelled || state_.kind == ConnectionState::Kind::failed) return;
      demux = std::move(demux_);
      fail(NetworkError::fromErrno(ECONNABORTED));
    }
    if (demux) demux->forget(keyOf(remote_));
  }

  Path currentPath() const override {
    std::lock_guard guard(lock_);
    return path_;
  }

  std::string description() const override {
    std::lock_guard guard(lock_);
    auto text = [](const std::optional<HostPort>& end) {
      return end ? fmt::format("{}:{}", end->host, end->port) : std::string("nil");
    };
    // Until the connection is ready the path of an outbound one is empty, so the address it was
    // made with is shown instead.
    return fmt::format("[{} {} <-> {} on {}]", parameters_->isStream() ? "tcp" : "udp", text(path_.localEndpoint),
                       text(path_.remoteEndpoint ? path_.remoteEndpoint : hostPort(remote_)), device_);
  }

  void onSocketEvents(std::uint32_t /*events*/) override {
    std::lock_guard guard(lock_);
    // An event taken before the socket was closed can still arrive here, when there is no
    // descriptor left to use.
    if (!fd_ || state_.kind == ConnectionState::Kind::cancelled || state_.kind == ConnectionState::Kind::failed) return;
    if (connecting_) {
      int error = 0;
      socklen_t length = sizeof error;
      ::getsockopt(fd_->value, SOL_SOCKET, SO_ERROR, &error, &length);
      if (error == EINPROGRESS || error == EALREADY) {
        EventLoop::shared().arm(id_, fd_->value, EPOLLOUT);
        return;
      }
      connecting_ = false;
      if (error != 0) {
        fail(NetworkError::fromErrno(error));
      } else {
        becomeReady();
      }
      return;
    }
    // One read for each event. If that does not satisfy the receive, deliver arms the descriptor
    // again; if no receive is pending, it stays disarmed and further bytes wait in the kernel.
    readSome();
    deliver();
  }

  // A datagram of this flow, read by the listener's socket.
  void onDatagram(std::vector<std::uint8_t> bytes) {
    std::lock_guard guard(lock_);
    if (state_.kind == ConnectionState::Kind::cancelled || state_.kind == ConnectionState::Kind::failed) return;
    // Kept even before start, because the datagram that creates a flow arrives before its owner
    // has the connection.
    inbox_.push_back(Received::bytes(std::move(bytes), true));
    if (state_.kind == ConnectionState::Kind::ready) deliver();
  }

 private:
  struct Pending {
    std::size_t minimum;
    std::size_t maximum;
    ReceiveCompletion completion;
  };

  void post(dispatch::SerialQueue::Task task) {
    // Expects lock_ to be held. Before start there is no queue, and the task is dropped.
    if (queue_) queue_->async(std::move(task));
  }

  void setState(ConnectionState state) {
    state_ = state;
    // Holds the connection weakly, so a queued report does not prolong its life. The handler is
    // copied out under the lock and called without it, which allows it to call send, receive or
    // cancel.
    post([weak = weak_from_this(), state] {
      auto self = weak.lock();
      if (!self) return;
      StateHandler handler;
      {
        std::lock_guard guard(self->lock_);
        handler = self->handler_;
      }
      if (handler) handler(state);
    });
  }

  void becomeReady() {
    // Expects lock_ to be held. A flow has no descriptor, so its local address is that of the
    // listener's socket.
    const int fd = demux_ ? demux_->fd()->value : fd_->value;
    // Accepted connections are made without a remote address and ask the socket here; the other
    // two origins were given theirs when constructed.
    if (origin_ == Origin::accepted) remote_ = peerAddress(fd);
    path_.localEndpoint = hostPort(localAddress(fd));
    path_.remoteEndpoint = hostPort(remote_);
    path_.localInterface = Interface{device_, options_.interfaceType(device_)};
    // When no route is found the remote interface stays unset, and the connection becomes ready
    // all the same.
    if (auto name = routeInterface(probe_->value, remote_, device_)) path_.remoteInterface = Interface{*name, options_.interfaceType(*name)};
    // Registers an accepted socket at this point. An outbound one already has its id from start,
    // and a flow has nothing to register.
    if (fd_ && id_ == 0) id_ = EventLoop::shared().add(fd_->value, weak_from_this());
    // Queued before deliver, so the handler hears ready before a receive asked for earlier
    // completes.
    setState({ConnectionState::Kind::ready, std::nullopt});
    deliver();
  }

  void fail(NetworkError error) {
    // Expects lock_ to be held. The socket and path go first, so a handler that asks for the path
    // finds it empty; the pending receive then ends with the same code.
    closeSocket();
    path_ = {};
    setState({ConnectionState::Kind::failed, error});
    endPending(error.code);
  }

  void endPending(int code) {
    if (!pending_) return;
    post([completion = std::move(pending_->completion), code] { completion(Received::failure(NetworkError::fromErrno(code))); });
    pending_.reset();
  }

  void closeSocket() {
    // Makes repeated calls harmless, as when the destructor follows a cancel. For a flow it also
    // leaves the listener's shared socket open.
    if (!fd_) return;
    // Must come before the descriptor is released, since epoll is told by its number which one to
    // drop.
    if (id_ != 0) EventLoop::shared().remove(id_, fd_->value);
    // Wakes a sender waiting for room; the descriptor closes once it lets go.
    ::shutdown(fd_->value, SHUT_RDWR);
    fd_.reset();
    id_ = 0;
  }

  void readSome() {
    if (eof_ || readError_) return;
    std::vector<std::uint8_t> buffer(kReadChunk);
    const ssize_t n = ::recv(fd_->value, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n < 0) {
      // These three codes merely mean that nothing was read this time. A real error is stored
      // rather than failing the connection, so that data received before it is handed out first.
      if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) readError_ = NetworkError::fromErrno(errno);
      return;
    }
    buffer.resize(static_cast<std::size_t>(n));
    // Each datagram is a message of its own. One of zero length is a valid message too, which is
    // why this comes before the end-of-stream test.
    if (!parameters_->isStream()) {
      inbox_.push_back(Received::bytes(std::move(buffer), true));
      return;
    }
    if (n == 0) eof_ = true;
    if (!framer_) {
      stream_.insert(stream_.end(), buffer.begin(), buffer.end());
      return;
    }
    // Also called with no bytes at the end of the stream, which lets the framer judge a message
    // that was cut short.
    auto input = framer_->handleInput(buffer, eof_);
    messagesRead_ += input.messages.size();
    for (auto& message : input.messages) {
      inbox_.push_back(Received::bytes(std::move(message.body), true, std::move(message.metadata)));
    }
    // The messages completed ahead of the break are already in the inbox and are delivered before
    // this error. Once it is set, nothing more is read.
    if (input.failure) readError_ = NetworkError{EBADMSG, input.failure->text};
    watchPartialMessage();
  }

  // A message begun and not yet whole must be whole within the parameters' limit, so that a peer
  // dribbling a body cannot hold the buffer for as long as it likes.
  void watchPartialMessage() {
    const auto limit = parameters_->messageArrivalLimit;
    if (limit <= std::chrono::milliseconds::zero() || !queue_ || readError_ || !framer_->holdsPartialMessage()) return;
    if (watchedMessage_ == messagesRead_) return;  // this message's limit runs already
    // The count of finished messages identifies the one in progress. With 3 finished, the fourth
    // is watched under 3; when it completes the count is 4, so a fifth begun in the same read gets
    // a limit of its own.
    watchedMessage_ = messagesRead_;
    queue_->asyncAfter(limit, [weak = weak_from_this(), message = messagesRead_, limit] {
      auto self = weak.lock();
      if (!self) return;
      std::lock_guard guard(self->lock_);
      // The timer is not cancelled when the message completes, so it checks on firing: a changed
      // count or no partial bytes means that its message arrived in time.
      if (self->state_.kind != ConnectionState::Kind::ready || self->messagesRead_ != message ||
          !self->framer_->holdsPartialMessage()) {
        return;
      }
      self->fail(NetworkError{ETIMEDOUT, fmt::format("A framed message did not arrive whole within {} ms", limit.count())});
    });
  }

  // Hands the pending receive what has arrived, or waits for more.
  void deliver() {
    // Expects lock_ to be held. The order below matters: whole messages, then raw bytes, then a
    // read error, then the end of the stream, so nothing received is lost behind a failure.
    if (!pending_) return;
    Received result;
    if (!inbox_.empty()) {
      result = std::move(inbox_.front());
      // Messages and datagrams go out whole, one for each receive; the minimum and maximum bound
      // raw stream bytes alone.
      inbox_.pop_front();
    } else if (!stream_.empty() && (stream_.size() >= std::max<std::size_t>(pending_->minimum, 1) || eof_)) {
      // With 12 bytes buffered, a minimum of 4 and a maximum of 10, this hands over 10 and keeps
      // 2. The next such receive waits for 2 more bytes, or takes the 2 at the end of the stream.
      // A minimum of 0 counts as 1.
      const std::size_t n = std::min(stream_.size(), pending_->maximum);
      result.data.emplace(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(n));
      stream_.erase(stream_.begin(), stream_.begin() + static_cast<std::ptrdiff_t>(n));
      // The end is announced with the last bytes, not with an earlier part of them.
      result.isComplete = eof_ && stream_.empty();
    } else if (readError_) {
      // The error is kept, so later receives get it again.
      result.error = readError_;
    } else if (eof_) {
      result.isComplete = true;
    } else {
      // Nothing to hand over, so the receive stays pending. A flow has no descriptor to arm and is
      // woken by onDatagram instead.
      if (fd_) EventLoop::shared().arm(id_, fd_->value, EPOLLIN);
      return;
    }
    // The completion may ask for the next receive at once: that call needs lock_, which is held
    // until pending_ has been cleared.
    post([completion = std::move(pending_->completion), result = std::move(result)]() mutable { completion(std::move(result)); });
    pending_.reset();
  }

  // Writes one message from the caller's thread; `queue` is set to where its completion goes.
  std::optional<NetworkError> write(std::span<const std::uint8_t> content, const ContentContext& context,
                                    std::shared_ptr<dispatch::SerialQueue>& queue) {
    // This thread's own share of the descriptor. The write below runs without lock_, and a cancel
    // meanwhile must not let the number be closed and reused.
    std::shared_ptr<Fd> fd;
    const Address* to = nullptr;  // a flow shares its listener's socket: each datagram is addressed
    {
      std::lock_guard guard(lock_);
      queue = queue_;
      if (state_.kind == ConnectionState::Kind::ready) fd = demux_ ? demux_->fd() : fd_;
      if (demux_) to = &remote_;
    }
    if (!fd) return NetworkError::fromErrno(ENOTCONN);
    // Keeps the bytes of concurrent sends from mixing. It is apart from lock_ so that a write
    // waiting for room does not hold up reads, state queries or the cancel that would wake it.
    std::lock_guard guard(sendLock_);
    std::optional<NetworkError> error;
    outputHead_.clear();
    if (!outputFramer_) {
      error = writeAll(fd->value, {}, content, to);
    } else if (outputFramer_->handleOutputHeader(context.framerMetadata, content.size(), outputHead_)) {
      // The framer wrote the header alone, so the body goes out from the caller's memory without
      // being copied.
      error = writeAll(fd->value, outputHead_, content, to);
    } else {
      // The buffer now holds the entire wire form, header and body together, so no separate body
      // is passed.
      outputFramer_->handleOutput(context.framerMetadata, content, outputHead_);
      error = writeAll(fd->value, outputHead_, {}, to);
    }
    // Closes just the sending direction, so the peer sees the end of the stream while receives
    // here go on. On a flow this would hit the socket shared with others, hence the stream test.
    if (!error && context.isFinal && parameters_->isStream()) ::shutdown(fd->value, SHUT_WR);
    return error;
  }

  const Origin origin_;
  mutable std::mutex lock_;
  std::shared_ptr<Fd> fd_;
  // Used for interface queries alone; it carries no traffic.
  std::shared_ptr<Fd> probe_;
  std::string device_;
  std::shared_ptr<const Parameters> parameters_;
  SocketOptions options_;
  Address remote_;
  std::shared_ptr<UdpDemux> demux_;
  std::unique_ptr<ProtocolFramer> framer_;
  // 0 while not registered with the event loop, whose ids begin at 1.
  std::uint64_t id_ = 0;
  bool connecting_ = false;
  ConnectionState state_;
  StateHandler handler_;
  std::shared_ptr<dispatch::SerialQueue> queue_;
  std::deque<Received> inbox_;
  // Raw bytes of a stream without a framer; framed messages and datagrams go to the inbox instead.
  std::vector<std::uint8_t> stream_;
  bool eof_ = false;
  std::optional<NetworkError> readError_;
  std::uint64_t messagesRead_ = 0;
  std::optional<std::uint64_t> watchedMessage_;  // the count when the running limit was set
  std::optional<Pending> pending_;
  Path path_;
  std::mutex sendLock_;
  // Apart from framer_ because sends run on callers' threads under sendLock_ while reads run under
  // lock_, and one framer must not be used from both at once.
  std::unique_ptr<ProtocolFramer> outputFramer_;
  std::vector<std::uint8_t> outputHead_;  // sendLock_; kept for its capacity
};

bool hostAllowed(const std::optional<std::string>& onlyFrom, const Address& from) {
  if (!onlyFrom) return true;
  auto text = hostPort(from);
  // Compares numeric text, so the allowed host must be written as getnameinfo prints it; a mapped
  // IPv4 peer is compared in its plain IPv4 form. An address that cannot be printed is refused.
  return text && text->host == *onlyFrom;
}

void UdpDemux::onSocketEvents(std::uint32_t /*events*/) {
  std::vector<std::uint8_t> buffer(kReadChunk);
  while (true) {
    Address from;
    // Set anew for each datagram, because recvfrom replaces it with the size of the sender's
    // address.
    from.length = sizeof from.storage;
    const ssize_t n = ::recvfrom(fd_->value, buffer.data(), buffer.size(), MSG_DONTWAIT, from.raw(), &from.length);
    if (n < 0) return;  // drained (or the socket broke: the flows hear it on their next send)
    std::vector<std::uint8_t> bytes(buffer.begin(), buffer.begin() + n);
    const std::string key = keyOf(from);
    std::shared_ptr<SocketConnection> flow;
    Accept accept;
    {
      std::lock_guard guard(lock_);
      if (auto at = flows_.find(key); at != flows_.end()) flow = at->second.lock();
      // Only senders without a live flow are vetted. Once accept is null or the host does not
      // match, their datagrams are dropped below, while known flows carry on.
      if (!flow && accept_ && hostAllowed(onlyFrom_, from)) {
        flow = std::make_shared<SocketConnection>(SocketConnection::Origin::flow, nullptr, probe_, device_, parameters_, options_, from,
                                                  shared_from_this());
        // Assigned rather than inserted, so that it replaces an expired entry left under the same
        // key.
        flows_[key] = flow;
        accept = accept_;
      }
    }
    if (!flow) continue;
    // Comes before accept, so the first datagram is already in the inbox when the owner gets the
    // connection. The local pointer keeps the new flow alive until accept has taken it.
    flow->onDatagram(std::move(bytes));
    if (accept) accept(flow);
  }
}

// For a stream it accepts connections itself; for datagrams it passes the socket to a UdpDemux in
// start. Connections go to the handler unstarted, on the queue, and outlive a cancel of the
// listener.
class SocketListener final : public Listener, public internal::SocketWatcher, public std::enable_shared_from_this<SocketListener> {
 public:
  SocketListener(std::shared_ptr<Fd> fd, std::shared_ptr<Fd> probe, std::string device, std::shared_ptr<const Parameters> parameters,
                 std::optional<std::string> onlyFrom, SocketOptions options)
      : fd_(std::move(fd)), probe_(std::move(probe)), device_(std::move(device)), parameters_(std::move(parameters)),
        onlyFrom_(std::move(onlyFrom)), options_(std::move(options)) {
    // Read once here, so port() needs no lock and keeps its answer after the socket is gone.
    port_ = hostPort(localAddress(fd_->value)).value_or(HostPort{}).port;
  }
  ~SocketListener() override { cancel(); }

  void start(std::shared_ptr<dispatch::SerialQueue> queue, NewConnectionHandler handler) override {
    std::lock_guard guard(lock_);
    if (started_ || !fd_) return;
    started_ = true;
    auto deliver = [queue, handler = std::move(handler)](std::shared_ptr<SocketConnection> connection) {
      queue->async([handler, connection] { handler(connection); });
    };
    if (!parameters_->isStream()) {
      demux_ = std::make_shared<UdpDemux>(fd_, probe_, device_, parameters_, onlyFrom_, options_);
      // Set before watching begins, so that the first datagram already has somewhere to go.
      demux_->setAccept(std::move(deliver));
      demux_->watch();
      // The demux now owns the socket, which must stay open for its flows after this listener is
      // cancelled.
      fd_.reset();
      return;
    }
    deliver_ = std::move(deliver);
    id_ = EventLoop::shared().add(fd_->value, weak_from_this());
    EventLoop::shared().arm(id_, fd_->value, EPOLLIN, true);
  }

  std::uint16_t port() const override { return port_; }

  void cancel() override {
    std::lock_guard guard(lock_);
    if (demux_) demux_->setAccept(nullptr);
    demux_.reset();
    if (fd_ && id_ != 0) EventLoop::shared().remove(id_, fd_->value);
    fd_.reset();
    deliver_ = nullptr;
  }

  void onSocketEvents(std::uint32_t /*events*/) override {
    std::lock_guard guard(lock_);
    if (!fd_) return;
    while (true) {
      Address from;
      from.length = sizeof from.storage;
      // On Linux an accepted socket does not inherit these flags from the listening one, so they
      // are asked for again.
      const int accepted = ::accept4(fd_->value, from.raw(), &from.length, SOCK_NONBLOCK | SOCK_CLOEXEC);
      if (accepted < 0) return;
      auto fd = std::make_shared<Fd>(accepted);
      // Skipping the connection drops the last owner of its descriptor, which closes it.
      if (!hostAllowed(onlyFrom_, from) || configure(accepted, *parameters_, device_, false, from.storage.ss_family)) continue;
      deliver_(std::make_shared<SocketConnection>(SocketConnection::Origin::accepted, fd, probe_, device_, parameters_, options_));
    }
  }

 private:
  std::mutex lock_;
  std::shared_ptr<Fd> fd_;
  std::shared_ptr<Fd> probe_;
  std::string device_;
  std::shared_ptr<const Parameters> parameters_;
  std::optional<std::string> onlyFrom_;
  SocketOptions options_;
  std::uint16_t port_ = 0;
  bool started_ = false;
  std::uint64_t id_ = 0;
  std::shared_ptr<UdpDemux> demux_;
  std::function<void(std::shared_ptr<SocketConnection>)> deliver_;
};

std::expected<std::shared_ptr<Fd>, NetworkError> openSocket(int family, const Parameters& parameters, const std::string& device) {
  const bool datagram = !parameters.isStream();
  const int fd = ::socket(family, (datagram ? SOCK_DGRAM : SOCK_STREAM) | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(NetworkError::fromErrno(errno));
  // Owned before it is configured, so a failure there closes the descriptor.
  auto owned = std::make_shared<Fd>(fd);
  if (auto error = configure(fd, parameters, device, datagram, family)) return std::unexpected(*error);
  return owned;
}

// The IPv4 datagram socket that interface questions go to, in the caller's namespace.
std::expected<std::shared_ptr<Fd>, NetworkError> openProbe() {
  const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return std::unexpected(NetworkError::fromErrno(errno));
  return std::make_shared<Fd>(fd);
}

}  // namespace

std::expected<std::shared_ptr<Connection>, NetworkError> makeSocketConnection(const SocketEndpoint& to,
                                                                              std::shared_ptr<const Parameters> parameters,
                                                                              SocketOptions options) {
  auto remote = resolve(to.host, to.port);
  if (!remote) return std::unexpected(remote.error());
  auto fd = openSocket(remote->storage.ss_family, *parameters, to.interface);
  if (!fd) return std::unexpected(fd.error());
  auto probe = openProbe();
  if (!probe) return std::unexpected(probe.error());
  // Nothing has been sent yet: connecting begins in start, so an unreachable peer shows up as a
  // failed state and not as an error from here.
  return std::make_shared<SocketConnection>(SocketConnection::Origin::outbound, std::move(*fd), std::move(*probe), to.interface,
                                            std::move(parameters), std::move(options), *remote);
}

std::expected<std::shared_ptr<Listener>, NetworkError> makeSocketListener(const std::string& interface,
                                                                          std::shared_ptr<const Parameters> parameters,
                                                                          std::optional<std::string> onlyFromHost,
                                                                          SocketOptions options) {
  // One IPv6 socket takes IPv4 peers too (as mapped addresses).
  auto fd = openSocket(AF_INET6, *parameters, interface);
  if (!fd) return std::unexpected(fd.error());
  const int off = 0;
  const int on = 1;
  ::setsockopt((*fd)->value, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
  ::setsockopt((*fd)->value, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in6 any{};
  any.sin6_family = AF_INET6;
  any.sin6_addr = in6addr_any;
  // Port 0 lets the system pick a free one, which the listener's constructor then reads back.
  any.sin6_port = 0;
  if (::bind((*fd)->value, reinterpret_cast<const sockaddr*>(&any), sizeof any) != 0) {
    return std::unexpected(NetworkError::fromErrno(errno));
  }
  // Peers can connect from here on, before start is called; they wait in the kernel's backlog, for
  // which 16 is requested, until the listener accepts them.
  if (parameters->isStream() && ::listen((*fd)->value, 16) != 0) return std::unexpected(NetworkError::fromErrno(errno));
  auto probe = openProbe();
  if (!probe) return std::unexpected(probe.error());
  return std::make_shared<SocketListener>(std::move(*fd), std::move(*probe), interface, std::move(parameters), std::move(onlyFromHost),
                                          std::move(options));
}

}  // namespace platform::network
