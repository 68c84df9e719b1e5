/*
 * Drives a descriptor watch over a pipe: each byte written to one end must trigger the callback
 * that reads it from the other, until the watch is released.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "platform/dispatch/fd_watch.h"

namespace platform::dispatch {
namespace {

TEST(FdWatch, CallsOnEachReadableDescriptorAndStopsWhenReleased) {
  int fds[2];
  ASSERT_EQ(::pipe(fds), 0);
  std::atomic<int> calls{0};
  auto watch = FdWatch::start(fds[0], "fd watch test", [&] {
    char byte;
    if (::read(fds[0], &byte, 1) == 1) ++calls;
  });
  ASSERT_TRUE(watch);
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(::write(fds[1], "x", 1), 1);
    // Each byte is awaited before the next is written, so three writes need three separate calls.
    // The five-second limit turns a missing call into a failed expectation instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (calls.load() <= i && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  }
  EXPECT_EQ(calls.load(), 3);
  watch->reset();  // joins the thread: nothing reads after this
  ASSERT_EQ(::write(fds[1], "x", 1), 1);
  char byte = 0;
  EXPECT_EQ(::read(fds[0], &byte, 1), 1) << "the byte is still there";
  EXPECT_EQ(calls.load(), 3);
  ::close(fds[0]);
  ::close(fds[1]);
}

}  // namespace
}  // namespace platform::dispatch
