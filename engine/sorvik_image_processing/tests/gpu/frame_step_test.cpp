/*
 * Drives ComputeEngine frame by frame against in-memory surfaces and checks what each step returns
 * and leaves behind. A step compares the new frame with the reference, reads the tile flags back,
 * and, when a tile changed, reads the dirty pixels back too; a successful diff makes the frame the
 * new reference. Results own mapped staging buffers, so a test decides when to drop them, and
 * holding one can block or fail a later step. Surface use counts and pixel addresses show which
 * frame the engine keeps, and scripted maps on the recording device produce refusals and delays.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <future>
#include <thread>

#include "platform/iosurface/frame_buffer.h"
#include "platform/metal/recording_instance.h"
#include "sorvik_image_processing/gpu/compute_engine.h"
#include "sorvik_screencap/io_surface.h"

namespace sorvik_image_processing::gpu {
namespace {

using platform::iosurface::FrameBuffer;
using platform::metal::MapScript;
using platform::metal::Sampling;
using sorvik_screencap::io_surface::IoSurfaceRef;
namespace io_surface = sorvik_screencap::io_surface;

// Opaque pixels that differ from their neighbours, so a wrong offset shows.
std::shared_ptr<FrameBuffer> opaque_frame(std::size_t width, std::size_t height, std::uint8_t seed = 0) {
  auto frame = FrameBuffer::create(width, height);
  for (std::size_t y = 0; y < height; ++y) {
    for (std::size_t x = 0; x < width; ++x) {
      std::uint8_t* p = frame->row(y) + x * 4;
      // Wraps at 256. Another seed changes this byte in every pixel, so frames with seeds 0, 1 and
      // 2 differ from one another in every tile.
      p[0] = static_cast<std::uint8_t>(x + seed);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>(x ^ y);
      // Keeps each pixel non-zero, even (0, 0), whose other three bytes are 0 with seed 0.
      p[3] = 0xFF;
    }
  }
  return frame;
}

// The bytes are equal but the address is not, which lets a test tell by pointer which of two
// identical frames became the reference.
std::shared_ptr<FrameBuffer> copy_of(const FrameBuffer& frame) {
  auto copy = FrameBuffer::create(frame.width(), frame.height());
  std::memcpy(copy->data(), frame.data(), frame.byte_size());
  return copy;
}

// XOR with a non-zero mask is sure to alter the byte, whatever it held. A second call on the same
// pixel would restore it, so stacked changes need different coordinates.
std::shared_ptr<FrameBuffer> changed_at(const FrameBuffer& frame, std::size_t x, std::size_t y) {
  auto copy = copy_of(frame);
  copy->row(y)[x * 4 + 1] ^= 0x5A;
  return copy;
}

// One engine with a fixed target size. The recording instance is made even when another instance
// is passed in, but then the engine runs on that other one and device() records nothing of its
// steps.
struct Rig {
  explicit Rig(std::size_t width, std::size_t height, Sampling sampling = Sampling::EveryPixel,
               std::shared_ptr<platform::metal::Instance> on = nullptr)
      : instance(std::make_shared<platform::metal::RecordingInstance>()),
        engine(std::move(*ComputeEngine::with_target_size(on ? *on : *instance, width, height, sampling))) {}

  // The texture is moved into the engine, so once the step returns, the frame's surface stays in
  // use only through what the engine kept. The use_count checks rely on this.
  FrameStep step(const std::shared_ptr<FrameBuffer>& frame) {
    RunningProfile profile;
    auto texture = engine.create_texture_from_resource(IoSurfaceRef::from_surface(frame), io_surface::TextureFormat::Rgba8Uint,
                                                       std::uint32_t{io_surface::kCopySrc | io_surface::kTextureBinding});
    return engine.run_diff_kernel(std::move(texture), profile);
  }
  platform::metal::RecordingDiffDevice& device() { return *instance->device(); }
  // Meant for comparing addresses, not contents: equality with a frame's data() says the reference
  // is that very surface.
  const std::uint8_t* reference_pixels() const {
    return engine.pipeline().resources().reference().texture_ref().image.data;
  }

  // Must stay declared before engine, whose initializer dereferences it.
  std::shared_ptr<platform::metal::RecordingInstance> instance;
  ComputeEngine engine;
};

// NoChange and errors both end the test by throwing, since there is no Diff to return; an error's
// text is reported first. Dropping the returned Diff frees its buffers for the next step.
Diff expect_diff(FrameStep step) {
  if (auto* error = std::get_if<pipeline::Error>(&step)) ADD_FAILURE() << error->message();
  if (!std::holds_alternative<Diff>(step)) throw std::runtime_error("not a diff");
  return std::move(std::get<Diff>(step));
}

// The rectangle's pixels in the dirty-rect buffer are the frame's, row by row at its pitch.
void expect_rect_pixels(const Diff& diff, const FrameBuffer& frame) {
  const DirtyPixels pixels = diff.dirty_area.pixels();
  const DirtyRect& rect = diff.dirty_area.rect();
  // The buffer spans the full frame height even when the rectangle is small; the rectangle's rows
  // start at offset 0.
  ASSERT_EQ(pixels.bytes.size(), frame.height() * pixels.bytes_per_row);
  for (std::uint64_t r = 0; r < rect.height; ++r) {
    // For a rectangle of 8x2 at (192, 128), row r sits at r * bytes_per_row in the buffer and is
    // compared with 32 bytes of frame row 128 + r, starting at byte 768.
    ASSERT_EQ(std::memcmp(pixels.bytes.data() + r * pixels.bytes_per_row, frame.row(rect.y + r) + rect.x * 4, rect.width * 4), 0)
        << "row " << r;
  }
}

TEST(FrameStep, TheFirstOpaqueFrameDirtiesEveryTileAndBecomesTheReference) {
  Rig rig(200, 130);
  auto first = opaque_frame(200, 130);
  Diff diff = expect_diff(rig.step(first));
  // The first four numbers are the first column and row and the last column and row, inclusive, in
  // tiles; then come x, y, width and height in pixels. With 64-pixel tiles, 200x130 gives 4
  // columns and 3 rows.
  EXPECT_EQ(diff.dirty_area.rect(), (DirtyRect{0, 0, 3, 2, 0, 0, 200, 130}));
  // 200 * 4 = 800 bytes, rounded up to a multiple of 256.
  EXPECT_EQ(diff.dirty_area.bytes_per_row(), 1024u);
  EXPECT_EQ(diff.tiles.tile_count(), 12u);
  EXPECT_EQ(debug_text(diff.tiles), "[1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1]");
  expect_rect_pixels(diff, *first);
  EXPECT_EQ(rig.reference_pixels(), first->data());
  EXPECT_EQ(first->use_count(), 2) << "the reference keeps its surface in use";
  // The flags are mapped before the pixels, an order the scripted failures below depend on.
  EXPECT_EQ(rig.device().maps(), (std::vector<std::string>{"Diff Staging Buffer", "Dirty Rect Staging Buffer"}));
}

TEST(FrameStep, AnIdenticalFrameIsNoChangeAndKeepsTheReference) {
  Rig rig(200, 130);
  auto first = opaque_frame(200, 130);
  // The unused result dies here and releases the flags; kept alive, it would make the next step
  // fail on a mapped buffer.
  expect_diff(rig.step(first));
  auto same = copy_of(*first);
  EXPECT_TRUE(std::holds_alternative<NoChange>(rig.step(same)));
  EXPECT_EQ(rig.reference_pixels(), first->data());
  EXPECT_EQ(same->use_count(), 0) << "a frame without changes is released";
  EXPECT_EQ(rig.device().maps().back(), "Diff Staging Buffer") << "only the flags are read back";

  // The next change is found against the first frame, in its one tile, cut at the frame's edge.
  auto changed = changed_at(*same, 199, 129);
  Diff diff = expect_diff(rig.step(changed));
  // Pixel 199 / 64 gives column 3 and 129 / 64 gives row 2. The tile starts at (192, 128), leaving
  // 200 - 192 = 8 by 130 - 128 = 2 pixels. Its flag index is 2 * 4 + 3 = 11, the last one.
  EXPECT_EQ(diff.dirty_area.rect(), (DirtyRect{3, 2, 3, 2, 192, 128, 8, 2}));
  EXPECT_EQ(debug_text(diff.tiles), "[0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1]");
  expect_rect_pixels(diff, *changed);
  EXPECT_EQ(first->use_count(), 0) << "the old reference is released";
  EXPECT_EQ(rig.reference_pixels(), changed->data());
}

// BlockCorners looks at the four corners of each 4x4 block, so a change is seen when x and y are
// each 0 or 3 modulo 4. Pixel (67, 64) is such a corner, while (1, 1) is not. At width 1366 the
// last block is only two pixels wide: 1364 is a corner column and 1365 is not.
TEST(FrameStep, SampledModeMissesChangesAwayFromBlockCornersAndFullModeDoesNot) {
  struct Case {
    Sampling sampling;
    std::size_t width, x, y;
    std::optional<DirtyRect> rect;
  };
  const Case cases[] = {
      {Sampling::EveryPixel, 200, 1, 1, DirtyRect{0, 0, 0, 0, 0, 0, 64, 64}},
      {Sampling::BlockCorners, 200, 1, 1, std::nullopt},  // the caret the 4-in-16 sampling never sees
      {Sampling::BlockCorners, 200, 67, 64, DirtyRect{1, 1, 1, 1, 64, 64, 64, 6}},
      {Sampling::EveryPixel, 1366, 1365, 5, DirtyRect{21, 0, 21, 0, 1344, 0, 22, 64}},
      {Sampling::BlockCorners, 1366, 1365, 0, std::nullopt},
      {Sampling::BlockCorners, 1366, 1364, 3, DirtyRect{21, 0, 21, 0, 1344, 0, 22, 64}},
  };
  // The recording device's scalar kernels and the machine's widest ones.
  for (const Case& c : cases) {
    for (bool system : {false, true}) {
      SCOPED_TRACE(testing::Message() << (c.sampling == Sampling::EveryPixel ? "every pixel" : "block corners") << " "
                                      << c.width << " (" << c.x << ", " << c.y << ")" << (system ? " system device" : ""));
      // A null instance makes the rig fall back to its own recording one.
      Rig rig(c.width, 70, c.sampling, system ? platform::metal::system_instance() : nullptr);
      auto first = opaque_frame(c.width, 70);
      expect_diff(rig.step(first));
      auto changed = changed_at(*first, c.x, c.y);
      FrameStep step = rig.step(changed);
      if (!c.rect) {
        EXPECT_TRUE(std::holds_alternative<NoChange>(step));
        EXPECT_EQ(rig.reference_pixels(), first->data()) << "the missed change stays unseen";
        // Until a corner of its block changes: the rectangle then carries the missed pixel too.
        auto both = changed_at(*changed, c.x & ~std::size_t{3}, c.y & ~std::size_t{3});
        Diff later = expect_diff(rig.step(both));
        expect_rect_pixels(later, *both);
        continue;
      }
      Diff diff = expect_diff(std::move(step));
      EXPECT_EQ(diff.dirty_area.rect(), *c.rect);
      EXPECT_EQ(diff.dirty_area.bytes_per_row(), dirty_rect_bytes_per_row(c.width));
      expect_rect_pixels(diff, *changed);
    }
  }
}

// Two dirty-rect buffers exist, so a third diff can finish only after a held DirtyArea is
// destroyed. Waiting here is the rule; it is not reported as an error.
TEST(FrameStep, AThirdChangedFrameWaitsWhileTwoDirtyAreasAreHeld) {
  Rig rig(128, 64);
  auto a = opaque_frame(128, 64, 0), b = opaque_frame(128, 64, 1), c = opaque_frame(128, 64, 2);
  // The consumer copies the flags and keeps the pixels, as a frame update does.
  auto keep_pixels = [&](const std::shared_ptr<FrameBuffer>& frame) { return expect_diff(rig.step(frame)).dirty_area; };
  // Only dirty_area outlives the call. The flags go with the temporary Diff, otherwise the next
  // step could not map them.
  std::optional<DirtyArea> held_a(keep_pixels(a));
  DirtyArea held_b = keep_pixels(b);
  EXPECT_EQ(rig.engine.pipeline().resources().dirty_rect_buffers_available(), 0u);
  const platform::metal::Buffer first_buffer = held_a->buffer();

  // Holds the next map, which is the third frame's flag read, so the main thread can tell how far
  // the stepper has got.
  rig.device().script_map(MapScript::hold());
  std::promise<FrameStep> third;
  auto done = third.get_future();
  // Declared after everything it uses, so its joining destructor runs before the rig and the
  // promise are destroyed.
  std::jthread stepper([&] { third.set_value(rig.step(c)); });
  rig.device().wait_for_held_map();  // the third frame's flags are being read
  rig.device().answer_held_map();
  // With the flags granted, the step still has no free buffer for its pixels, so no result can be
  // ready.
  EXPECT_EQ(done.wait_for(std::chrono::seconds(0)), std::future_status::timeout);
  held_a.reset();  // gives its buffer back
  Diff diff = expect_diff(done.get());
  EXPECT_TRUE(diff.dirty_area.buffer() == first_buffer) << "the third frame got the buffer given back";
  expect_rect_pixels(diff, *c);
  EXPECT_EQ(rig.device().copies().size(), 3u);
}

// A failed read must leave no trace: the old reference stays, the new frame is released, the flag
// buffer is unmapped and both dirty-rect buffers are back. The same frame can then simply be
// stepped again.
TEST(FrameStep, AFailedReadLeavesTheReferenceAndTheNextStepMapsAgain) {
  struct Case {
    const char* name;
    std::vector<MapScript> scripts;  // answers of this step's maps
    std::string text;
  };
  // Scripts answer maps in order, so the pixel cases first grant the flag map and then fail the
  // second one.
  const Case cases[] = {
      {"flags refused", {MapScript::fail("Buffer map was aborted")}, "Buffer map was aborted"},
      {"flags signal closed", {MapScript::close()}, "failed to receive data from the GPU"},
      {"pixels refused", {MapScript::grant(), MapScript::fail("Device is lost")}, "Device is lost"},
      {"pixels signal closed", {MapScript::grant(), MapScript::close()}, "failed to receive data from the GPU"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Rig rig(130, 70);
    auto first = opaque_frame(130, 70);
    expect_diff(rig.step(first));
    for (const MapScript& script : c.scripts) rig.device().script_map(script);
    auto changed = changed_at(*first, 100, 10);
    FrameStep failed = rig.step(changed);
    ASSERT_TRUE(std::holds_alternative<pipeline::Error>(failed));
    EXPECT_EQ(std::get<pipeline::Error>(failed).message(), c.text);
    EXPECT_EQ(rig.reference_pixels(), first->data());
    EXPECT_EQ(changed->use_count(), 0);
    EXPECT_FALSE(rig.engine.pipeline().resources().diff_staging_buffer().is_mapped());
    EXPECT_EQ(rig.engine.pipeline().resources().dirty_rect_buffers_available(), 2u);

    Diff diff = expect_diff(rig.step(changed));
    // Pixel (100, 10) lies in tile (1, 0). The tile is full size, as 130 - 64 leaves 66 columns.
    EXPECT_EQ(diff.dirty_area.rect(), (DirtyRect{1, 0, 1, 0, 64, 0, 64, 64}));
    expect_rect_pixels(diff, *changed);
  }
}

TEST(FrameStep, FlagsStillHeldByTheConsumerFailTheNextStep) {
  Rig rig(64, 64);
  auto first = opaque_frame(64, 64);
  // Keeps both the flags and the pixels; the flags are what block the next step.
  Diff kept = expect_diff(rig.step(first));
  FrameStep step = rig.step(changed_at(*first, 0, 0));
  ASSERT_TRUE(std::holds_alternative<pipeline::Error>(step));
  EXPECT_EQ(std::get<pipeline::Error>(step).message(), "buffer \"Diff Staging Buffer\" is already mapped");
  { TilesArray release_flags = std::move(kept.tiles); }
  // Moving the tiles into a scope that ends releases the mapping. kept still holds one dirty-rect
  // buffer, and the step takes the other.
  EXPECT_TRUE(std::holds_alternative<Diff>(rig.step(changed_at(*first, 0, 0))));
}

TEST(FrameStep, AFrameOfAnotherSizeIsRefusedWithoutBeingRead) {
  Rig rig(128, 64);
  auto first = opaque_frame(128, 64);
  expect_diff(rig.step(first));
  // Taken after the first step, so an unchanged count at the end shows that the refused frames
  // never reached the comparison.
  const std::size_t compares = rig.device().compares().size();
  // Narrower, wider, and a single row too tall: neither a smaller frame nor a near match is
  // accepted.
  for (auto size : {std::pair<std::size_t, std::size_t>{64, 64}, {256, 64}, {128, 65}}) {
    auto other = opaque_frame(size.first, size.second, 9);
    FrameStep step = rig.step(other);
    ASSERT_TRUE(std::holds_alternative<pipeline::Error>(step));
    EXPECT_EQ(std::get<pipeline::Error>(step),
              (pipeline::Error{pipeline::FrameSizeMismatch{size.first, size.second, 128, 64}}));
    EXPECT_EQ(other->use_count(), 0);
  }
  EXPECT_EQ(rig.device().compares().size(), compares);
  EXPECT_EQ(rig.reference_pixels(), first->data());
}

}  // namespace
}  // namespace sorvik_image_processing::gpu
