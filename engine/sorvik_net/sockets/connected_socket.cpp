/*
 * Sends and receives datagrams on a connected UDP socket, singly or in batches. The base class
 * supplies batch calls built on the single ones; UdpSocket replaces them with sendmmsg and
 * recvmmsg when batching is on, and falls back to the base otherwise. System calls that move data
 * pass MSG_DONTWAIT, and waiting is done with poll against a deadline, so blocking mode and read
 * timeout are fields of the object instead of settings of the descriptor. Segmentation and
 * coalescing are tried when the kernel knows the option and are switched off for the object once
 * refused.
 */
#include "sorvik_net/sockets/connected_socket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/udp.h>
#include <poll.h>
#include <unistd.h>

#include <fmt/core.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "sorvik_net/sockets/socket_buffer.h"
#include "sorvik_utils/log.h"

namespace sorvik_net::sockets::connected_socket {

namespace {
constexpr std::string_view kTarget = "sorvik_net::sockets::connected_socket";
using socket_buffer::SocketBufferKind;

// Milliseconds left until the deadline, for poll(); -1 waits without limit.
int poll_ms(std::optional<std::chrono::steady_clock::time_point> deadline) {
  // Rounding up keeps a remainder such as 0.2 ms at 1 instead of 0, so a zero result means the
  // deadline has really been reached and callers do not spin just before it. The cap of 1 << 30
  // keeps a distant deadline within int.
  if (!deadline) return -1;
  auto left = std::chrono::ceil<std::chrono::milliseconds>(*deadline - std::chrono::steady_clock::now()).count();
  return left < 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// The largest UDP payload over IPv4, and the kernel's cap on segments per offloaded send.
constexpr std::size_t kMaxUdpPayload = 65507;
constexpr std::size_t kMaxSegments = 64;
// Receive slot size needed before coalescing is used; it exceeds the largest payload of 65507
// bytes.
constexpr std::size_t kCoalescedSlot = 65536;
// Room for one control message in either direction: a 16-bit segment size when sending, an int
// when receiving. On 64-bit Linux both come to 24 bytes after alignment.
constexpr std::size_t kControlLen = CMSG_SPACE(sizeof(std::uint16_t)) > CMSG_SPACE(sizeof(int))
                                        ? CMSG_SPACE(sizeof(std::uint16_t))
                                        : CMSG_SPACE(sizeof(int));

// Asks whether the kernel knows the option; the value read is ignored, so an option that is known
// but off still counts.
bool has_option(int fd, int option) {
  int value = 0;
  socklen_t len = sizeof value;
  return ::getsockopt(fd, SOL_UDP, option, &value, &len) == 0;
}

// What the kernel offers, said once per process.
void log_offload_once(const DatagramOffload& asked, const DatagramOffload& got) {
  static std::once_flag once;
  std::call_once(once, [&] {
    sorvik_utils::log::info(kTarget, "UDP batching: {}, segmentation offload: {}, receive coalescing: {}",
                            got.batching ? "on" : "off", got.segmentation ? "on" : (asked.segmentation ? "not offered" : "off"),
                            got.coalescing ? "on" : (asked.coalescing ? "not offered" : "off"));
  });
}

// Built by hand so that an expired read timeout has the kind TimedOut while still carrying EAGAIN.
IoError timed_out() { return IoError{io::ErrorKind::TimedOut, EAGAIN, "Resource temporarily unavailable"}; }
}  // namespace

// Ports are stored in network byte order and converted here. IPv6 hosts are put in brackets so
// that the port's colon stands apart from those of the address; a family other than these two
// gives "unknown".
std::string SocketAddress::to_string() const {
  char host[INET6_ADDRSTRLEN] = {};
  if (storage.ss_family == AF_INET) {
    const auto* in = reinterpret_cast<const sockaddr_in*>(&storage);
    ::inet_ntop(AF_INET, &in->sin_addr, host, sizeof host);
    return fmt::format("{}:{}", host, ntohs(in->sin_port));
  }
  if (storage.ss_family == AF_INET6) {
    const auto* in6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    ::inet_ntop(AF_INET6, &in6->sin6_addr, host, sizeof host);
    return fmt::format("[{}]:{}", host, ntohs(in6->sin6_port));
  }
  return "unknown";
}

std::string address_result_debug(const std::expected<SocketAddress, IoError>& a) {
  return a ? fmt::format("Ok({})", a->to_string()) : fmt::format("Err({})", a.error().debug());
}

// Default for sockets without such a read: it fails with Unsupported and leaves the buffer alone.
std::expected<std::size_t, IoError> ConnectedUdpSocket::recv_data_non_blocking(std::span<std::uint8_t>) {
  return std::unexpected(IoError::custom(io::ErrorKind::Unsupported, "not implemented: Not supported"));
}

// Stops at the first failure, with sent counting from the start index. With from 2 and a failure
// at index 4, sent is 2, so the caller finds the failed datagram at from + sent.
BatchSendResult ConnectedUdpSocket::send_batch(const DatagramBatch& batch, std::size_t from) {
  BatchSendResult result;
  for (std::size_t i = from; i < batch.size(); ++i) {
    const auto datagram = batch[i];
    if (auto sent = send_data(protocol::Bytes(datagram.begin(), datagram.end())); !sent) {
      result.error = std::move(sent.error());
      return result;
    }
    ++result.sent;
  }
  return result;
}

// Reads a single datagram whatever maximum is given. The batch is cleared first, so after an error
// it holds nothing from the previous call.
std::expected<void, IoError> ConnectedUdpSocket::recv_batch(DatagramBatch& batch, std::size_t) {
  batch.clear();
  auto got = recv_data(batch.next_slot().first(batch.datagram_limit()));
  if (!got) return std::unexpected(std::move(got.error()));
  batch.commit(*got);
  return {};
}

std::string ConnectedUdpSocket::debug() const {
  return fmt::format("ConnectedSocket{}(Local: {}, Peer: {})", name(), address_result_debug(local_addr()), address_result_debug(peer_addr()));
}

// Takes ownership of the descriptor, which the destructor closes. Segmentation and coalescing both
// depend on batching, since just the batch calls use them. A refused buffer size is logged and the
// socket is still returned.
std::unique_ptr<UdpSocket> UdpSocket::wrap(int fd, DatagramOffload offload) {
  std::unique_ptr<UdpSocket> socket(new UdpSocket(fd));
  socket->offload_ = DatagramOffload{offload.batching, offload.batching && offload.segmentation && has_option(fd, UDP_SEGMENT),
                                     offload.batching && offload.coalescing && has_option(fd, UDP_GRO)};
  log_offload_once(offload, socket->offload_);
  if (auto r = socket_buffer::set_buffer_size(fd, SocketBufferKind::Receive, kSocketBufferSize); !r) {
    sorvik_utils::log::error(kTarget, "Failed to set receive buffer of UDP socket: {}", r.error().debug());
  }
  if (auto r = socket_buffer::set_buffer_size(fd, SocketBufferKind::Send, kSocketBufferSize); !r) {
    sorvik_utils::log::error(kTarget, "Failed to set send buffer of UDP socket: {}", r.error().debug());
  }
  return socket;
}

UdpSocket::~UdpSocket() { ::close(fd_); }

// The copy is a second descriptor for the same kernel socket, closed on its own. Passing the
// current offload_ means a feature already dropped here stays off in the copy.
std::expected<std::unique_ptr<ConnectedUdpSocket>, IoError> UdpSocket::try_clone() const {
  const int copy = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
  if (copy < 0) return std::unexpected(IoError::from_errno(errno));
  auto socket = wrap(copy, offload_);
  // The option belongs to the shared kernel socket, so when it is on here it is on for the copy as
  // well.
  socket->coalescing_on_ = coalescing_on_;
  socket->nonblocking_ = nonblocking_;
  socket->read_timeout_ = read_timeout_;
  return std::unique_ptr<ConnectedUdpSocket>(std::move(socket));
}

// A full send buffer is waited out for up to kSendRoomWait. The deadline is checked after a failed
// send, so at least one attempt is made, and another follows when poll runs out of time.
std::expected<void, IoError> UdpSocket::send_data(protocol::Bytes datagram) {
  const auto deadline = std::chrono::steady_clock::now() + kSendRoomWait;
  for (;;) {
    const ssize_t n = ::send(fd_, datagram.data(), datagram.size(), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n >= 0) return {};
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) return std::unexpected(IoError::from_errno(err));
    if (std::chrono::steady_clock::now() >= deadline) return std::unexpected(IoError::from_errno(err));
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, poll_ms(deadline)) < 0 && errno != EINTR) return std::unexpected(IoError::from_errno(errno));
  }
}

// Returns the length of one datagram; zero is an empty datagram, not the end of a stream. A
// datagram longer than the buffer is cut by the kernel and the rest is lost.
std::expected<std::size_t, IoError> UdpSocket::recv_data(std::span<std::uint8_t> buffer) {
  std::optional<std::chrono::steady_clock::time_point> deadline;
  // Stays empty without a timeout, which makes poll wait without limit; in non-blocking mode the
  // loop returns before it would wait.
  if (!nonblocking_ && read_timeout_) deadline = std::chrono::steady_clock::now() + *read_timeout_;
  for (;;) {
    const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), MSG_DONTWAIT);
    if (n >= 0) return static_cast<std::size_t>(n);
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) return std::unexpected(IoError::from_errno(err));
    if (nonblocking_) return std::unexpected(IoError::from_errno(err));
    const int wait = poll_ms(deadline);
    if (deadline && wait == 0) {
      return std::unexpected(IoError{io::ErrorKind::TimedOut, EAGAIN, "Resource temporarily unavailable"});
    }
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, wait) < 0 && errno != EINTR) return std::unexpected(IoError::from_errno(errno));
  }
}

// True means poll reported something, which may be an error condition, so the caller repeats its
// system call to learn the outcome. False means the deadline has passed; without a deadline the
// call returns just on readiness or failure.
std::expected<bool, IoError> UdpSocket::wait_for(short events,
                                                 std::optional<std::chrono::steady_clock::time_point> deadline) {
  for (;;) {
    const int wait = poll_ms(deadline);
    if (deadline && wait == 0) return false;
    pollfd p{fd_, events, 0};
    const int rc = ::poll(&p, 1, wait);
    if (rc > 0) return true;
    if (rc < 0 && errno != EINTR) return std::unexpected(IoError::from_errno(errno));
  }
}

// A result of sent datagrams plus an optional error lets the caller resume at from + sent. The
// scratch vectors are members shared with recv_batch, so batch calls on one object must not
// overlap; a clone has its own.
BatchSendResult UdpSocket::send_batch(const DatagramBatch& batch, std::size_t from) {
  if (!offload_.batching) return ConnectedUdpSocket::send_batch(batch, from);
  BatchSendResult result;
  if (from >= batch.size()) return result;
  const std::size_t count = batch.size() - from;
  // Sized before the loop because the message headers keep pointers into iovs_ and controls_,
  // which a later resize could invalidate.
  iovs_.resize(count);
  msgs_.resize(count);
  firsts_.resize(count + 1);
  controls_.assign(count * kControlLen, 0);
  // One message per datagram, or per run of equal-sized ones (the last may be shorter) when the
  // kernel segments them.
  std::size_t messages = 0;
  // With sizes 1200, 1200, 1200, 500, 1200 the first run takes four datagrams, ending at the short
  // one, and the last goes alone: two messages, with firsts_ holding 0, 4 and the closing 5.
  for (std::size_t i = 0; i < count;) {
    const std::size_t size = batch[from + i].size();
    std::size_t run = 1;
    std::size_t total = size;
    if (offload_.segmentation && size > 0) {
      while (i + run < count && run < kMaxSegments) {
        const std::size_t next = batch[from + i + run].size();
        // The kernel cuts the joined payload at multiples of the first size, so a larger datagram
        // cannot join, an empty one would vanish, and the total must still fit one UDP payload.
        if (next > size || next == 0 || total + next > kMaxUdpPayload) break;
        total += next;
        ++run;
        // A shorter datagram may end a run but nothing can follow it, or the cuts would no longer
        // fall on datagram boundaries.
        if (next < size) break;
      }
    }
    for (std::size_t k = 0; k < run; ++k) {
      const auto d = batch[from + i + k];
      // The cast is needed because iovec has no const form; sending just reads the bytes.
      iovs_[i + k] = iovec{const_cast<std::uint8_t*>(d.data()), d.size()};
    }
    mmsghdr& m = msgs_[messages];
    // Clears what an earlier call left in the reused header; the address stays null because the
    // socket is connected.
    m = {};
    m.msg_hdr.msg_iov = &iovs_[i];
    m.msg_hdr.msg_iovlen = run;
    // A lone datagram needs no segment size and goes out as an ordinary message.
    if (run > 1) {
      auto* control = controls_.data() + messages * kControlLen;
      m.msg_hdr.msg_control = control;
      m.msg_hdr.msg_controllen = CMSG_SPACE(sizeof(std::uint16_t));
      cmsghdr* c = CMSG_FIRSTHDR(&m.msg_hdr);
      c->cmsg_level = SOL_UDP;
      c->cmsg_type = UDP_SEGMENT;
      c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
      const auto segment = static_cast<std::uint16_t>(size);
      std::memcpy(CMSG_DATA(c), &segment, sizeof segment);
    }
    firsts_[messages] = i;
    ++messages;
    i += run;
  }
  // Closing entry, so that firsts_[done] is valid when every message has gone and then equals
  // count.
  firsts_[messages] = count;

  std::size_t done = 0;  // messages
  auto deadline = std::chrono::steady_clock::now() + kSendRoomWait;
  while (done < messages) {
    const int n = ::sendmmsg(fd_, msgs_.data() + done, static_cast<unsigned>(messages - done), MSG_DONTWAIT | MSG_NOSIGNAL);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      // Turns messages into datagrams: in the example above, one message done means 4 datagrams
      // sent, and two mean 5.
      result.sent = firsts_[done];
      // Progress renews the wait, so the limit applies to each stall and not to the batch as a
      // whole.
      deadline = std::chrono::steady_clock::now() + kSendRoomWait;
      continue;
    }
    const int err = errno;
    if (err == EINTR) continue;
    // sendmmsg reports an error just when its first message fails, so the refused message is
    // msgs_[done].
    if ((err == EIO || err == EINVAL) && msgs_[done].msg_hdr.msg_iovlen > 1) {
      // The route cannot segment after all: carry on one datagram per message.
      sorvik_utils::log::warn(kTarget, "UDP segmentation offload refused ({}); sending without it",
                              IoError::from_errno(err).to_string());
      // Cleared before the nested call, which therefore builds no runs and cannot come back to
      // this branch. It starts after the datagrams already sent, and its count is added to theirs.
      offload_.segmentation = false;
      auto rest = send_batch(batch, from + result.sent);
      result.sent += rest.sent;
      result.error = std::move(rest.error);
      return result;
    }
    if (err != EAGAIN && err != EWOULDBLOCK) {
      result.error = IoError::from_errno(err);
      return result;
    }
    auto room = wait_for(POLLOUT, deadline);
    if (!room) {
      result.error = std::move(room.error());
      return result;
    }
    if (!*room) {
      // The deadline passed with no room, so the earlier EAGAIN is reported; it was saved in err
      // because poll may change errno.
      result.error = IoError::from_errno(err);
      return result;
    }
  }
  return result;
}

// Turns the option on once and remembers it. A refusal also clears offload_.coalescing, so later
// batches are not set up for it and recv_slot_size goes back to the plain limit.
bool UdpSocket::enable_coalescing() {
  if (coalescing_on_) return true;
  const int on = 1;
  if (::setsockopt(fd_, SOL_UDP, UDP_GRO, &on, sizeof on) != 0) {
    sorvik_utils::log::warn(kTarget, "UDP receive coalescing refused: {}", IoError::from_errno(errno).to_string());
    offload_.coalescing = false;
    return false;
  }
  coalescing_on_ = true;
  return true;
}

// Slot size to build a receive batch with: a limit of 1500 gives 65536 while coalescing is offered
// and 1500 otherwise.
std::size_t UdpSocket::recv_slot_size(std::size_t limit) const {
  return offload_.coalescing ? std::max(limit, kCoalescedSlot) : limit;
}

// Waits for the first datagrams, takes what is queued up to the slot count and max, and splits
// coalesced ones. On an error the batch is left empty. One slot may give several datagrams, so the
// batch can end up with more than max.
std::expected<void, IoError> UdpSocket::recv_batch(DatagramBatch& batch, std::size_t max) {
  if (!offload_.batching) return ConnectedUdpSocket::recv_batch(batch, max);
  batch.clear();
  // Coalesced runs need slots that hold them; a batch made for plain datagrams gets plain ones.
  const bool coalesce = offload_.coalescing && batch.slot_size() >= kCoalescedSlot && enable_coalescing();
  const std::size_t count = std::min(max, batch.slot_count());
  // Returns at once with an empty batch, without waiting on the socket.
  if (count == 0) return {};
  iovs_.resize(count);
  msgs_.resize(count);
  controls_.assign(count * kControlLen, 0);
  for (std::size_t i = 0; i < count; ++i) {
    const auto slot = batch.slot(i);
    iovs_[i] = iovec{slot.data(), slot.size()};
    msgs_[i] = {};
    msgs_[i].msg_hdr.msg_iov = &iovs_[i];
    msgs_[i].msg_hdr.msg_iovlen = 1;
    if (coalesce) {
      msgs_[i].msg_hdr.msg_control = controls_.data() + i * kControlLen;
      msgs_[i].msg_hdr.msg_controllen = kControlLen;
    }
  }
  std::optional<std::chrono::steady_clock::time_point> deadline;
  if (!nonblocking_ && read_timeout_) deadline = std::chrono::steady_clock::now() + *read_timeout_;
  int n = 0;
  for (;;) {
    // Returns what is already queued instead of waiting for the slots to fill. The timeout
    // argument is null because waiting is left to wait_for.
    n = ::recvmmsg(fd_, msgs_.data(), static_cast<unsigned>(count), MSG_DONTWAIT, nullptr);
    if (n >= 0) break;
    const int err = errno;
    if (err == EINTR) continue;
    if (err != EAGAIN && err != EWOULDBLOCK) return std::unexpected(IoError::from_errno(err));
    if (nonblocking_) return std::unexpected(IoError::from_errno(err));
    auto ready = wait_for(POLLIN, deadline);
    if (!ready) return std::unexpected(std::move(ready.error()));
    if (!*ready) return std::unexpected(timed_out());
  }
  const std::size_t limit = batch.datagram_limit();
  for (int i = 0; i < n; ++i) {
    const auto slot = batch.slot(static_cast<std::size_t>(i));
    const std::size_t len = std::min<std::size_t>(msgs_[static_cast<std::size_t>(i)].msg_len, slot.size());
    std::size_t segment = 0;
    if (coalesce) {
      auto& hdr = msgs_[static_cast<std::size_t>(i)].msg_hdr;
      for (cmsghdr* c = CMSG_FIRSTHDR(&hdr); c != nullptr; c = CMSG_NXTHDR(&hdr, c)) {
        if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) {
          int value = 0;
          std::memcpy(&value, CMSG_DATA(c), sizeof value);
          // Without this control message the segment stays 0 and the slot is taken as one
          // datagram.
          segment = value > 0 ? static_cast<std::size_t>(value) : 0;
        }
      }
    }
    // A segment size that covers the whole length also means a single datagram; it is clipped to
    // the batch's limit.
    if (segment == 0 || segment >= len) {
      batch.push_view(slot.first(std::min(len, limit)));
      continue;
    }
    // With 3000 bytes and a segment of 1200 the pieces are 1200, 1200 and 600. The step is the
    // segment size even when the limit clips a piece, so later pieces still start on datagram
    // boundaries.
    for (std::size_t at = 0; at < len; at += segment) {
      const std::size_t piece = std::min(segment, len - at);
      batch.push_view(slot.subspan(at, std::min(piece, limit)));
    }
  }
  return {};
}

std::expected<SocketAddress, IoError> UdpSocket::local_addr() const {
  SocketAddress a;
  a.len = sizeof a.storage;
  if (::getsockname(fd_, reinterpret_cast<sockaddr*>(&a.storage), &a.len) != 0) {
    return std::unexpected(IoError::from_errno(errno));
  }
  return a;
}

std::expected<SocketAddress, IoError> UdpSocket::peer_addr() const {
  SocketAddress a;
  a.len = sizeof a.storage;
  if (::getpeername(fd_, reinterpret_cast<sockaddr*>(&a.storage), &a.len) != 0) {
    return std::unexpected(IoError::from_errno(errno));
  }
  return a;
}

// Nullopt means reads wait without limit; zero or less is refused and keeps the old value. The
// timeout is stored in this object and read when a receive starts.
std::expected<void, IoError> UdpSocket::set_read_timeout(std::optional<Duration> timeout) {
  if (timeout && *timeout <= Duration::zero()) {
    return std::unexpected(IoError::custom(io::ErrorKind::InvalidInput, "cannot set a 0 duration timeout"));
  }
  read_timeout_ = timeout;
  return {};
}

// Sets a flag that the receive calls check and leaves the descriptor's own mode alone, so a clone
// can keep a different mode. Sends do not look at it.
std::expected<void, IoError> UdpSocket::set_nonblocking(bool nonblocking) {
  nonblocking_ = nonblocking;
  return {};
}

std::expected<void, IoError> UdpSocket::set_recv_buffer_size(std::size_t size) {
  return socket_buffer::set_buffer_size(fd_, SocketBufferKind::Receive, size);
}

std::expected<void, IoError> UdpSocket::set_send_buffer_size(std::size_t size) {
  return socket_buffer::set_buffer_size(fd_, SocketBufferKind::Send, size);
}

// Nullopt means the size could not be read; the cause is dropped.
std::optional<std::size_t> UdpSocket::recv_buffer_size() const {
  auto r = socket_buffer::buffer_size(fd_, SocketBufferKind::Receive);
  return r ? std::optional(*r) : std::nullopt;
}

std::optional<std::size_t> UdpSocket::send_buffer_size() const {
  auto r = socket_buffer::buffer_size(fd_, SocketBufferKind::Send);
  return r ? std::optional(*r) : std::nullopt;
}

// Two IPv4 UDP sockets on the loopback interface, connected to each other.
std::expected<std::pair<std::unique_ptr<UdpSocket>, std::unique_ptr<UdpSocket>>, IoError> loopback_pair(
    DatagramOffload offload) {
  int fds[2] = {-1, -1};
  sockaddr_in addrs[2] = {};
  // The error code is passed by value, so the closes here cannot overwrite it; entries still at -1
  // were not opened.
  auto fail = [&](int err) {
    for (int fd : fds)
      if (fd >= 0) ::close(fd);
    return std::unexpected(IoError::from_errno(err));
  };
  for (int i = 0; i < 2; ++i) {
    fds[i] = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (fds[i] < 0) return fail(errno);
    addrs[i].sin_family = AF_INET;
    addrs[i].sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose a free one, and getsockname then reads it back into the same
    // address for the connect step.
    if (::bind(fds[i], reinterpret_cast<sockaddr*>(&addrs[i]), sizeof addrs[i]) != 0) return fail(errno);
    socklen_t len = sizeof addrs[i];
    if (::getsockname(fds[i], reinterpret_cast<sockaddr*>(&addrs[i]), &len) != 0) return fail(errno);
  }
  // A separate loop because both ports must be known before either socket can connect to the
  // other.
  for (int i = 0; i < 2; ++i) {
    if (::connect(fds[i], reinterpret_cast<sockaddr*>(&addrs[1 - i]), sizeof addrs[1 - i]) != 0) return fail(errno);
  }
  // From here the returned objects own the descriptors.
  return std::pair{UdpSocket::wrap(fds[0], offload), UdpSocket::wrap(fds[1], offload)};
}

}  // namespace sorvik_net::sockets::connected_socket
