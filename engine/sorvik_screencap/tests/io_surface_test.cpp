/*
 * These tests pin down who owns a captured surface and how its pixels reach a pooled frame. The
 * first group follows references and use counts through copies, moves, port lookups and a one-slot
 * ring between two threads. The next group copies surfaces of various sizes into frames drawn from
 * a pool of one, which makes a frame that is not given back show up at once. The last group covers
 * the texture view and the read locks. Weak pointers and counts are checked after inner scopes
 * close, so the braces are part of what is tested.
 */
#include "sorvik_screencap/io_surface.h"

#include <gtest/gtest.h>

#include <numeric>
#include <stdexcept>
#include <thread>
#include <vector>

#include "sorvik_utils/channel/ring.h"

namespace sorvik_screencap::io_surface {
namespace {

using sorvik_image_processing::Frame;
using sorvik_image_processing::SharedFrame;
using sorvik_image_processing::TilePosition;
using sorvik_image_processing::pool::Pool;

// Two counters are followed side by side: the shared_ptr count of owners of the buffer, and the
// surface's own use count, which an IoSurfaceRef raises while it lives. The shared_ptr count runs
// one higher throughout because the local `surface` owns the buffer without marking it in use.
TEST(IoSurfaceRef, HoldsOneReferenceAndOneUseCount) {
  auto surface = FrameBuffer::create(8, 8);
  {
    auto first = IoSurfaceRef::from_surface(surface);
    EXPECT_EQ(first.use_count(), 1);
    EXPECT_EQ(surface.use_count(), 2);
    {
      IoSurfaceRef copy = first;
      EXPECT_EQ(copy.use_count(), 2);
      EXPECT_EQ(surface.use_count(), 3);
      // The copy already holds a reference to the same surface, so assignment must drop one and
      // take one. A count of 3 on the next line would mean the old reference had leaked.
      copy = first;
      EXPECT_EQ(copy.use_count(), 2) << "assignment gives back what it held";
      // The count stays at 2 because a move hands the reference over; the emptied `copy` must not
      // release it a second time when the scope ends.
      IoSurfaceRef moved = std::move(copy);
      EXPECT_EQ(moved.use_count(), 2);
    }
    EXPECT_EQ(first.use_count(), 1);
  }
  // With the last reference gone the use count is back to 0, while the buffer itself lives on
  // through the local shared_ptr alone.
  EXPECT_EQ(surface->use_count(), 0);
  EXPECT_EQ(surface.use_count(), 1);
  EXPECT_THROW(IoSurfaceRef::from_surface(nullptr), std::invalid_argument);
}

TEST(IoSurfaceRef, FromAPortGetsItsOwnReference) {
  auto surface = FrameBuffer::create(8, 8);
  // The only shared_ptr is moved into the port next, so a weak pointer is the way left to see
  // whether the buffer is alive without keeping it alive.
  std::weak_ptr<FrameBuffer> watch = surface;
  auto port = IoSurfaceMachPort::from_surface(std::move(surface));
  auto looked_up = IoSurfaceRef::from_port(port);
  ASSERT_TRUE(looked_up);
  EXPECT_EQ(looked_up->use_count(), 1);
  { auto released = std::move(port); }
  EXPECT_FALSE(watch.expired()) << "the consumer's reference outlives the port";
  // Assigning an error destroys the held reference. The port went in the block above, so this was
  // the last owner and the buffer must go with it.
  looked_up = std::unexpected(InvalidMachPortError{});
  EXPECT_TRUE(watch.expired());
}

TEST(IoSurfaceRef, ARetiredPortFailsTheLookupAndIsStillReleased) {
  auto surface = FrameBuffer::create(8, 8);
  auto port = IoSurfaceMachPort::from_surface(surface);
  // Retiring the port makes the lookup fail while the local shared_ptr still keeps the surface
  // alive, so the error comes from the port and not from a destroyed buffer.
  port.port().retire();
  auto looked_up = IoSurfaceRef::from_port(port);
  ASSERT_FALSE(looked_up);
  EXPECT_EQ(looked_up.error().message(), "the original resource couldn't be retrieved from its mach port");
  // The port object is still in scope here, so a count of 1 shows that its reference was given up
  // before its destructor ran.
  EXPECT_EQ(surface.use_count(), 1);
  EXPECT_EQ(surface->use_count(), 0);
}

// The hand-over: a ring of one port. A port displaced by a newer one is released on the producer's
// side; the consumer gets only the newest; every surface goes once all its owners are done.
TEST(IoSurfaceHandOver, ADisplacedPortIsReleasedAndOnlyTheNewerArrives) {
  auto [tx, rx] = sorvik_utils::channel::ring<IoSurfaceMachPort>(1);
  auto older = FrameBuffer::create(4, 4);
  auto newer = FrameBuffer::create(4, 4);
  std::weak_ptr<FrameBuffer> older_watch = older, newer_watch = newer;
  ASSERT_TRUE(tx.send(IoSurfaceMachPort::from_surface(std::move(older))));
  {
    // The ring has one slot, so this second send returns the older port to the sender. The
    // enclosing braces destroy it, and with it the last owner of the older surface, before the
    // check that follows.
    auto displaced = tx.send(IoSurfaceMachPort::from_surface(std::move(newer)));
    ASSERT_TRUE(displaced && *displaced);
  }
  EXPECT_TRUE(older_watch.expired());
  // The receiver moves into the thread, and only a weak pointer to the newer surface goes along,
  // so the test adds no owner. The port and the reference are locals of the lambda and are
  // released by the time join returns.
  std::thread consumer([rx = std::move(rx), newer_watch] {
    auto port = rx.recv();
    ASSERT_TRUE(port);
    auto surface = IoSurfaceRef::from_port(*port);
    ASSERT_TRUE(surface);
    // Comparing addresses proves that the consumer sees the very same buffer, not a copy of it.
    EXPECT_EQ(&surface->surface(), newer_watch.lock().get());
  });
  consumer.join();
  EXPECT_TRUE(newer_watch.expired());
}

// Runs one whole-frame copy on a fresh surface and returns its tile list, or an empty list when no
// frame comes back. The tiles are copied into the result before the frame returns to the local
// pool.
std::vector<TilePosition> tiles_of(std::size_t width, std::size_t height) {
  Pool<Frame, 1> frames([] { return Frame{}; });
  auto surface = IoSurfaceRef::from_surface(FrameBuffer::create(width, height));
  auto frame = surface.get_whole_frame(SharedFrame(frames.acquire().value()));
  if (!frame) return {};
  return {frame->dirty_tiles().begin(), frame->dirty_tiles().end()};
}

TEST(GetWholeFrame, ListsEveryTileColumnByColumn) {
  // The cases fix the tile side at 64: 64 pixels fit in one tile and 129 need three. Here 100 by
  // 70 gives 2 columns and 2 rows, with partial tiles counted, and column 0 is listed in full
  // before column 1.
  EXPECT_EQ(tiles_of(100, 70), (std::vector<TilePosition>{{0, 0}, {0, 1}, {1, 0}, {1, 1}}));
  EXPECT_EQ(tiles_of(64, 64), (std::vector<TilePosition>{{0, 0}}));
  EXPECT_EQ(tiles_of(129, 1), (std::vector<TilePosition>{{0, 0}, {1, 0}, {2, 0}}));
}

TEST(GetWholeFrame, CopiesTheAllocationIntoThePooledBuffer) {
  auto buffer = FrameBuffer::create(3, 2, 16);
  // Fills all 32 bytes (2 rows of 16) with 1 to 32, each value different, so a shifted or
  // shortened copy fails the comparison. Three pixels take 12 bytes of a row; the 4 bytes of
  // padding are expected in the copy too.
  std::iota(buffer->data(), buffer->data() + buffer->byte_size(), 1);
  Pool<Frame, 1> frames([] {
    Frame frame;
    // The pooled frame starts with 100 stale bytes and a tile at {9, 9}, so the checks below show
    // that the old size, content and tile list are all replaced.
    frame.data.assign(100, 0xee);
    frame.dirty_tiles = {{9, 9}};
    return frame;
  });
  auto surface = IoSurfaceRef::from_surface(buffer);
  auto frame = surface.get_whole_frame(SharedFrame(frames.acquire().value()));
  ASSERT_TRUE(frame);
  const Frame& copied = frame->frame();
  EXPECT_EQ(copied.data.size(), 32u) << "a smaller allocation shrinks the buffer";
  EXPECT_TRUE(std::equal(copied.data.begin(), copied.data.end(), buffer->data()));
  EXPECT_EQ(copied.target_size, (sorvik_image_processing::DisplaySize{3, 2}));
  EXPECT_EQ(copied.bytes_per_row, 16u);
  EXPECT_EQ(copied.dirty_tiles, (std::vector<TilePosition>{{0, 0}}));

  // The pool holds a single frame, so it must go back before the next acquire. `copied` refers
  // into that frame and must not be used from here on.
  frame.reset();
  auto larger = IoSurfaceRef::from_surface(FrameBuffer::create(40, 2));
  auto again = larger.get_whole_frame(SharedFrame(frames.acquire().value()));
  ASSERT_TRUE(again);
  // 40 pixels of 4 bytes make a row of 160, and two rows make 320. Byte 40 lies past the 32 bytes
  // left by the first copy, so it also checks the part that was grown.
  EXPECT_EQ(again->frame().data.size(), 320u) << "a larger allocation grows it";
  EXPECT_EQ(again->frame().data[40], 0);
}

TEST(GetWholeFrame, AZeroSizeSurfaceGivesNothingAndTheFrameGoesBack) {
  Pool<Frame, 1> frames([] { return Frame{}; });
  // Covers both sides zero, then each alone, since either one leaves no pixels to copy.
  for (auto [width, height] : {std::pair<std::size_t, std::size_t>{0, 0}, {5, 0}, {0, 5}}) {
    auto surface = IoSurfaceRef::from_surface(FrameBuffer::create(width, height));
    EXPECT_FALSE(surface.get_whole_frame(SharedFrame(frames.acquire().value())));
    // One available frame means the rejected call kept nothing; otherwise the next round's acquire
    // would find the pool empty.
    EXPECT_EQ(frames.available(), 1u);
  }
}

TEST(SurfaceTexture, AReadOnlyViewOfTheSurfaceThatKeepsItInUse) {
  auto buffer = FrameBuffer::create(100, 70);
  auto surface = IoSurfaceRef::from_surface(buffer);
  const auto descriptor = surface.descriptor(TextureFormat::Rgba8Uint, kCopySrc | kTextureBinding);
  EXPECT_EQ(descriptor, (GpuTextureDescriptor{"IOSurface-backed texture", 100, 70, 1, 1, 1, TextureDimension::D2,
                                               TextureFormat::Rgba8Uint, kCopySrc | kTextureBinding}));
  {
    const SurfaceTexture texture = surface.into_texture(descriptor);
    EXPECT_EQ(texture.image().data, buffer->data()) << "no copy";
    EXPECT_EQ(texture.image().bytes_per_row, buffer->bytes_per_row());
    EXPECT_EQ(texture.size(), (platform::metal::Size{100, 70}));
    // One use belongs to `surface` and one to the texture. The count falls back to 1 when the
    // block ends, so the texture holds its use for exactly its own lifetime.
    EXPECT_EQ(buffer->use_count(), 2);
  }
  EXPECT_EQ(buffer->use_count(), 1);
  try {
    (void)surface.into_texture(surface.descriptor(TextureFormat::Bgra8Unorm, kTextureBinding));
    FAIL() << "no assertion";
  } catch (const std::logic_error& e) {
    // The message is compared character for character, so a change to its wording has to be made
    // here as well.
    EXPECT_STREQ(e.what(), "not implemented: only Rbga8Uint textures are supported");
  }
}

TEST(LockedIoSurface, ReadersMayLockTogether) {
  auto buffer = FrameBuffer::create(2, 2);
  const LockedIoSurface first(*buffer);
  const LockedIoSurface second(*buffer);
  EXPECT_EQ(first.base_address(), buffer->data());
  std::unique_lock writer(buffer->pixels_lock(), std::try_to_lock);
  EXPECT_FALSE(writer.owns_lock());
}

}  // namespace
}  // namespace sorvik_screencap::io_surface
