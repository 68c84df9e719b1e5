// Readers and writers for the stream transport tests: a reader that returns scripted reads, a
// writer that records what reached it (and can fail), and frame builders.
#pragma once

#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

#include "sorvik_net/protocol/message_codec.h"
#include "sorvik_net/sockets/stream_io.h"
#include "bytes.h"

namespace sorvik_net::testing {

// Each read returns the next scripted chunk (an empty chunk reads as end of stream), or the next
// scripted error; past the script, end of stream.
class ScriptedReader final : public sockets::StreamReader {
 public:
  struct Step {
    protocol::Bytes bytes;
    std::optional<io::IoError> error;
  };
  explicit ScriptedReader(std::vector<Step> steps) : steps_(steps.begin(), steps.end()) {}
  std::expected<std::size_t, io::IoError> read(std::span<std::uint8_t> buffer) override {
    if (steps_.empty()) return 0;
    Step step = std::move(steps_.front());
    steps_.pop_front();
    if (step.error) return std::unexpected(*step.error);
    std::copy(step.bytes.begin(), step.bytes.end(), buffer.begin());
    return step.bytes.size();
  }

 private:
  std::deque<Step> steps_;
};

struct Written {
  std::mutex mutex;
  protocol::Bytes bytes;
  std::size_t writes = 0;
  std::size_t flushes = 0;
  bool finished = false;
  std::optional<io::IoError> fail_writes;  // every write fails with this while set
};

class RecordingWriter final : public sockets::StreamWriter {
 public:
  explicit RecordingWriter(std::shared_ptr<Written> w) : w_(std::move(w)) {}
  std::expected<std::size_t, io::IoError> write(std::span<const std::uint8_t> bytes) override {
    std::lock_guard lock(w_->mutex);
    if (w_->fail_writes) return std::unexpected(*w_->fail_writes);
    ++w_->writes;
    w_->bytes.insert(w_->bytes.end(), bytes.begin(), bytes.end());
    return bytes.size();
  }
  std::expected<void, io::IoError> flush() override {
    std::lock_guard lock(w_->mutex);
    ++w_->flushes;
    return {};
  }
  void finished() override {
    std::lock_guard lock(w_->mutex);
    w_->finished = true;
  }

 private:
  std::shared_ptr<Written> w_;
};

// Descriptors open in this process, as /proc/self/fd lists them (less the listing's own).
inline int open_fds() {
  int n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
  return n - 1;
}

inline protocol::NetworkMessage message(protocol::Channel channel, std::uint8_t type, std::size_t len, std::uint8_t fill = 7) {
  return protocol::NetworkMessage::make(channel, type, protocol::Bytes(len, fill));
}

// Header and payload as they appear on a stream.
inline protocol::Bytes frame(const protocol::NetworkMessage& m) {
  protocol::Bytes out;
  protocol::write_into(m, out);
  return out;
}
inline protocol::Bytes raw_frame(std::uint8_t channel, std::uint8_t type, std::uint16_t len, std::uint8_t fill = 7) {
  protocol::Bytes out{channel, type, static_cast<std::uint8_t>(len), static_cast<std::uint8_t>(len >> 8)};
  out.insert(out.end(), len, fill);
  return out;
}

}  // namespace sorvik_net::testing
