/*
 * Hands log lines from many threads to one background thread over a bounded queue. start() makes
 * that queue and a second channel that carries no values: its disconnection tells the guard that
 * the thread has ended. Writers only try to enqueue, while the thread drains the queue in batches.
 * The guard's stop() queues an empty message behind the waiting lines, then waits for the end
 * signal.
 */
#include "tessa_tracing/non_blocking.h"

#include <deque>

namespace tessa_tracing {

namespace ch = sorvik_utils::channel;

constexpr std::size_t kBatchLines = 1024;

WorkerGuard& WorkerGuard::operator=(WorkerGuard&& other) noexcept {
  if (this != &other) {
    // Ends the thread held so far before its handles are replaced; without the check above, a
    // self-move would stop the thread being kept.
    stop();
    lines_ = std::move(other.lines_);
    ended_ = std::move(other.ended_);
    thread_ = std::move(other.thread_);
    wait_ = other.wait_;
  }
  return *this;
}

void WorkerGuard::stop() {
  if (!thread_.joinable()) return;
  // One deadline covers both waits: with 2000 ms, a send that needs 1500 leaves 500 for the end
  // signal.
  const auto deadline = ch::deadline_after(wait_);
  (void)lines_.send_deadline(std::nullopt, deadline);
  const auto ended = ended_.recv_deadline(deadline);  // nothing is ever sent: only its end comes
  if (!ended && ended.error() == ch::RecvTimeoutError::Disconnected) (void)thread_.join();
  // Otherwise the thread is left to finish on its own; it owns everything it touches.
  thread_ = {};
  lines_ = {};
}

std::pair<std::shared_ptr<NonBlocking>, WorkerGuard> NonBlocking::start(std::shared_ptr<LineWriter> writer,
                                                                       std::size_t capacity,
                                                                       std::chrono::milliseconds wait) {
  auto [lines_tx, lines_rx] = ch::bounded<WorkerGuard::Message>(capacity);
  auto [ended_tx, ended_rx] = ch::bounded<std::monostate>(1);
  auto thread = sorvik_utils::thread::spawn_named(
      kWriterThreadName, [writer = std::move(writer), lines = std::move(lines_rx), ended = std::move(ended_tx)]() mutable {
        // Whatever waits is taken as one batch and reaches the writer with one flush.
        std::deque<WorkerGuard::Message> batch;
        bool stopping = false;
        while (!stopping) {
          auto first = lines.recv();
          if (!first) break;
          batch.push_back(std::move(*first));
          lines.try_recv_many(batch, kBatchLines);
          for (auto& message : batch) {
            if (!message) {
              stopping = true;
              break;
            }
            writer->write(*message);
          }
          batch.clear();
          writer->flush();
        }
        writer->flush();
        // The writer is let go before the end signal, so a RollingFile owned only by this thread
        // is flushed and closed by the time stop() sees the end.
        writer.reset();
        lines = {};
        ended = {};
      });
  auto output = std::make_shared<NonBlocking>(lines_tx);
  return {std::move(output), WorkerGuard(std::move(lines_tx), std::move(ended_rx), std::move(thread), wait)};
}

void NonBlocking::write(std::string line) {
  if (!lines_.try_send(std::move(line))) dropped_.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace tessa_tracing
