/*
 * Checks the pieces around a GPU readback one at a time: turning tile flags into a pixel
 * rectangle, sizing the buffer that receives it, timing the stages, and building the engine. Most
 * cases are tables of inputs with exact results. The recording instance and device stand in for
 * the GPU, so requests, labels and sizes can be compared directly, and refusals can be provoked.
 * The profiles here start with a count that the caller passes in, followed by four durations.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "platform/metal/recording_diff_device.h"
#include "platform/metal/recording_instance.h"
#include "sorvik_image_processing/gpu/compute_engine.h"
#include "sorvik_image_processing/gpu/dirty_rect_buffer.h"
#include "sorvik_image_processing/gpu/profiling.h"
#include "sorvik_image_processing/gpu/tile_grid.h"

namespace sorvik_image_processing::gpu {
namespace {

using namespace std::chrono_literals;

// Flags are stored row by row, so tile (7, 16) of a grid 30 tiles wide has index 16 * 30 + 7 =
// 487. Tiles not listed stay 0.
std::vector<std::uint32_t> flags_at(const TileGrid& grid, std::initializer_list<std::pair<std::uint64_t, std::uint64_t>> tiles,
                                    std::uint32_t flag = 1) {
  std::vector<std::uint32_t> flags(grid.tile_count);
  for (auto [col, row] : tiles) flags[row * grid.tiles_x + col] = flag;
  return flags;
}

TEST(FindDirtyRectBounds, IsTheClippedBoundingBoxOfTheChangedTiles) {
  const TileGrid hd = TileGrid::for_size(1920, 1080);
  // 1920 / 64 = 30 columns, and 1080 / 64 = 16.9 rounds up to 17 rows, giving 510 tiles.
  ASSERT_EQ(hd, (TileGrid{1920, 1080, 30, 17, 510}));
  const TileGrid wide = TileGrid::for_size(1366, 768);
  const TileGrid small = TileGrid::for_size(50, 30);
  struct Case {
    const char* name;
    TileGrid grid;
    std::vector<std::uint32_t> flags;
    std::optional<DirtyRect> rect;
  };
  // The box can take its edges from different tiles: (5, 1) and (2, 7) give columns 2 to 5 and
  // rows 1 to 7, so 4 * 64 = 256 by 7 * 64 = 448 pixels. Tiles on the right or bottom edge are
  // clipped to the frame: row 16 starts at 1024 and keeps 1080 - 1024 = 56 rows. An empty flag
  // list counts as no change, even for a grid with tiles.
  const Case cases[] = {
      {"no flags", hd, {}, std::nullopt},
      {"all zero", hd, std::vector<std::uint32_t>(510), std::nullopt},
      {"tile (3, 2)", hd, flags_at(hd, {{3, 2}}), DirtyRect{3, 2, 3, 2, 192, 128, 64, 64}},
      {"row 16 is cut at 1080", hd, flags_at(hd, {{7, 16}}), DirtyRect{7, 16, 7, 16, 448, 1024, 64, 56}},
      {"tiles (5, 1) and (2, 7)", hd, flags_at(hd, {{5, 1}, {2, 7}}), DirtyRect{2, 1, 5, 7, 128, 64, 256, 448}},
      {"first and last", hd, flags_at(hd, {{0, 0}, {29, 16}}), DirtyRect{0, 0, 29, 16, 0, 0, 1920, 1080}},
      {"any non-zero word", hd, flags_at(hd, {{1, 1}}, 0x80000000u), DirtyRect{1, 1, 1, 1, 64, 64, 64, 64}},
      {"last column of 1366", wide, flags_at(wide, {{21, 0}}), DirtyRect{21, 0, 21, 0, 1344, 0, 22, 64}},
      {"a one-tile frame", small, flags_at(small, {{0, 0}}), DirtyRect{0, 0, 0, 0, 0, 0, 50, 30}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(find_dirty_rect_bounds(c.flags, c.grid), c.rect);
  }
}

TEST(DirtyRectBuffer, RowsArePaddedTo256BytesAndTheBufferHoldsAWholeFrame) {
  struct Case {
    std::uint64_t width, height, bytes_per_row;
  };
  // A row takes 4 bytes per pixel, rounded up to 256: 1366 gives 5464 and so 5632, while 1920
  // gives 7680, already a multiple. Widths 64 and 65 fall on either side of the first step, at 256
  // and 260 bytes.
  const Case cases[] = {{1366, 768, 5632}, {1920, 1080, 7680}, {1, 1, 256}, {64, 2, 256}, {65, 3, 512}};
  platform::metal::RecordingDiffDevice device;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.width);
    EXPECT_EQ(dirty_rect_bytes_per_row(c.width), c.bytes_per_row);
    const DirtyRectBuffer buffer = DirtyRectBuffer::create(device, c.width, c.height);
    EXPECT_EQ(buffer.bytes_per_row, c.bytes_per_row);
    // Sized for all rows at the full pitch, so a rectangle covering the whole frame fits.
    EXPECT_EQ(buffer.buffer.descriptor(),
              (platform::metal::BufferDescriptor{"Dirty Rect Staging Buffer", c.height * c.bytes_per_row,
                                                 platform::metal::kBufferMapRead | platform::metal::kBufferCopyDst}));
    EXPECT_FALSE(buffer.buffer.is_mapped());
  }
}

Timer finished(Timer::Instant start, Timer::Duration length) { return Timer(start, start + length); }

TEST(RunningProfile, GivesAProfileOnlyWhenEveryTimerIsFinished) {
  const Timer::Instant t0 = Timer::Clock::now();
  // The order is total, diff, copy to host, copy of the tile flags; get_profile puts its argument
  // in front of them.
  RunningProfile done{finished(t0, 10ms), finished(t0, 4ms), finished(t0, 3ms), finished(t0, 1ms)};
  EXPECT_EQ(done.get_profile(4096), (Profile{4096, 10ms, 4ms, 3ms, 1ms}));

  RunningProfile no_copy = done;
  // One timer that never started is enough to give no profile, so steps without changes do not
  // count in the averages.
  no_copy.copy_to_host = Timer();  // a frame without changes
  EXPECT_EQ(no_copy.get_profile(0), std::nullopt);
  RunningProfile running = done;
  running.total = Timer(t0, std::nullopt);
  EXPECT_EQ(running.get_profile(0), std::nullopt);

  RunningProfile backwards = done;
  backwards.diff = Timer(t0 + 1ms, t0);
  // An end before its start is clamped to zero here and does not void the profile.
  EXPECT_EQ(backwards.get_profile(1)->diff_time, 0ns);
}

TEST(RunningProfile, DisplaysEachTimer) {
  const Timer::Instant t0 = Timer::Clock::now();
  RunningProfile profile{Timer(t0, std::nullopt), finished(t0, 1500us), Timer(), Timer()};
  // The total comes first in the struct but last in the text. Unlike get_profile, the text can be
  // had at any stage.
  EXPECT_EQ(display_text(profile),
            "Profile { diff_time: 1.5ms, copy_to_host_time: N/A, copy_tiles_diff_time: N/A, total_time: Running... }");
}

TEST(Profile, AvgIsTheCountAndTheMean) {
  const Profile one{7, 10ms, 4ms, 3ms, 1ms};
  const Profile other{8, 20ms, 5ms, 4ms, 2ms};
  struct Case {
    std::vector<Profile> profiles;
    std::size_t count;
    Profile mean;
  };
  // Divisions truncate: the counts 7 and 8 average to 7, and in the last case a sum of 2ns over
  // three profiles becomes 0ns. An empty list returns a default profile instead of dividing by
  // zero.
  const Case cases[] = {
      {{}, 0, Profile{}},
      {{one}, 1, one},
      {{one, other}, 2, Profile{7, 15ms, 4500us, 3500us, 1500us}},
      {{Profile{1, 1ns, 0ns, 0ns, 0ns}, Profile{0, 1ns, 0ns, 0ns, 1ns}, Profile{}}, 3, Profile{0, 0ns, 0ns, 0ns, 0ns}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.count);
    EXPECT_EQ(avg(c.profiles), std::pair(c.count, c.mean));
  }
}

TEST(GpuConnError, ConnectingFailsWithTheTextOfTheStepThatFailed) {
  platform::metal::RecordingInstance no_adapter;
  no_adapter.refuse_adapters();
  auto none = ComputeEngine::with_target_size(no_adapter, 64, 64);
  ASSERT_FALSE(none.has_value());
  EXPECT_EQ(none.error().message(),
            "no adapter was found that matched the requested options (power: None, force_fallback_adapter: false)");
  // Exactly one request, with default options: a refusal is not followed by a second try with
  // other options.
  EXPECT_EQ(no_adapter.adapter_requests(), std::vector<platform::metal::RequestAdapterOptions>{{}});

  platform::metal::RecordingInstance no_device;
  no_device.refuse_devices("Device limits exceeded");
  auto refused = ComputeEngine::with_target_size(no_device, 64, 64);
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().message(), "Device limits exceeded");
  EXPECT_EQ(no_device.device_requests(), std::vector<platform::metal::DeviceDescriptor>{{"Default Device"}});
  // The device is obtained before resources are built, so a refusal leaves no buffers behind.
  EXPECT_TRUE(no_device.device()->buffers_created().empty());

  EXPECT_EQ((GpuConnError{NoAdapter{platform::metal::PowerPreference::HighPerformance, true}}.message()),
            "no adapter was found that matched the requested options (power: HighPerformance, force_fallback_adapter: true)");
}

TEST(PipelineError, Texts) {
  EXPECT_EQ(pipeline::Error{pipeline::ReceiveFailed{}}.message(), "failed to receive data from the GPU");
  // The map error's own text is passed on without a prefix.
  EXPECT_EQ(pipeline::Error{pipeline::MapFailed{{"Buffer is invalid"}}}.message(), "Buffer is invalid");
  // The frame's size comes first, then the target's.
  EXPECT_EQ((pipeline::Error{pipeline::FrameSizeMismatch{1280, 720, 1920, 1080}}.message()),
            "frame of 1280x720 pixels does not match the target size 1920x1080");
}

TEST(ComputeEngine, BuildsItsResourcesOnceWithTheirLabels) {
  platform::metal::RecordingInstance instance;
  auto engine = ComputeEngine::with_target_size(instance, 1366, 768);
  ASSERT_TRUE(engine.has_value());
  EXPECT_EQ(engine->grid(), TileGrid::for_size(1366, 768));
  // 1366x768 makes 22 columns and 12 rows, with one 32-bit flag per tile: 264 * 4 = 1056 bytes.
  const std::size_t flag_bytes = 22 * 12 * 4;
  using platform::metal::BufferDescriptor;
  // The comparison includes order and usage bits. The two equal entries at the end are the pool
  // that lets two dirty areas be held at once.
  EXPECT_EQ(instance.device()->buffers_created(),
            (std::vector<BufferDescriptor>{
                {"Diff Buffer", flag_bytes,
                 platform::metal::kBufferStorage | platform::metal::kBufferCopySrc | platform::metal::kBufferCopyDst},
                {"Diff Staging Buffer", flag_bytes, platform::metal::kBufferMapRead | platform::metal::kBufferCopyDst},
                {"Dirty Rect Staging Buffer", 768 * 5632, platform::metal::kBufferMapRead | platform::metal::kBufferCopyDst},
                {"Dirty Rect Staging Buffer", 768 * 5632, platform::metal::kBufferMapRead | platform::metal::kBufferCopyDst},
            }));
  EXPECT_EQ(instance.device()->textures_created(), (std::vector<platform::metal::TextureDescriptor>{{"Ref Texture", 1366, 768}}));
  EXPECT_EQ(engine->pipeline().resources().dirty_rect_buffers_available(), 2u);
  EXPECT_EQ(instance.device()->pipelines_created(), 1);
}

}  // namespace
}  // namespace sorvik_image_processing::gpu
