/*
 * Follows a buffer's reference count through a port's lookup, move, retirement and release, and
 * checks that the pixels lock admits readers together but no writer beside them.
 */
#include "platform/iosurface/surface_port.h"

#include <gtest/gtest.h>

#include <mutex>
#include <shared_mutex>

namespace platform::iosurface {
namespace {

TEST(SurfacePort, OwnsOneReferenceUntilReleased) {
  auto buffer = FrameBuffer::create(4, 4);
  // A weak pointer adds nothing to the count, so the counts below are those of the port and its
  // lookup alone.
  std::weak_ptr<FrameBuffer> watch = buffer;
  auto port = std::make_unique<SurfacePort>(std::move(buffer));
  EXPECT_EQ(watch.use_count(), 1);
  {
    auto looked_up = port->lookup();
    // The temporary from lock() ends with this statement and so does not show in the next count.
    EXPECT_EQ(looked_up.get(), watch.lock().get());
    EXPECT_EQ(watch.use_count(), 2) << "the lookup's own reference";
  }
  SurfacePort moved = std::move(*port);
  port.reset();
  EXPECT_EQ(watch.use_count(), 1) << "moving hands the one reference on";
  { auto released = std::move(moved); }
  EXPECT_TRUE(watch.expired());
}

TEST(SurfacePort, ARetiredOrEmptyPortLooksUpNothing) {
  auto buffer = FrameBuffer::create(2, 2);
  // The port gets a copy, so the test's own reference outlives retire().
  SurfacePort port(buffer);
  port.retire();
  EXPECT_EQ(port.lookup(), nullptr);
  EXPECT_EQ(buffer.use_count(), 1);
  EXPECT_EQ(SurfacePort().lookup(), nullptr);
}

TEST(FrameBuffer, ReadersShareThePixelsLock) {
  auto buffer = FrameBuffer::create(2, 2);
  std::shared_lock first(buffer->pixels_lock());
  std::shared_lock second(buffer->pixels_lock(), std::try_to_lock);
  EXPECT_TRUE(second.owns_lock());
  std::unique_lock writer(buffer->pixels_lock(), std::try_to_lock);
  EXPECT_FALSE(writer.owns_lock());
}

}  // namespace
}  // namespace platform::iosurface
