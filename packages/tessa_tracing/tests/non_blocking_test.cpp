/*
 * Checks the queue that lets threads log without waiting for a slow writer. Senders put lines into
 * a bounded queue, a thread hands them to the writer, and a guard flushes when dropped. HeldWriter
 * stands at the far end and can block that thread on demand, which makes a full queue repeatable
 * without relying on timing.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <vector>

#include "tessa_tracing/non_blocking.h"

namespace tessa_tracing {
namespace {

using namespace std::chrono_literals;

// Keeps its lines; with `stall`, its first write waits until release().
class HeldWriter final : public LineWriter {
 public:
  explicit HeldWriter(bool stall) : stalled_(stall) {}

  void write(std::string_view line) override {
    std::unique_lock lock(mutex_);
    entered_ = true;
    changed_.notify_all();
    // The wait gives up the mutex while stalled, so wait_entered() and release() can get in.
    // Without that, the test could never let the writer go.
    changed_.wait(lock, [&] { return !stalled_; });
    lines_.emplace_back(line);
    changed_.notify_all();
  }
  void flush() override {
    std::lock_guard lock(mutex_);
    flushed_ = true;
  }

  void wait_entered() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return entered_; });
  }
  void release() {
    std::lock_guard lock(mutex_);
    stalled_ = false;
    changed_.notify_all();
  }
  // Waits (at most a minute) until `count` lines are in.
  bool wait_lines(std::size_t count) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, 60s, [&] { return lines_.size() >= count; });
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }
  bool flushed() const {
    std::lock_guard lock(mutex_);
    return flushed_;
  }

 private:
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  bool stalled_;
  bool entered_ = false;
  bool flushed_ = false;
  std::vector<std::string> lines_;
};

TEST(NonBlocking, LinesArriveInOrderAndDroppingTheGuardFlushesThem) {
  auto writer = std::make_shared<HeldWriter>(false);
  {
    auto [file, guard] = NonBlocking::start(writer);
    for (int i = 0; i < 1000; ++i) file->write(std::to_string(i));
    EXPECT_EQ(file->dropped_lines(), 0u);
  }
  // Read without waiting, so the guard's destructor must have seen all 1000 lines written before
  // it returned.
  const auto lines = writer->lines();
  ASSERT_EQ(lines.size(), 1000u);
  for (int i = 0; i < 1000; ++i) ASSERT_EQ(lines[static_cast<std::size_t>(i)], std::to_string(i));
  EXPECT_TRUE(writer->flushed());
}

TEST(NonBlocking, AStalledWriterCostsTheSenderOnlyTheLinesBeyondTheQueue) {
  auto writer = std::make_shared<HeldWriter>(true);
  auto [file, guard] = NonBlocking::start(writer, kQueuedLines, 50ms);
  file->write("held");
  // Without this wait "held" might still take up a queue slot, and 11 lines would be dropped
  // below, not 10.
  writer->wait_entered();  // the thread holds "held"; the queue is empty
  for (std::size_t i = 0; i < kQueuedLines + 10; ++i) file->write("line");
  EXPECT_EQ(file->dropped_lines(), 10u);

  const auto before = std::chrono::steady_clock::now();
  { auto dropped = std::move(guard); }  // returns although the thread cannot take its request
  // The writer is still stalled here, so a guard that waited for it without a limit would hang the
  // test. The 30 seconds leave ample room for a slow machine.
  EXPECT_LT(std::chrono::steady_clock::now() - before, 30s);

  // Must come before the last wait, since the thread is still blocked inside write().
  writer->release();
  file.reset();  // the last sender: the thread drains the queue and ends
  // One for "held" plus a full queue; the ten dropped lines never arrive.
  EXPECT_TRUE(writer->wait_lines(kQueuedLines + 1));
}

// Dropping the guard ends the thread even though a sender is still alive, and a later write
// neither blocks nor fails but only raises the count.
TEST(NonBlocking, LinesAfterTheThreadEndedAreDroppedAndCounted) {
  auto writer = std::make_shared<HeldWriter>(false);
  auto [file, guard] = NonBlocking::start(writer);
  { auto dropped = std::move(guard); }
  file->write("late");
  EXPECT_EQ(file->dropped_lines(), 1u);
  EXPECT_TRUE(writer->lines().empty());
}

}  // namespace
}  // namespace tessa_tracing
