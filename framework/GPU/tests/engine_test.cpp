/*
 * Tests the tile diff in two halves: the host blocks and dirty bounds of GPUComputeEngine, then
 * MetalComputeEngine comparing whole frames with a reference. A frame passes through
 * setDiffKernelArguments, runDiffKernel, copyDirtyRectToHostBuffer and resetDeviceBuffers, in that
 * order. The run leaves a flag per tile and the bounds round the flagged ones, and an accepted
 * frame then serves as the reference for the next. The reset clears the flags, so they have to be
 * read before it. CpuDiffDevice serves the tests about pixels, RecordingDiffDevice those that also
 * count compares and copies.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "framework/GPU/metal_compute_engine.h"
#include "platform/metal/cpu_diff_device.h"
#include "platform/metal/recording_diff_device.h"

namespace ComputeEngine {
namespace {

using platform::iosurface::FrameBuffer;
using platform::metal::CpuDiffDevice;
using platform::metal::RecordingDiffDevice;

// Left and top of a search that found nothing; right and bottom are 0 then, so such bounds must
// not be used as a rectangle.
constexpr std::uint64_t kNone = std::numeric_limits<std::uint64_t>::max();

TEST(GPUComputeEngine, HostBlocksAreSizedPerTileZeroedAndPageAligned) {
  struct Case {
    std::uint64_t width, height, tiles_x, tiles_y, output_bytes, diff_bytes;
  };
  // Tile counts round up: 1080 / 64 = 16.9 gives 17 rows, and 30 × 17 = 510 tiles. The output
  // block has 64 × 64 × 4 = 16384 bytes a tile, 8355840 in all. The diff block's sizes match 32
  // bytes a tile rounded up to 4096: 510 × 32 = 16320 becomes 16384, and a single tile still takes
  // 4096.
  const Case cases[] = {{1920, 1080, 30, 17, 8'355'840, 16'384},
                        {1024, 768, 16, 12, 3'145'728, 8'192},
                        {2880, 1800, 45, 29, 21'381'120, 45'056},
                        {1, 1, 1, 1, 16'384, 4'096}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    GPUComputeEngine engine(c.width, c.height, "/unused.log");
    EXPECT_EQ(engine.tilesX(), c.tiles_x);
    EXPECT_EQ(engine.tilesY(), c.tiles_y);
    EXPECT_EQ(engine.numTiles(), c.tiles_x * c.tiles_y);
    EXPECT_EQ(engine.hostOutputImageSize(), c.output_bytes);
    EXPECT_EQ(engine.hostDiffResultsSize(), c.diff_bytes);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(engine.hostOutputImagePtr()) % 4096, 0u);
    EXPECT_EQ(reinterpret_cast<std::uintptr_t>(engine.hostDiffResultsPtr()) % 4096, 0u);
    const auto* output = engine.hostOutputImagePtr();
    // Viewed as bytes because diff_bytes counts bytes, while the pointer is to 32-bit flags. The
    // whole block is checked, beyond the one flag per tile, since any flag other than zero reads
    // as dirty.
    const auto* flags = reinterpret_cast<const std::uint8_t*>(engine.hostDiffResultsPtr());
    EXPECT_TRUE(std::all_of(output, output + c.output_bytes, [](auto b) { return b == 0; }));
    EXPECT_TRUE(std::all_of(flags, flags + c.diff_bytes, [](auto b) { return b == 0; }));
  }
  GPUComputeEngine default_engine;
  EXPECT_EQ(default_engine.width(), 1024u);
  EXPECT_EQ(default_engine.height(), 768u);
  // The per-frame steps of the device-independent half do nothing.
  EXPECT_EQ(default_engine.setDiffKernelArguments(), 0);
  EXPECT_EQ(default_engine.runDiffKernel(), 0);
  EXPECT_EQ(default_engine.copyDirtyRectToHostBuffer(), 0);
  EXPECT_EQ(default_engine.resetDeviceBuffers(), 0);
}

TEST(GPUComputeEngine, FindDirtyRectBounds) {
  struct Tile {
    std::uint64_t x, y;
  };
  struct Case {
    const char* name;
    std::uint64_t width, height;
    std::vector<Tile> dirty;
    bool all;
    bool found;
    DirtyRectBounds bounds;
  };
  // Bounds are the first tile's column and row, then left, top, right and bottom in pixels, the
  // last two exclusive and cut to the frame. Tile (3, 2) gives 192, 128, 256, 192. Row 16 would
  // end at 17 × 64 = 1088 but stops at 1080. The spread tiles take each extreme from a different
  // place: columns 1 to 5 and rows 1 to 9 end at 384 and 640.
  const Case cases[] = {
      {"one tile", 1920, 1080, {{3, 2}}, false, true, {3, 2, 192, 128, 256, 192}},
      {"last row", 1920, 1080, {{0, 16}, {29, 16}}, false, true, {0, 16, 0, 1024, 1920, 1080}},
      {"spread tiles", 1920, 1080, {{5, 3}, {1, 1}, {2, 9}}, false, true, {1, 1, 64, 64, 384, 640}},
      {"partial last column", 1000, 700, {{15, 10}}, false, true, {15, 10, 960, 640, 1000, 700}},
      {"all", 1920, 1080, {}, true, true, {0, 0, 0, 0, 1920, 1080}},
      {"none", 1920, 1080, {}, false, false, {kNone, kNone, kNone, kNone, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GPUComputeEngine engine(c.width, c.height, {});
    // Flags are written where the kernel would leave them, row by row. The odd value shows that
    // any non-zero flag counts, not just 1.
    for (const Tile& t : c.dirty) engine.hostDiffResultsPtr()[t.y * engine.tilesX() + t.x] = 0xABCD;
    EXPECT_EQ(engine.findDirtyRectBounds(c.all), c.found);
    EXPECT_EQ(engine.dirtyRectFound(), c.found);
    EXPECT_EQ(engine.getDirtyRectBounds(), c.bounds);
  }
}

// A 200 × 130 frame: 4 × 3 tiles, the last column 8 pixels wide, the last row 2 pixels high.
class MetalEngine : public testing::Test {
 protected:
  static constexpr std::uint64_t kWidth = 200, kHeight = 130;

  // The padding makes a row 816 bytes instead of 800, so code that takes width × 4 for the stride
  // reads the wrong pixels.
  std::shared_ptr<FrameBuffer> frame(std::size_t pad = 16) { return FrameBuffer::create(kWidth, kHeight, kWidth * 4 + pad); }
  // Takes over the source's stride too, which is what lets one memcpy of the whole block keep the
  // rows in place.
  static std::shared_ptr<FrameBuffer> copy_of(const FrameBuffer& source) {
    auto copy = FrameBuffer::create(source.width(), source.height(), source.bytes_per_row());
    std::memcpy(copy->data(), source.data(), source.byte_size());
    return copy;
  }

  // One frame in the display stream's call order; the flagged tiles' indices.
  static std::vector<std::uint64_t> process(MetalComputeEngine& engine, std::shared_ptr<FrameBuffer> surface) {
    EXPECT_EQ(engine.setDiffKernelArguments(surface), 0);
    EXPECT_EQ(engine.runDiffKernel(), 0);
    // Collected in rising index order, so a test can compare with a plain list; it stays empty
    // when no tile changed.
    std::vector<std::uint64_t> dirty;
    if (engine.dirtyRectFound()) {
      for (std::uint64_t i = 0; i < engine.numTiles(); ++i) {
        if (engine.hostDiffResultsPtr()[i] != 0) dirty.push_back(i);
      }
      EXPECT_EQ(engine.copyDirtyRectToHostBuffer(), 0);
      expect_output_is_rectangle(engine, *surface);
    }
    EXPECT_EQ(engine.resetDeviceBuffers(), 0);
    // Stale flags would show up as dirty tiles in the next frame, so the reset must have cleared
    // them.
    EXPECT_EQ(engine.hostDiffResultsPtr()[0], 0u);
    return dirty;
  }

  // The encoder reads the rectangle in the reference, with the reference's stride.
  static void expect_output_is_rectangle(MetalComputeEngine& engine, const FrameBuffer& surface) {
    const DirtyRectBounds& b = engine.getDirtyRectBounds();
    // The engine's pointer already stands at the rectangle's corner, so its rows count from b.top
    // and need no b.left, while the surface is addressed from the frame's origin. Only the
    // rectangle's own bytes are compared, as the rest of the stride lies outside it.
    const std::size_t row_bytes = (b.right - b.left) * 4;
    for (std::uint64_t y = b.top; y < b.bottom; ++y) {
      ASSERT_EQ(std::memcmp(engine.dirtyRectInReference() + (y - b.top) * engine.referenceBytesPerRow(),
                            surface.row(y) + b.left * 4, row_bytes),
                0)
          << "row " << y;
    }
  }

  std::shared_ptr<CpuDiffDevice> cpu_ = std::make_shared<CpuDiffDevice>(platform::metal::best_isa());
};

TEST_F(MetalEngine, AChangeAtEachPixelOfATwoByTwoCellFlagsItsTile) {
  MetalComputeEngine engine(cpu_, kWidth, kHeight, {});
  EXPECT_TRUE(process(engine, frame()).empty());  // zero, like the reference
  // The cell at (70, 66) lies in tile (1, 1); (199, 129) is the last pixel, in tile (3, 2).
  struct Case {
    std::size_t x, y;
    std::uint64_t tile;
  };
  // With 4 tiles a row, (70, 66) is 1 × 4 + 1 = 5 and (199, 129) is 2 × 4 + 3 = 11. All four
  // pixels of one cell are tried, so a diff that sampled only one of them would fail.
  for (const Case& c : {Case{70, 66, 5}, Case{71, 66, 5}, Case{70, 67, 5}, Case{71, 67, 5}, Case{199, 129, 11}}) {
    SCOPED_TRACE(testing::Message() << "(" << c.x << "," << c.y << ")");
    auto next = frame();
    next->row(c.y)[c.x * 4 + 2] = 0x40;
    EXPECT_EQ(process(engine, next), std::vector<std::uint64_t>{c.tile});
    // The changed frame is the reference by now, so returning to zero is a change again.
    EXPECT_EQ(process(engine, frame()), std::vector<std::uint64_t>{c.tile});  // and back
  }
}

TEST_F(MetalEngine, TheFrameBecomesTheReferenceWithoutACopyAndIsHeldInUse) {
  auto device = std::make_shared<RecordingDiffDevice>();
  MetalComputeEngine engine(device, kWidth, kHeight, {});
  auto first = frame();
  std::mt19937 rng(7);
  for (std::size_t y = 0; y < 64; ++y) {
    // 1 + rng() % 255 lies in 1 to 255, so every pixel of tile 1 differs from the zero reference.
    for (std::size_t x = 64; x < 128; ++x) first->row(y)[x * 4] = static_cast<std::uint8_t>(1 + rng() % 255);
  }
  first->row(129)[140 * 4 + 3] = 9;  // tile (2, 2)
  // Pixel (140, 129) is in tile 2 × 4 + 2 = 10. With tile 1 the rectangle spans columns 1 to 2 and
  // rows 0 to 2: 64 to 192 across, and down to 130 where the frame ends, not 192.
  EXPECT_EQ(process(engine, first), (std::vector<std::uint64_t>{1, 10}));
  EXPECT_EQ(engine.getDirtyRectBounds(), (DirtyRectBounds{1, 0, 64, 0, 192, 130}));
  EXPECT_TRUE(device->copies().empty()) << "the encoder reads the rectangle in the frame itself";
  EXPECT_EQ(engine.referenceFrame(), first);
  EXPECT_EQ(engine.referenceBytesPerRow(), first->bytes_per_row());
  EXPECT_TRUE(first->in_use()) << "its capture source must not write into the reference";

  // The same pixels again are no change, and a change outside the old rectangle is seen against
  // the old reference; each frame in turn takes the place of the one before, which is let go.
  auto second = copy_of(*first);
  // A frame without a dirty tile still takes over as reference, so the hold moves from the first
  // to the second.
  EXPECT_TRUE(process(engine, second).empty());
  EXPECT_FALSE(first->in_use());
  EXPECT_TRUE(second->in_use());
  auto third = copy_of(*first);
  third->row(5)[5 * 4] = 1;
  EXPECT_EQ(process(engine, third), std::vector<std::uint64_t>{0});
  EXPECT_EQ(engine.getDirtyRectBounds(), (DirtyRectBounds{0, 0, 0, 0, 64, 64}));
  EXPECT_FALSE(second->in_use());
  EXPECT_EQ(device->compares().size(), 3u);
  EXPECT_TRUE(device->copies().empty());
}

TEST_F(MetalEngine, RefusesFramesWithTheTextsAndMinusOne) {
  struct Case {
    const char* name;
    std::optional<std::string> pipeline_error;
    platform::metal::Pipeline pipeline;
    // What setDiffKernelArguments() answers. It is 0 for the zero thread width, which is noticed
    // only when the kernel is run.
    int set_result;
    bool null_surface;
    std::uint64_t surface_width;
    std::string construct_text, run_text;
  };
  const std::string invalid = "MetalComputeEngine::runDiffKernel(): Error, invalid image specified!\n";
  // A refused pipeline is reported once by the constructor; after that, frames fail with the same
  // invalid image text as a null surface or one of 201 pixels' width.
  const Case cases[] = {
      {"pipeline refused", "no such kernel", {32, 1024}, -1, false, kWidth,
       "MetalComputeEngine::initComputeEngine(): Error, newComputePipelineStateWithFunction no such kernel!\n", invalid},
      {"zero thread width", std::nullopt, {0, 1024}, 0, false, kWidth, "",
       "MetalComputeEngine::runDiffKernel(): Error, threadExecutionWidth of 0!\n"},
      {"null surface", std::nullopt, {32, 1024}, -1, true, kWidth, "", invalid},
      {"surface of another size", std::nullopt, {32, 1024}, -1, false, kWidth + 1, "", invalid},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto device = std::make_shared<RecordingDiffDevice>();
    device->refuse_pipeline(c.pipeline_error);
    device->set_pipeline(c.pipeline);
    testing::internal::CaptureStderr();
    MetalComputeEngine engine(device, kWidth, kHeight, {});
    EXPECT_EQ(testing::internal::GetCapturedStderr(), c.construct_text);
    for (int i = 0; i < 3; ++i) {  // every frame, not just the first
      auto surface = c.null_surface ? nullptr : FrameBuffer::create(c.surface_width, kHeight);
      if (surface) surface->row(0)[0] = 1;
      EXPECT_EQ(engine.setDiffKernelArguments(surface), c.set_result);
      testing::internal::CaptureStderr();
      EXPECT_EQ(engine.runDiffKernel(), -1);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), c.run_text);
      // The later steps still answer 0 after a refused run, so only the run's own result tells
      // that the frame was not compared.
      EXPECT_EQ(engine.copyDirtyRectToHostBuffer(), 0);
      EXPECT_EQ(engine.resetDeviceBuffers(), 0);
    }
    EXPECT_TRUE(device->compares().empty());
    EXPECT_TRUE(device->copies().empty());
    EXPECT_EQ(engine.referenceFrame(), nullptr) << "a refused frame is no reference";
  }
}

TEST_F(MetalEngine, EnginesWithoutAFrameToCompareRefuse) {
  MetalComputeEngine without_device;  // 1024 × 768, no device set-up
  EXPECT_EQ(without_device.setDiffKernelArguments(FrameBuffer::create(1024, 768)), -1);
  MetalComputeEngine empty(cpu_, 0, 0, {});
  // A 0 × 0 surface matches the engine's size and is accepted here; it is the run that turns it
  // down.
  EXPECT_EQ(empty.setDiffKernelArguments(FrameBuffer::create(0, 0)), 0);
  for (MetalComputeEngine* engine : {&without_device, &empty}) {
    testing::internal::CaptureStderr();
    EXPECT_EQ(engine->runDiffKernel(), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "MetalComputeEngine::runDiffKernel(): Error, invalid image specified!\n");
  }
}

// Frame after frame, each change is flagged against the frame before, whose pixels the engine
// reads in place; the one frame it holds is let go when the engine goes.
TEST_F(MetalEngine, ManyFramesEachComparedWithTheOneBefore) {
  auto engine = std::make_unique<MetalComputeEngine>(cpu_, kWidth, kHeight, "");
  std::mt19937 rng(99);
  auto previous = frame();
  for (int i = 0; i < 200; ++i) {
    auto next = copy_of(*previous);
    const std::size_t x = rng() % kWidth, y = rng() % kHeight;
    // XOR with 1 to 255 changes the byte whatever it held, so exactly one pixel, and with it one
    // tile, differs in each round. The byte may belong to any channel, alpha included.
    next->row(y)[x * 4 + rng() % 4] ^= static_cast<std::uint8_t>(1 + rng() % 255);
    ASSERT_EQ(engine->setDiffKernelArguments(next), 0);
    ASSERT_EQ(engine->runDiffKernel(), 0);
    ASSERT_TRUE(engine->dirtyRectFound());
    EXPECT_EQ(engine->hostDiffResultsPtr()[(y / 64) * 4 + x / 64], 1u);
    EXPECT_EQ(std::count_if(engine->hostDiffResultsPtr(), engine->hostDiffResultsPtr() + engine->numTiles(),
                            [](std::uint32_t f) { return f != 0; }),
              1);
    expect_output_is_rectangle(*engine, *next);
    engine->resetDeviceBuffers();
    // In the first round the engine has not been given this frame, so the check holds by itself;
    // from the second on it is the reference just replaced.
    EXPECT_FALSE(previous->in_use());
    previous = next;
  }
  EXPECT_TRUE(previous->in_use());
  engine.reset();
  EXPECT_FALSE(previous->in_use());
}

}  // namespace
}  // namespace ComputeEngine
