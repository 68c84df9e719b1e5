// The file writer that never makes a logging thread wait: lines go into a bounded queue with
// try_send and one named background thread appends them, in order, to a LineWriter. A line that
// finds the queue full (or the thread gone) is dropped and counted.
//
// NonBlocking::write may be called from any thread. The WorkerGuard belongs to one owner; dropping
// it asks the thread to write what is queued and waits for it, but never longer than its wait.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "sorvik_utils/channel.h"
#include "sorvik_utils/thread.h"
#include "tessa_tracing/rolling_file.h"

namespace tessa_tracing {

inline constexpr std::size_t kQueuedLines = 128'000;
inline constexpr std::chrono::milliseconds kFlushWait{2'000};
inline constexpr std::string_view kWriterThreadName = "tessa_tracing: file writer";

// Keeps the background thread running; see the file comment.
class WorkerGuard {
 public:
  WorkerGuard(WorkerGuard&&) noexcept = default;
  WorkerGuard& operator=(WorkerGuard&& other) noexcept;
  WorkerGuard(const WorkerGuard&) = delete;
  WorkerGuard& operator=(const WorkerGuard&) = delete;
  ~WorkerGuard() { stop(); }

 private:
  friend class NonBlocking;
  // A queued value without a line asks the thread to flush and end.
  using Message = std::optional<std::string>;

  WorkerGuard(sorvik_utils::channel::Sender<Message> lines, sorvik_utils::channel::Receiver<std::monostate> ended,
              sorvik_utils::thread::JoinHandle<void> thread, std::chrono::milliseconds wait) :
      lines_(std::move(lines)), ended_(std::move(ended)), thread_(std::move(thread)), wait_(wait) {}
  void stop();

  sorvik_utils::channel::Sender<Message> lines_;
  sorvik_utils::channel::Receiver<std::monostate> ended_;  // disconnects when the thread ends
  sorvik_utils::thread::JoinHandle<void> thread_;
  std::chrono::milliseconds wait_{};
};

class NonBlocking {
 public:
  // Starts the background thread over `writer`. Throws std::system_error when it cannot start.
  static std::pair<std::shared_ptr<NonBlocking>, WorkerGuard> start(std::shared_ptr<LineWriter> writer,
                                                                   std::size_t capacity = kQueuedLines,
                                                                   std::chrono::milliseconds wait = kFlushWait);

  // Never waits.
  void write(std::string line);
  // Lines dropped so far.
  std::uint64_t dropped_lines() const { return dropped_.load(std::memory_order_relaxed); }

  explicit NonBlocking(sorvik_utils::channel::Sender<WorkerGuard::Message> lines) : lines_(std::move(lines)) {}

 private:
  sorvik_utils::channel::Sender<WorkerGuard::Message> lines_;
  std::atomic<std::uint64_t> dropped_{0};
};

}  // namespace tessa_tracing
