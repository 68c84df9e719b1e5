// ConnectedSyncStream: the reliable, ordered byte stream of a session, whatever carries it: a
// Unix-domain socket of the USB multiplexer (Usb), a TCP connection forwarded over USB (UsbTcp),
// one bidirectional QUIC stream (Quic) or the external socket of the peer-to-peer layer
// (External). Blocking semantics. A value is owned by one thread at a time; the stream runtime
// splits it into a read side and a write side for its two threads (into_halves).
//
// Usb and UsbTcp hold two descriptors (reader, writer) of one socket; options set through the
// reader apply to the socket, and a shutdown through one value ends blocking calls on every
// duplicate. Releasing the value closes its descriptors. Calls a kind cannot serve are refused
// with std::logic_error ("not implemented: ..."); no caller makes them.
#pragma once

#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "sorvik_net/external_socket.h"
#include "sorvik_net/io/error.h"
#include "sorvik_net/sockets/connected_socket.h"
#include "sorvik_net/sockets/socket_buffer.h"
#include "sorvik_net/sockets/stream_io.h"

namespace sorvik_net::sockets::connected_stream {

using connected_socket::SocketAddress;
using Duration = std::chrono::steady_clock::duration;

// The network adapter kinds of the system information package (same values), which this package
// does not link in its core build.
enum class AdapterType : std::uint8_t { Unknown = 0, WiFi = 1, P2PWiFi = 2, Ethernet = 3, USB = 4, Thunderbolt = 5, P2PUSB = 6 };

enum class StreamKind { Usb, UsbTcp, Quic, External };

// Turns off Nagle's algorithm on a TCP socket, so that a small message leaves at once instead of
// waiting for the acknowledgement of the one before; any other socket is left as it is. A failure
// is logged and otherwise ignored: the stream still works, only later.
void set_tcp_no_delay(int fd);
enum class ShutdownHow { Read, Write, Both };

// The QUIC halves, seen through what the stream transports need of them (an adapter over the QUIC
// package builds them: sockets/connected_stream/quic.h).
class QuicReadHalf : public StreamReader {
 public:
  virtual SocketAddress local_addr() const = 0;
  virtual std::expected<SocketAddress, io::IoError> peer_addr() const = 0;
  virtual AdapterType adapter_type() const = 0;
  virtual void set_adapter_type(AdapterType type) = 0;
  virtual void set_nonblocking(bool nonblocking) = 0;
  virtual bool nonblocking() const = 0;
  // Closes the whole QUIC connection.
  virtual void close(std::uint32_t code, std::string_view reason) = 0;
};

class QuicWriteHalf : public StreamWriter {
 public:
  virtual void set_nonblocking(bool nonblocking) = 0;
  virtual bool nonblocking() const = 0;
  virtual void close(std::uint32_t code, std::string_view reason) = 0;
};

// What the stream runtime's two threads get.
struct StreamHalves {
  std::unique_ptr<StreamReader> reader;
  std::unique_ptr<StreamWriter> writer;
};

class ConnectedSyncStream {
 public:
  // Take ownership of a connected stream socket; the reader is a duplicate, the writer the socket.
  static ConnectedSyncStream new_usb(int fd);
  static ConnectedSyncStream new_usb_tcp(int fd);
  // From a borrowed (writer, reader) pair: duplicates of both, the reader from the second.
  static ConnectedSyncStream usb_from_pair(int writer_fd, int reader_fd);
  static ConnectedSyncStream usb_tcp_from_pair(int writer_fd, int reader_fd);
  static ConnectedSyncStream quic(std::unique_ptr<QuicWriteHalf> writer, std::unique_ptr<QuicReadHalf> reader);
  static ConnectedSyncStream external(external_socket::ExternalSocket socket);

  ConnectedSyncStream(ConnectedSyncStream&&) noexcept;
  ConnectedSyncStream& operator=(ConnectedSyncStream&&) noexcept;
  ~ConnectedSyncStream();

  StreamKind kind() const;
  // "USB_Socket", "USBTCP_Socket", "QUIC_Socket", or the external socket's name.
  std::string name() const;

  // A second value over duplicated descriptors for Usb and UsbTcp; nothing for the others (and
  // nothing, with an error log, when the descriptors cannot be duplicated).
  std::optional<ConnectedSyncStream> try_clone() const;
  std::expected<SocketAddress, io::IoError> local_addr() const;
  std::expected<SocketAddress, io::IoError> peer_addr() const;
  AdapterType adapter_type() const;
  std::expected<std::optional<Duration>, io::IoError> read_timeout() const;
  std::expected<void, io::IoError> set_read_timeout(std::optional<Duration> timeout);
  std::expected<void, io::IoError> set_nonblocking(bool nonblocking);
  std::expected<void, io::IoError> set_recv_buffer_size(std::size_t size);
  std::expected<void, io::IoError> set_send_buffer_size(std::size_t size);
  std::expected<void, io::IoError> shutdown(ShutdownHow how);
  std::expected<std::size_t, io::IoError> recv_data(std::span<std::uint8_t> buffer);
  std::optional<external_socket::ExternalSocket> external_socket() const;
  void update_external_channels(external_socket::ChannelPair channels);
  // The events and the end of the runtime that reads the socket (ExternalSocket::set_runtime_*).
  void set_external_runtime_event_rx(sorvik_utils::channel::Receiver<runtime::RuntimeEvent> receiver,
                                     sorvik_utils::channel::Receiver<std::monostate> ended);

  // "ConnectedSocket" + name + "(Local: ..., Peer: ...)".
  std::string debug() const;

  // Gives up the value: the reader's side for the read thread, the writer's for the write thread
  // (for External the socket and a second handle of it).
  StreamHalves into_halves() &&;

  // For tests: the descriptors of the Usb and UsbTcp kinds (-1 otherwise).
  int reader_fd() const;
  int writer_fd() const;

 private:
  struct Fds {
    int reader = -1;
    int writer = -1;
    bool tcp = false;
  };
  struct Quic {
    std::unique_ptr<QuicReadHalf> reader;
    std::unique_ptr<QuicWriteHalf> writer;
  };
  using Value = std::variant<Fds, Quic, external_socket::ExternalSocket>;
  explicit ConnectedSyncStream(Value value);
  void release();
  std::expected<void, io::IoError> set_buffer_size(socket_buffer::SocketBufferKind which, std::size_t size);

  Value value_;
};

}  // namespace sorvik_net::sockets::connected_stream
