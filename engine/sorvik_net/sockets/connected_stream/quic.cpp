/*
 * Adapts the QUIC package's blocking read and write streams to the half interfaces that
 * ConnectedSyncStream expects. Calls are forwarded to the wrapped stream, with address, adapter
 * and error types converted where the two packages differ. quic_stream wraps both halves and hands
 * their ownership to the resulting stream.
 */
#include "sorvik_net/sockets/connected_stream/quic.h"

#include <cstring>

namespace sorvik_net::sockets::connected_stream {

namespace {

// Copies the address as raw bytes, so the two storage types must share one layout; the count is
// the destination's size. The length travels separately, since it tells how much of the storage is
// meaningful.
SocketAddress convert(const tessa_sync_quic::SocketAddress& a) {
  SocketAddress out;
  std::memcpy(&out.storage, &a.storage, sizeof out.storage);
  out.len = a.length;
  return out;
}

class ReadHalf final : public QuicReadHalf {
 public:
  explicit ReadHalf(tessa_sync_quic::QuicReadStream stream) : stream_(std::move(stream)) {}
  std::expected<std::size_t, io::IoError> read(std::span<std::uint8_t> buffer) override { return stream_.read(buffer); }
  SocketAddress local_addr() const override { return convert(stream_.local_addr()); }
  std::expected<SocketAddress, io::IoError> peer_addr() const override { return convert(stream_.peer_addr()); }
  // The cast carries the number over unchanged, so both enumerations must keep the same values; a
  // kind added to one has to be added to the other.
  AdapterType adapter_type() const override { return static_cast<AdapterType>(stream_.adapter_type()); }
  void set_adapter_type(AdapterType type) override {
    stream_.set_adapter_type(static_cast<tessa_sysinfo::network::AdapterType>(type));
  }
  void set_nonblocking(bool nonblocking) override { stream_.nonblocking = nonblocking; }
  bool nonblocking() const override { return stream_.nonblocking; }
  void close(std::uint32_t code, std::string_view reason) override { stream_.close(code, reason); }

 private:
  tessa_sync_quic::QuicReadStream stream_;
};

// Owns the write stream. Each half has its own nonblocking flag, so switching the mode here leaves
// the read half as it was.
class WriteHalf final : public QuicWriteHalf {
 public:
  explicit WriteHalf(tessa_sync_quic::QuicWriteStream stream) : stream_(std::move(stream)) {}
  std::expected<std::size_t, io::IoError> write(std::span<const std::uint8_t> bytes) override {
    return stream_.write(bytes);
  }
  std::expected<void, io::IoError> flush() override { return stream_.flush(); }
  // The read half has no other way out of a read on a stream the peer keeps open.
  void finished() override { stream_.close(0, "socket shutdown"); }
  void set_nonblocking(bool nonblocking) override { stream_.nonblocking = nonblocking; }
  bool nonblocking() const override { return stream_.nonblocking; }
  void close(std::uint32_t code, std::string_view reason) override { stream_.close(code, reason); }

 private:
  tessa_sync_quic::QuicWriteStream stream_;
};

}  // namespace

ConnectedSyncStream quic_stream(tessa_sync_quic::QuicWriteStream writer, tessa_sync_quic::QuicReadStream reader) {
  return ConnectedSyncStream::quic(std::make_unique<WriteHalf>(std::move(writer)),
                                   std::make_unique<ReadHalf>(std::move(reader)));
}

}  // namespace sorvik_net::sockets::connected_stream
