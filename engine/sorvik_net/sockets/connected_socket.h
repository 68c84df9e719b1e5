// The datagram endpoint of a session behind one interface, so that a plain UDP socket, a sealing
// layer over it, a host-carried socket or a test socket (dropping chosen datagrams) serve the
// same runtime. Each thread of a runtime holds its own copy (try_clone); copies share the
// underlying socket, and a copy's receive mode and read time-out are its own: the shared
// descriptor is never switched between blocking and non-blocking, receives wait with poll() and
// take with MSG_DONTWAIT.
#pragma once

#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "sorvik_net/external_socket.h"
#include "sorvik_net/io/error.h"
#include "sorvik_net/protocol/byte_io.h"
#include "sorvik_net/sockets/datagram_batch.h"

namespace sorvik_net::sockets::connected_socket {

using io::IoError;
using Duration = std::chrono::steady_clock::duration;

enum class SocketKind { Udp, Encrypted, External };

struct SocketAddress {
  sockaddr_storage storage{};
  socklen_t len = 0;
  std::string to_string() const;
};

// "Ok(127.0.0.1:5000)" or "Err(" and the error's debug form ")", as the sockets' debug forms show it.
std::string address_result_debug(const std::expected<SocketAddress, IoError>& address);

class ConnectedUdpSocket {
 public:
  virtual ~ConnectedUdpSocket() = default;

  virtual SocketKind kind() const = 0;
  // "UDP_Socket", "EncryptedUDP_Socket", or the host-carried socket's own name.
  virtual std::string name() const = 0;
  // A second handle on the same endpoint, with its own receive mode and time-out.
  virtual std::expected<std::unique_ptr<ConnectedUdpSocket>, IoError> try_clone() const = 0;

  // Sends one datagram whole. A full send buffer is waited out for a bounded time, then reported
  // as WouldBlock (back-pressure: the caller may drop the datagram), never as a broken socket.
  virtual std::expected<void, IoError> send_data(protocol::Bytes datagram) = 0;
  // One datagram into the buffer's start; waits up to the read time-out unless non-blocking
  // (WouldBlock when nothing waits, TimedOut when the time-out passes).
  virtual std::expected<std::size_t, IoError> recv_data(std::span<std::uint8_t> buffer) = 0;
  // Only for the host-carried kind; others refuse with "not implemented: Not supported".
  virtual std::expected<std::size_t, IoError> recv_data_non_blocking(std::span<std::uint8_t> buffer);

  // Sends batch[from..] in order, in as few calls as the kind can, with send_data's back-pressure
  // and errors. The default sends one at a time through send_data.
  virtual sockets::BatchSendResult send_batch(const sockets::DatagramBatch& batch, std::size_t from = 0);
  // Clears `batch`, then waits for a first datagram as recv_data does and takes up to `max` that are
  // already there (refused ones land in batch.refusals()). The default receives one through
  // recv_data.
  virtual std::expected<void, IoError> recv_batch(sockets::DatagramBatch& batch, std::size_t max);
  // The slot size a receive batch needs for datagrams of up to `limit` bytes.
  virtual std::size_t recv_slot_size(std::size_t limit) const { return limit; }

  virtual std::expected<SocketAddress, IoError> local_addr() const = 0;
  virtual std::expected<SocketAddress, IoError> peer_addr() const = 0;

  virtual std::optional<Duration> read_timeout() const = 0;
  virtual std::expected<void, IoError> set_read_timeout(std::optional<Duration> timeout) = 0;
  // The receive mode of this handle only.
  virtual std::expected<void, IoError> set_nonblocking(bool nonblocking) = 0;
  virtual std::expected<void, IoError> set_recv_buffer_size(std::size_t size) = 0;
  virtual std::expected<void, IoError> set_send_buffer_size(std::size_t size) = 0;
  // What the kernel granted; nothing where the kind has no such buffer.
  virtual std::optional<std::size_t> recv_buffer_size() const { return std::nullopt; }
  virtual std::optional<std::size_t> send_buffer_size() const { return std::nullopt; }
  // The session-data channels of the host-carried kind; the other kinds drop them unused.
  virtual void update_external_channels(external_socket::ChannelPair) {}

  // "ConnectedSocket" + name + "(Local: ..., Peer: ...)".
  std::string debug() const;
};

inline constexpr std::size_t kSocketBufferSize = 2097152;

// What the plain kind may use to move many datagrams per system call. Each is probed when the
// socket is wrapped and used only where the kernel has it; turning one off forces the plain form
// (tests compare the two).
struct DatagramOffload {
  bool batching = true;  // sendmmsg / recvmmsg
  bool segmentation = true;  // UDP_SEGMENT: a run of equal datagrams sent as one
  bool coalescing = true;    // UDP_GRO: a run received as one, split by its segment size
  static DatagramOffload none() { return {false, false, false}; }
};
// How long a send waits for room in a full send buffer before reporting WouldBlock.
inline constexpr auto kSendRoomWait = std::chrono::milliseconds(200);

// The plain kind: a bound and connected UDP socket, owned (closed when the last handle goes).
class UdpSocket final : public ConnectedUdpSocket {
 public:
  // Takes ownership of `fd` and asks for 2 MiB receive and send buffers (failures are logged).
  static std::unique_ptr<UdpSocket> wrap(int fd, DatagramOffload offload = {});
  ~UdpSocket() override;

  SocketKind kind() const override { return SocketKind::Udp; }
  std::string name() const override { return "UDP_Socket"; }
  std::expected<std::unique_ptr<ConnectedUdpSocket>, IoError> try_clone() const override;
  std::expected<void, IoError> send_data(protocol::Bytes datagram) override;
  std::expected<std::size_t, IoError> recv_data(std::span<std::uint8_t> buffer) override;
  std::expected<SocketAddress, IoError> local_addr() const override;
  std::expected<SocketAddress, IoError> peer_addr() const override;
  std::optional<Duration> read_timeout() const override { return read_timeout_; }
  std::expected<void, IoError> set_read_timeout(std::optional<Duration> timeout) override;
  std::expected<void, IoError> set_nonblocking(bool nonblocking) override;
  std::expected<void, IoError> set_recv_buffer_size(std::size_t size) override;
  std::expected<void, IoError> set_send_buffer_size(std::size_t size) override;
  std::optional<std::size_t> recv_buffer_size() const override;
  std::optional<std::size_t> send_buffer_size() const override;
  sockets::BatchSendResult send_batch(const sockets::DatagramBatch& batch, std::size_t from = 0) override;
  std::expected<void, IoError> recv_batch(sockets::DatagramBatch& batch, std::size_t max) override;
  std::size_t recv_slot_size(std::size_t limit) const override;

  int fd() const { return fd_; }
  // What this handle uses: the asked-for offloads the kernel has.
  DatagramOffload offload() const { return offload_; }

 private:
  explicit UdpSocket(int fd) : fd_(fd) {}
  // Waits for room or data until the deadline; false when it passed.
  std::expected<bool, IoError> wait_for(short events, std::optional<std::chrono::steady_clock::time_point> deadline);
  bool enable_coalescing();

  int fd_;
  bool nonblocking_ = false;
  std::optional<Duration> read_timeout_;
  DatagramOffload offload_{};
  bool coalescing_on_ = false;
  // Scratch of the batch calls, kept between them.
  std::vector<mmsghdr> msgs_;
  std::vector<iovec> iovs_;
  std::vector<std::size_t> firsts_;  // each message's first datagram
  std::vector<std::uint8_t> controls_;
};

// Two UDP sockets on 127.0.0.1, each bound to a free port and connected to the other.
std::expected<std::pair<std::unique_ptr<UdpSocket>, std::unique_ptr<UdpSocket>>, IoError> loopback_pair(
    DatagramOffload offload = {});

}  // namespace sorvik_net::sockets::connected_socket
