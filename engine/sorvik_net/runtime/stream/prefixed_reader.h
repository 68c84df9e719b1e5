// A reader that first gives out bytes already taken from the stream by someone else (the
// handshake's read-ahead), then reads the stream itself. Owned by one thread.
#pragma once

#include <algorithm>
#include <cstring>
#include <memory>

#include "sorvik_net/protocol/byte_io.h"
#include "sorvik_net/sockets/stream_io.h"

namespace sorvik_net::runtime::stream {

class PrefixedReader final : public sockets::StreamReader {
 public:
  PrefixedReader(protocol::Bytes prefix, std::unique_ptr<sockets::StreamReader> inner)
      : prefix_(std::move(prefix)), inner_(std::move(inner)) {}

  std::expected<std::size_t, io::IoError> read(std::span<std::uint8_t> buffer) override {
    if (at_ < prefix_.size()) {
      const std::size_t n = std::min(buffer.size(), prefix_.size() - at_);
      std::memcpy(buffer.data(), prefix_.data() + at_, n);
      at_ += n;
      if (at_ == prefix_.size()) protocol::Bytes().swap(prefix_), at_ = 0;
      return n;
    }
    return inner_->read(buffer);
  }
  std::expected<std::size_t, io::IoError> read_vectored(std::span<const std::span<std::uint8_t>> buffers) override {
    if (at_ < prefix_.size()) return StreamReader::read_vectored(buffers);
    return inner_->read_vectored(buffers);
  }

 private:
  protocol::Bytes prefix_;
  std::size_t at_ = 0;
  std::unique_ptr<sockets::StreamReader> inner_;
};

}  // namespace sorvik_net::runtime::stream
