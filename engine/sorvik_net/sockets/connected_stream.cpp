/*
 * One stream interface over three kinds of carrier: a pair of socket descriptors, a pair of QUIC
 * halves, or an external socket, held in a single variant. Calls on the stream dispatch on the
 * alternative held, and a kind that lacks an operation returns an error, ignores the request or
 * throws. The stream owns its descriptors: moving hands them on and leaves an empty pair behind,
 * and destruction closes what is left. Cloning is offered for the descriptor kind only. Splitting
 * into halves consumes the stream and gives a reader and a writer that can go to different
 * threads, each owning its own descriptor or handle.
 */
#include "sorvik_net/sockets/connected_stream.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/uio.h>
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>

#include "sorvik_net/sockets/socket_buffer.h"
#include "sorvik_utils/log.h"

namespace sorvik_net::sockets::connected_stream {

namespace {
constexpr std::string_view kTarget = "sorvik_net::sockets::connected_stream";
namespace log = sorvik_utils::log;
using io::ErrorKind;
using io::IoError;
using socket_buffer::SocketBufferKind;

// Throws instead of returning an IoError, so an unsupported call is not mistaken for a failed
// connection. Being noreturn, it can end a lambda that has a return type without a return
// statement after it.
[[noreturn]] void refuse(const std::string& text) { throw std::logic_error(text); }
constexpr const char* kQuicRefusal = "not implemented: Not supported on QUIC yet";

// Close-on-exec keeps the copy from leaking into a program started later, which would hold the
// connection open. The minimum of 0 lets the kernel take the lowest free number; failure gives -1
// with errno set.
int dup_fd(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

// A duplicate shares the socket, so one descriptor of the pair is enough.
int no_delay(int fd) {
  // Returns the descriptor it was given so the call can sit inside dup_fd(...) in the factories.
  // The option belongs to the socket, so it holds for the duplicate too.
  set_tcp_no_delay(fd);
  return fd;
}

// The pieces one vectored call passes on; further pieces wait for the next call (a short count).
constexpr std::size_t kMaxPieces = 16;

// Serves both directions: Byte is a plain byte when receiving and a const byte when sending. The
// iovecs only point into the caller's pieces, which must stay alive until the system call returns.
template <typename Byte>
std::size_t to_iovecs(std::span<const std::span<Byte>> pieces, std::array<iovec, kMaxPieces>& iov) {
  // With 20 pieces, n is 16 and the last 4 are left out. The caller sees a byte count covering at
  // most the first 16 and has to go on from there.
  const std::size_t n = std::min(pieces.size(), kMaxPieces);
  for (std::size_t i = 0; i < n; ++i) {
    // iovec has a single non-const pointer for both directions. Dropping const is sound for the
    // sending side because sendmsg only reads through it.
    iov[i].iov_base = const_cast<std::uint8_t*>(pieces[i].data());
    iov[i].iov_len = pieces[i].size();
  }
  return n;
}

// One descriptor of a stream socket as a thread's read side.
class FdReader final : public StreamReader {
 public:
  explicit FdReader(int fd) : fd_(fd) {}
  // The reader owns its descriptor. It must be given one that nobody else closes, or the number
  // could be closed twice, perhaps after the system has reused it.
  ~FdReader() override { ::close(fd_); }
  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override {
    for (;;) {
      const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
      // Zero is passed on as success: on a stream socket it means the peer has finished sending,
      // unless the buffer itself was empty.
      if (n >= 0) return static_cast<std::size_t>(n);
      // A signal that arrives before any byte was taken gives EINTR; nothing is lost, so the call
      // is simply repeated. Other errors go to the caller, including the EAGAIN that an expired
      // SO_RCVTIMEO or a non-blocking socket produces.
      if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
    }
  }
  // Fills the buffers in order with one recvmsg, so a single call can end in the middle of any of
  // them. The returned count is the total over all buffers, and the caller works out where it
  // stopped.
  std::expected<std::size_t, IoError> read_vectored(std::span<const std::span<std::uint8_t>> buffers) override {
    std::array<iovec, kMaxPieces> iov{};
    msghdr msg{};
    msg.msg_iov = iov.data();
    msg.msg_iovlen = to_iovecs(buffers, iov);
    for (;;) {
      const ssize_t n = ::recvmsg(fd_, &msg, 0);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
    }
  }

 private:
  int fd_;
};

// One descriptor as a thread's write side. MSG_NOSIGNAL: a peer that has gone gives EPIPE, not a
// SIGPIPE that would end the process.
class FdWriter final : public StreamWriter {
 public:
  explicit FdWriter(int fd) : fd_(fd) {}
  ~FdWriter() override { ::close(fd_); }
  // May take fewer bytes than offered, for instance when a non-blocking socket has little room
  // left. The count tells the caller where to resume; only EINTR is retried here.
  std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) override {
    for (;;) {
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
    }
  }
  std::expected<std::size_t, IoError> write_vectored(std::span<const std::span<const std::uint8_t>> pieces) override {
    return send_pieces(pieces, MSG_NOSIGNAL);
  }
  // MSG_DONTWAIT makes just this call non-blocking and leaves the mode of the shared socket alone,
  // so a reader on a duplicate descriptor still blocks as before.
  std::expected<std::size_t, IoError> try_write_vectored(std::span<const std::span<const std::uint8_t>> pieces) override {
    auto n = send_pieces(pieces, MSG_NOSIGNAL | MSG_DONTWAIT);
    // No room is reported as a success of 0 bytes, which lets the caller keep its pieces and try
    // later. Other errors stay errors.
    if (!n && n.error().kind == io::ErrorKind::WouldBlock) return 0;
    return n;
  }
  // Nothing is buffered in this class: the bytes are already with the kernel when a write returns.
  std::expected<void, IoError> flush() override { return {}; }

 private:
  // Common path of the blocking and the non-blocking vectored write, which differ only in flags. A
  // partial send returns its count at once and is not continued here.
  std::expected<std::size_t, IoError> send_pieces(std::span<const std::span<const std::uint8_t>> pieces, int flags) {
    std::array<iovec, kMaxPieces> iov{};
    msghdr msg{};
    msg.msg_iov = iov.data();
    msg.msg_iovlen = to_iovecs(pieces, iov);
    for (;;) {
      const ssize_t n = ::sendmsg(fd_, &msg, flags);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
    }
  }

  int fd_;
};

// Read side of an external socket, holding its own handle. Only the plain read is forwarded;
// vectored reads use what the base class provides.
class ExternalReader final : public StreamReader {
 public:
  explicit ExternalReader(external_socket::ExternalSocket socket) : socket_(std::move(socket)) {}
  std::expected<std::size_t, IoError> read(std::span<std::uint8_t> buffer) override { return socket_.read(buffer); }

 private:
  external_socket::ExternalSocket socket_;
};

// Write side of an external socket, the counterpart of ExternalReader on a second handle. Unlike
// FdWriter it forwards flush, and its vectored writes are those of the base class.
class ExternalWriter final : public StreamWriter {
 public:
  explicit ExternalWriter(external_socket::ExternalSocket socket) : socket_(std::move(socket)) {}
  std::expected<std::size_t, IoError> write(std::span<const std::uint8_t> bytes) override { return socket_.write(bytes); }
  std::expected<void, IoError> flush() override { return socket_.flush(); }

 private:
  external_socket::ExternalSocket socket_;
};

// Asks the kernel for the remote address when peer is true, otherwise for the local one.
std::expected<SocketAddress, IoError> os_address(int fd, bool peer) {
  SocketAddress a;
  // The length goes in as the room available and comes back as the size of the address written,
  // such as 16 for an IPv4 sockaddr_in. Left at 0, the kernel would copy no address at all.
  a.len = sizeof a.storage;
  const int r = peer ? ::getpeername(fd, reinterpret_cast<sockaddr*>(&a.storage), &a.len)
                     : ::getsockname(fd, reinterpret_cast<sockaddr*>(&a.storage), &a.len);
  if (r != 0) return std::unexpected(IoError::from_errno(errno));
  return a;
}

int os_how(ShutdownHow how) {
  switch (how) {
    case ShutdownHow::Read: return SHUT_RD;
    case ShutdownHow::Write: return SHUT_WR;
    case ShutdownHow::Both: return SHUT_RDWR;
  }
  // Reached only for a value outside the enumerators, which is then treated as Both.
  return SHUT_RDWR;
}

// Joins several lambdas into one visitor whose overloads are chosen by the alternative held. An
// alternative added to the variant without a matching lambda stops each visit below from
// compiling, which shows where it needs handling.
template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
}  // namespace

ConnectedSyncStream::ConnectedSyncStream(Value value) : value_(std::move(value)) {}
// Moving a pair of descriptors merely copies their numbers, so the source is reset to an empty
// pair. Without that, both destructors would close the same descriptors.
ConnectedSyncStream::ConnectedSyncStream(ConnectedSyncStream&& other) noexcept : value_(std::move(other.value_)) {
  other.value_ = Fds{};
}
ConnectedSyncStream& ConnectedSyncStream::operator=(ConnectedSyncStream&& other) noexcept {
  // Self-assignment has to be skipped, because release() would close the very descriptors about to
  // be kept.
  if (this != &other) {
    // The old descriptors are plain numbers that the variant's assignment would overwrite without
    // closing, so they are closed first.
    release();
    value_ = std::move(other.value_);
    other.value_ = Fds{};
  }
  return *this;
}
ConnectedSyncStream::~ConnectedSyncStream() { release(); }

// Closes the descriptor kind by hand; QUIC halves and external sockets are cleaned up by their own
// destructors. Negative numbers mark an empty slot and are skipped, and the reset afterwards makes
// a second call harmless.
void ConnectedSyncStream::release() {
  if (auto* fds = std::get_if<Fds>(&value_)) {
    if (fds->reader >= 0) ::close(fds->reader);
    if (fds->writer >= 0) ::close(fds->writer);
    *fds = Fds{};
  }
}

void set_tcp_no_delay(int fd) {
  int protocol = 0;
  socklen_t len = sizeof protocol;
  // Checks the protocol first, so a non-TCP descriptor, or one that can't be queried, is left
  // unchanged without a log line. A Unix-domain socket, for example, does not report IPPROTO_TCP.
  if (::getsockopt(fd, SOL_SOCKET, SO_PROTOCOL, &protocol, &len) != 0 || protocol != IPPROTO_TCP) return;
  int on = 1;
  // TCP_NODELAY sends small writes at once instead of holding them back to merge with later ones.
  // A failure costs only latency, so it is logged and the stream is still usable.
  if (::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on) != 0) {
    log::warn(kTarget, "Failed to set TCP_NODELAY: {}", IoError::from_errno(errno).to_string());
  }
}

// A Unix-domain socket of the multiplexer is not TCP, and is left alone.
ConnectedSyncStream ConnectedSyncStream::new_usb(int fd) { return ConnectedSyncStream(Fds{dup_fd(no_delay(fd)), fd, false}); }
// Takes ownership of fd as the writer and makes a duplicate for the reader, so each side can be
// closed by itself. The true flag makes the stream report real addresses and accept buffer sizes,
// which the plain USB form does not.
ConnectedSyncStream ConnectedSyncStream::new_usb_tcp(int fd) {
  return ConnectedSyncStream(Fds{dup_fd(no_delay(fd)), fd, true});
}
// Duplicates both descriptors, so the caller keeps its own two and must still close them. new_usb
// differs here: it takes over the one it is given.
ConnectedSyncStream ConnectedSyncStream::usb_from_pair(int writer_fd, int reader_fd) {
  return ConnectedSyncStream(Fds{dup_fd(no_delay(reader_fd)), dup_fd(writer_fd), false});
}
ConnectedSyncStream ConnectedSyncStream::usb_tcp_from_pair(int writer_fd, int reader_fd) {
  return ConnectedSyncStream(Fds{dup_fd(no_delay(reader_fd)), dup_fd(writer_fd), true});
}
ConnectedSyncStream ConnectedSyncStream::quic(std::unique_ptr<QuicWriteHalf> writer, std::unique_ptr<QuicReadHalf> reader) {
  return ConnectedSyncStream(Quic{std::move(reader), std::move(writer)});
}
ConnectedSyncStream ConnectedSyncStream::external(external_socket::ExternalSocket socket) {
  return ConnectedSyncStream(std::move(socket));
}

StreamKind ConnectedSyncStream::kind() const {
  if (const auto* fds = std::get_if<Fds>(&value_)) return fds->tcp ? StreamKind::UsbTcp : StreamKind::Usb;
  if (std::holds_alternative<Quic>(value_)) return StreamKind::Quic;
  return StreamKind::External;
}

// Gives the part that debug() places between "ConnectedSocket" and the addresses.
std::string ConnectedSyncStream::name() const {
  switch (kind()) {
    case StreamKind::Usb: return "USB_Socket";
    case StreamKind::UsbTcp: return "USBTCP_Socket";
    case StreamKind::Quic: return "QUIC_Socket";
    // The get can't throw, since kind() answers External only when the variant holds neither
    // descriptors nor QUIC halves.
    case StreamKind::External: return std::get<external_socket::ExternalSocket>(value_).name();
  }
  return "";
}

// The number is lent, not handed over: the stream still closes it. Kinds without descriptors give
// -1.
int ConnectedSyncStream::reader_fd() const {
  const auto* fds = std::get_if<Fds>(&value_);
  return fds ? fds->reader : -1;
}
int ConnectedSyncStream::writer_fd() const {
  const auto* fds = std::get_if<Fds>(&value_);
  return fds ? fds->writer : -1;
}

// An empty result has two causes: a kind that can't be cloned, which is not logged, and a failed
// duplication, which is. The clone shares the underlying socket, so a read time-out or a shutdown
// on one shows on the other.
std::optional<ConnectedSyncStream> ConnectedSyncStream::try_clone() const {
  const auto* fds = std::get_if<Fds>(&value_);
  if (!fds) return std::nullopt;
  Fds copy{dup_fd(fds->reader), dup_fd(fds->writer), fds->tcp};
  if (copy.reader < 0 || copy.writer < 0) {
    // errno is saved before the cleanup because close() may overwrite it, and the log would then
    // name the wrong error.
    const int err = errno;
    // One duplication may have worked while the other failed; the one that did must be closed
    // here, as no stream owns it yet.
    if (copy.reader >= 0) ::close(copy.reader);
    if (copy.writer >= 0) ::close(copy.writer);
    log::error(kTarget, "Failed to duplicate the descriptors of {}: {}", name(), IoError::from_errno(err).to_string());
    return std::nullopt;
  }
  return ConnectedSyncStream(copy);
}

// Only the TCP form of the descriptor kind asks the kernel. The plain USB form and external
// sockets return an error with a text, which debug() prints in place of the address.
std::expected<SocketAddress, IoError> ConnectedSyncStream::local_addr() const {
  return std::visit(Overloaded{
                        [](const Fds& f) -> std::expected<SocketAddress, IoError> {
                          if (!f.tcp) {
                            return std::unexpected(IoError::custom(
                                ErrorKind::AddrNotAvailable, "USB Socket type doesn't support local address on this OS"));
                          }
                          return os_address(f.reader, false);
                        },
                        [](const Quic& q) -> std::expected<SocketAddress, IoError> { return q.reader->local_addr(); },
                        [](const external_socket::ExternalSocket&) -> std::expected<SocketAddress, IoError> {
                          return std::unexpected(IoError::custom(
                              ErrorKind::Unsupported, "External socket (Apple layer) local address not yet supported"));
                        },
                    },
                    value_);
}

// Follows local_addr case by case. The QUIC lambda has no written return type, so the half's own
// peer_addr() must return exactly this type: std::visit requires the same one from every lambda.
std::expected<SocketAddress, IoError> ConnectedSyncStream::peer_addr() const {
  return std::visit(Overloaded{
                        [](const Fds& f) -> std::expected<SocketAddress, IoError> {
                          if (!f.tcp) {
                            return std::unexpected(IoError::custom(
                                ErrorKind::AddrNotAvailable, "USB Socket type doesn't support peer address on this OS"));
                          }
                          return os_address(f.reader, true);
                        },
                        [](const Quic& q) { return q.reader->peer_addr(); },
                        [](const external_socket::ExternalSocket&) -> std::expected<SocketAddress, IoError> {
                          return std::unexpected(IoError::custom(
                              ErrorKind::Unsupported, "External socket (Apple layer) peer address not yet supported"));
                        },
                    },
                    value_);
}

// Descriptors count as USB whether or not they are TCP, and a QUIC stream asks its read half. An
// external socket must resolve to one of the two P2P types; anything else throws.
AdapterType ConnectedSyncStream::adapter_type() const {
  return std::visit(Overloaded{
                        [](const Fds&) { return AdapterType::USB; },
                        [](const Quic& q) { return q.reader->adapter_type(); },
                        [](const external_socket::ExternalSocket& s) {
                          switch (s.resolved_adapter_type()) {
                            case connectivity::ResolvedAdapterType::P2PWiFi: return AdapterType::P2PWiFi;
                            case connectivity::ResolvedAdapterType::P2PUSB: return AdapterType::P2PUSB;
                            default: break;
                          }
                          refuse(fmt::format("not implemented: Unexpected adapter type: `{}`. Only P2P resolved "
                                             "adapter types are supported",
                                             connectivity::adapter_type_name(s.resolved_adapter_type())));
                        },
                    },
                    value_);
}

std::expected<std::optional<Duration>, IoError> ConnectedSyncStream::read_timeout() const {
  return std::visit(Overloaded{
                        [](const Fds& f) -> std::expected<std::optional<Duration>, IoError> {
                          timeval tv{};
                          socklen_t len = sizeof tv;
                          if (::getsockopt(f.reader, SOL_SOCKET, SO_RCVTIMEO, &tv, &len) != 0) {
                            return std::unexpected(IoError::from_errno(errno));
                          }
                          // The kernel uses a zero timeval for "wait without limit". That becomes
                          // a success holding an empty optional, distinct from the error returned
                          // when the query fails. A timeval of 1 s and 500000 us reads back as 1.5
                          // s.
                          if (tv.tv_sec == 0 && tv.tv_usec == 0) return std::nullopt;
                          return std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec);
                        },
                        [](const Quic&) -> std::expected<std::optional<Duration>, IoError> { refuse(kQuicRefusal); },
                        [](const external_socket::ExternalSocket& s) -> std::expected<std::optional<Duration>, IoError> {
                          return s.read_timeout();
                        },
                    },
                    value_);
}

// On descriptors an empty optional leaves the timeval at zero, which turns the time-out off. The
// setting belongs to the socket, so duplicates of the reader follow it. QUIC throws here.
std::expected<void, IoError> ConnectedSyncStream::set_read_timeout(std::optional<Duration> timeout) {
  return std::visit(Overloaded{
                        [&](Fds& f) -> std::expected<void, IoError> {
                          timeval tv{};
                          if (timeout) {
                            // An explicit zero would reach the kernel as "no time-out", the
                            // opposite of what it asks for, so it is refused along with negative
                            // values.
                            if (*timeout <= Duration::zero()) {
                              return std::unexpected(
                                  IoError::custom(ErrorKind::InvalidInput, "cannot set a 0 duration timeout"));
                            }
                            // Rounds up so that a tiny time-out does not turn into 0, which would
                            // mean waiting forever: 500 ns becomes 1 us. 1.5 s gives 1500000 us,
                            // split into tv_sec 1 and tv_usec 500000.
                            const auto us = std::chrono::ceil<std::chrono::microseconds>(*timeout).count();
                            tv.tv_sec = static_cast<time_t>(us / 1000000);
                            tv.tv_usec = static_cast<suseconds_t>(us % 1000000);
                          }
                          if (::setsockopt(f.reader, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv) != 0) {
                            return std::unexpected(IoError::from_errno(errno));
                          }
                          return {};
                        },
                        [](Quic&) -> std::expected<void, IoError> { refuse(kQuicRefusal); },
                        [&](external_socket::ExternalSocket& s) -> std::expected<void, IoError> {
                          s.set_read_timeout(timeout);
                          return {};
                        },
                    },
                    value_);
}

std::expected<void, IoError> ConnectedSyncStream::set_nonblocking(bool nonblocking) {
  return std::visit(Overloaded{
                        [&](Fds& f) -> std::expected<void, IoError> {
                          // Reads the flags first and changes only O_NONBLOCK, so other status
                          // flags survive. The flag is kept with the open socket, not the
                          // descriptor number, so setting it on the reader also affects its
                          // duplicates, including a writer or clone made from it.
                          const int flags = ::fcntl(f.reader, F_GETFL);
                          if (flags < 0) return std::unexpected(IoError::from_errno(errno));
                          const int wanted = nonblocking ? flags | O_NONBLOCK : flags & ~O_NONBLOCK;
                          if (::fcntl(f.reader, F_SETFL, wanted) != 0) return std::unexpected(IoError::from_errno(errno));
                          return {};
                        },
                        [&](Quic& q) -> std::expected<void, IoError> {
                          // The QUIC halves are separate objects, so both have to be switched.
                          q.reader->set_nonblocking(nonblocking);
                          q.writer->set_nonblocking(nonblocking);
                          return {};
                        },
                        [&](external_socket::ExternalSocket&) -> std::expected<void, IoError> {
                          // Success is returned although nothing changed, so callers can't tell
                          // from the result that an external socket kept its mode.
                          log::info(kTarget,
                                    "/ext: ConnectedSyncStream::External set_nonblocking not supported. Ignoring "
                                    "request to set non-blocking mode to `{}`",
                                    nonblocking);
                          return {};
                        },
                    },
                    value_);
}

// Shared by the two public setters. The plain USB form accepts the request and does nothing, TCP
// applies it through the reader descriptor, QUIC throws, and an external socket logs it and
// reports success.
std::expected<void, IoError> ConnectedSyncStream::set_buffer_size(SocketBufferKind which, std::size_t size) {
  const bool receive = which == SocketBufferKind::Receive;
  return std::visit(Overloaded{
                        [&](Fds& f) -> std::expected<void, IoError> {
                          if (!f.tcp) return {};
                          return socket_buffer::set_buffer_size(f.reader, which, size);
                        },
                        [](Quic&) -> std::expected<void, IoError> { refuse(kQuicRefusal); },
                        [&](external_socket::ExternalSocket&) -> std::expected<void, IoError> {
                          log::debug(kTarget,
                                     "/ext: ConnectedSyncStream::External set_{}_buffer_size not supported. Ignoring "
                                     "request to set {} buffer size to `{}`",
                                     receive ? "recv" : "send", receive ? "receive" : "send", size);
                          return {};
                        },
                    },
                    value_);
}

std::expected<void, IoError> ConnectedSyncStream::set_recv_buffer_size(std::size_t size) {
  return set_buffer_size(SocketBufferKind::Receive, size);
}

std::expected<void, IoError> ConnectedSyncStream::set_send_buffer_size(std::size_t size) {
  return set_buffer_size(SocketBufferKind::Send, size);
}

// Ends traffic without closing descriptors; those stay owned until the stream is released or
// split.
std::expected<void, IoError> ConnectedSyncStream::shutdown(ShutdownHow how) {
  return std::visit(Overloaded{
                        [&](Fds& f) -> std::expected<void, IoError> {
                          // The reader goes first, and an error there returns before the writer is
                          // touched.
                          if (::shutdown(f.reader, os_how(how)) != 0) return std::unexpected(IoError::from_errno(errno));
                          if (::shutdown(f.writer, os_how(how)) != 0) return std::unexpected(IoError::from_errno(errno));
                          return {};
                        },
                        [](Quic& q) -> std::expected<void, IoError> {
                          // Closes with code 0 whichever direction was asked for; `how` plays no
                          // part for QUIC.
                          q.reader->close(0, "socket shutdown");
                          return {};
                        },
                        [](external_socket::ExternalSocket&) -> std::expected<void, IoError> {
                          constexpr std::string_view text =
                              "ConnectedSocket::External shutdown not yet implemented. Ignoring request.";
                          log::warn(kTarget, "/ext: {}", text);
                          return std::unexpected(IoError::custom(ErrorKind::Unsupported, std::string(text)));
                        },
                    },
                    value_);
}

// Reads directly from the unsplit stream. A result of 0 from a descriptor means the peer has
// finished sending, or the buffer was empty. An external socket throws here; its reads go through
// the half that into_halves() makes.
std::expected<std::size_t, IoError> ConnectedSyncStream::recv_data(std::span<std::uint8_t> buffer) {
  return std::visit(Overloaded{
                        [&](Fds& f) -> std::expected<std::size_t, IoError> {
                          for (;;) {
                            const ssize_t n = ::recv(f.reader, buffer.data(), buffer.size(), 0);
                            if (n >= 0) return static_cast<std::size_t>(n);
                            if (errno != EINTR) return std::unexpected(IoError::from_errno(errno));
                          }
                        },
                        [&](Quic& q) { return q.reader->read(buffer); },
                        [](external_socket::ExternalSocket&) -> std::expected<std::size_t, IoError> {
                          refuse("not implemented: External socket does not support recv_data() for ConnectedSyncStream");
                        },
                    },
                    value_);
}

// Gives a clone, so the stream keeps its own handle and stays usable; other kinds give nothing.
std::optional<external_socket::ExternalSocket> ConnectedSyncStream::external_socket() const {
  if (const auto* s = std::get_if<external_socket::ExternalSocket>(&value_)) return s->clone();
  return std::nullopt;
}

// Other kinds drop the channels without a word, so a caller may pass them without checking the
// kind first.
void ConnectedSyncStream::update_external_channels(external_socket::ChannelPair channels) {
  if (auto* s = std::get_if<external_socket::ExternalSocket>(&value_)) s->update_channels(std::move(channels));
}

// Both receivers are handed over together. On any other kind they are dropped with the function's
// arguments, and a warning is logged.
void ConnectedSyncStream::set_external_runtime_event_rx(sorvik_utils::channel::Receiver<runtime::RuntimeEvent> receiver,
                                                        sorvik_utils::channel::Receiver<std::monostate> ended) {
  if (auto* s = std::get_if<external_socket::ExternalSocket>(&value_)) {
    s->set_runtime_event_rx(std::move(receiver));
    s->set_runtime_ended_rx(std::move(ended));
    return;
  }
  log::warn(kTarget, "Ignoring set external runtime event rx on raw socket. This is only implemented for external sockets.");
}

// A failed address lookup is part of the text, not an error of this call. A plain USB stream
// prints as "ConnectedSocketUSB_Socket(Local: Err(...), Peer: Err(...))".
std::string ConnectedSyncStream::debug() const {
  return fmt::format("ConnectedSocket{}(Local: {}, Peer: {})", name(), connected_socket::address_result_debug(local_addr()),
                     connected_socket::address_result_debug(peer_addr()));
}

// Callable only on an rvalue, since the stream is empty afterwards. Ownership passes to the two
// halves, and each closes its own side when destroyed.
StreamHalves ConnectedSyncStream::into_halves() && {
  StreamHalves halves = std::visit(Overloaded{
                                       [](Fds& f) {
                                         StreamHalves h{std::make_unique<FdReader>(f.reader),
                                                        std::make_unique<FdWriter>(f.writer)};
                                         // The halves now own these numbers. Clearing them here
                                         // keeps the stream's destructor from closing descriptors
                                         // that are in use elsewhere.
                                         f = Fds{};
                                         return h;
                                       },
                                       [](Quic& q) { return StreamHalves{std::move(q.reader), std::move(q.writer)}; },
                                       [](external_socket::ExternalSocket& s) {
                                         // The clone has to be made before the socket is moved
                                         // into the reader; afterwards there would be only a
                                         // moved-from object to copy.
                                         auto second = s.clone();
                                         return StreamHalves{std::make_unique<ExternalReader>(std::move(s)),
                                                             std::make_unique<ExternalWriter>(std::move(second))};
                                       },
                                   },
                                   value_);
  // Also drops moved-from QUIC halves or an external socket, so a later call on this object meets
  // an empty descriptor pair and not a null half.
  value_ = Fds{};
  return halves;
}

}  // namespace sorvik_net::sockets::connected_stream
