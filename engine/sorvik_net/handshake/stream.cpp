/*
 * Adapts two kinds of connection, a plain socket descriptor and a pair of QUIC halves, to the one
 * stream interface the handshake drives. The reader is taken out first and polled without
 * blocking, while messages go out through the writer, which may wait. When the handshake is done,
 * into_connected takes the reader back, restores blocking mode and gives up ownership to a
 * ConnectedSyncStream. The stream object must not be used for I/O after that.
 */
#include "sorvik_net/handshake/stream.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>

namespace sorvik_net::handshake {

namespace {

using sockets::StreamReader;
using sockets::StreamWriter;
using sockets::connected_stream::ConnectedSyncStream;

// Changes only O_NONBLOCK and keeps the other status flags. If they can't be read, the descriptor
// stays as it is.
void set_blocking(int fd, bool blocking) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, blocking ? (flags & ~O_NONBLOCK) : (flags | O_NONBLOCK));
}

// Borrows the descriptor and never closes it, so it must not be read after the Descriptor that
// made it is destroyed.
class DescriptorReader final : public StreamReader {
 public:
  explicit DescriptorReader(int fd) : fd_(fd) {}
  std::expected<std::size_t, io::IoError> read(std::span<std::uint8_t> buffer) override {
    while (true) {
      const ssize_t n = ::recv(fd_, buffer.data(), buffer.size(), 0);
      if (n >= 0) return static_cast<std::size_t>(n);
      // With no data waiting, recv fails with EAGAIN, which goes to the caller as an error; 0 is
      // kept for the peer's end of stream.
      if (errno != EINTR) return std::unexpected(io::IoError::from_errno(errno));
    }
  }

 private:
  int fd_;
};

// Handshake messages are small, but the socket is non-blocking: a full send buffer is waited out.
class DescriptorWriter final : public StreamWriter {
 public:
  explicit DescriptorWriter(int fd) : fd_(fd) {}
  std::expected<std::size_t, io::IoError> write(std::span<const std::uint8_t> bytes) override {
    while (true) {
      // MSG_NOSIGNAL turns a write to a closed peer into an EPIPE error instead of a SIGPIPE that
      // could end the process. The count returned may be less than the size asked for.
      const ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n >= 0) return static_cast<std::size_t>(n);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        pollfd p{fd_, POLLOUT, 0};
        // Each wait is limited to 1000 ms, after which the write fails. A socket error also wakes
        // poll, and the next send then reports it.
        if (::poll(&p, 1, 1000) > 0) continue;
      }
      return std::unexpected(io::IoError::from_errno(errno));
    }
  }
  std::expected<void, io::IoError> flush() override { return {}; }

 private:
  int fd_;
};

// Owns the descriptor until into_connected; the reader and writer share its number.
class Descriptor final : public HandshakeStream {
 public:
  Descriptor(int fd, bool tcp) : fd_(fd), tcp_(tcp), writer_(fd) { set_blocking(fd, false); }
  ~Descriptor() override {
    if (fd_ >= 0) ::close(fd_);
  }
  std::unique_ptr<StreamReader> take_reader() override { return std::make_unique<DescriptorReader>(fd_); }
  StreamWriter& writer() override { return writer_; }
  ConnectedSyncStream into_connected(std::unique_ptr<StreamReader>) && override {
    // Leaving -1 behind keeps the destructor from closing the descriptor that the connected stream
    // now uses.
    const int fd = std::exchange(fd_, -1);
    set_blocking(fd, true);
    return tcp_ ? ConnectedSyncStream::new_usb_tcp(fd) : ConnectedSyncStream::new_usb(fd);
  }

 private:
  int fd_;
  bool tcp_;
  DescriptorWriter writer_;
};

// The read half stays with the receiver while the handshake runs; this forwards to it.
class Quic final : public HandshakeStream {
 public:
  Quic(std::unique_ptr<sockets::connected_stream::QuicWriteHalf> writer,
       std::unique_ptr<sockets::connected_stream::QuicReadHalf> reader)
      : writer_(std::move(writer)), reader_(std::move(reader)), reader_view_(reader_.get()) {
    writer_->set_nonblocking(false);
    reader_->set_nonblocking(true);
  }
  std::unique_ptr<StreamReader> take_reader() override { return std::move(reader_); }
  StreamWriter& writer() override { return *writer_; }
  void learn_adapter_type(sockets::connected_stream::AdapterType type) override {
    // Fills in an unknown type only, so a type the read half already has is kept.
    if (reader_view_->adapter_type() == sockets::connected_stream::AdapterType::Unknown) reader_view_->set_adapter_type(type);
  }
  ConnectedSyncStream into_connected(std::unique_ptr<StreamReader> reader) && override {
    auto* half = dynamic_cast<sockets::connected_stream::QuicReadHalf*>(reader.get());
    // Also reached for a null reader. The check comes before release, so the reader is still freed
    // when this throws.
    if (!half) throw std::logic_error("the QUIC handshake stream got another reader back");
    reader.release();
    std::unique_ptr<sockets::connected_stream::QuicReadHalf> read(half);
    read->set_nonblocking(false);
    return ConnectedSyncStream::quic(std::move(writer_), std::move(read));
  }

 private:
  std::unique_ptr<sockets::connected_stream::QuicWriteHalf> writer_;
  std::unique_ptr<sockets::connected_stream::QuicReadHalf> reader_;
  // Set from reader_, so it must be declared after it. It stays valid once take_reader has moved
  // the half out, but only while the new owner keeps that half alive.
  sockets::connected_stream::QuicReadHalf* reader_view_;
};

}  // namespace

std::unique_ptr<HandshakeStream> descriptor_stream(int fd, bool tcp) { return std::make_unique<Descriptor>(fd, tcp); }

std::unique_ptr<HandshakeStream> quic_stream(std::unique_ptr<sockets::connected_stream::QuicWriteHalf> writer,
                                             std::unique_ptr<sockets::connected_stream::QuicReadHalf> reader) {
  return std::make_unique<Quic>(std::move(writer), std::move(reader));
}

}  // namespace sorvik_net::handshake
