/*
 * Compares small images on a CPU device for each instruction set the processor supports, checking
 * the flags against hand-worked tiles or the scalar kernels' result. Region copies are checked
 * pixel by pixel against a patterned source. The last test shows that the recording device obeys
 * its pipeline settings, logs its calls and still produces real flags and copies.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "platform/metal/cpu_diff_device.h"
#include "platform/metal/recording_diff_device.h"

namespace platform::metal {
namespace {

// A BGRA image with rows `pitch` bytes apart (pitch ≥ width × 4).
struct TestImage {
  // Zero-filled, so two new images of one size are equal until a test changes a pixel. The pitch
  // is declared before bytes, which is sized from it.
  TestImage(std::size_t w, std::size_t h, std::size_t pad = 0) : width(w), height(h), pitch(w * 4 + pad), bytes(pitch * h) {}
  std::uint8_t* pixel(std::size_t x, std::size_t y) { return bytes.data() + y * pitch + x * 4; }
  // Views borrow the bytes, so the image must outlive their use.
  ConstImage view() const { return {bytes.data(), pitch}; }
  Image mut() { return {bytes.data(), pitch}; }
  std::size_t width, height, pitch;
  std::vector<std::uint8_t> bytes;
};

// Leaves out instruction sets the processor lacks, whose kernels could not run here; the tests
// then cover fewer sets instead of crashing.
std::vector<Isa> supported_isas() {
  std::vector<Isa> isas;
  for (Isa isa : {Isa::Scalar, Isa::Sse2, Isa::Avx2}) {
    if (isa_supported(isa)) isas.push_back(isa);
  }
  return isas;
}

// Both images must have the same size: the flags and the compared area are taken from the first,
// while each keeps its own pitch. The flags start at zero on each call.
std::vector<std::uint32_t> compare(DiffDevice& device, const TestImage& a, const TestImage& b, Sampling sampling) {
  std::vector<std::uint32_t> flags(tiles_across(a.width) * tiles_across(a.height));
  device.compare_tiles(a.view(), b.view(), {a.width, a.height}, sampling, flags);
  return flags;
}

TEST(CpuDiffDevice, OneChangedByteFlagsExactlyItsTile) {
  struct Case {
    std::size_t width, height, pad, x, y, byte;
  };
  // Tile corners and edges, the last partial column and row of odd sizes, every byte of a pixel.
  const Case cases[] = {
      {1920, 1080, 0, 0, 0, 0},      {1920, 1080, 0, 63, 63, 3},   {1920, 1080, 0, 64, 0, 1},
      {1920, 1080, 0, 1919, 1079, 2}, {1920, 1080, 0, 200, 130, 0}, {131, 67, 0, 130, 66, 1},
      {131, 67, 12, 129, 65, 3},     {131, 67, 12, 65, 64, 0},     {7, 3, 4, 6, 2, 2},
      {1, 1, 0, 0, 0, 0},
  };
  for (Isa isa : supported_isas()) {
    CpuDiffDevice device(isa);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << to_string(isa) << " " << c.width << "x" << c.height << " (" << c.x << ","
                                      << c.y << ") byte " << c.byte);
      TestImage current(c.width, c.height, c.pad), reference(c.width, c.height, c.pad);
      current.pixel(c.x, c.y)[c.byte] = 0x80;
      const auto flags = compare(device, current, reference, Sampling::EveryPixel);
      std::vector<std::uint32_t> expected(flags.size());
      // For pixel (200, 130) in a picture 1920 wide, which has 30 tile columns, this is 2 × 30 + 3
      // = 63; for the last pixel (1919, 1079) it is 16 × 30 + 29 = 509, the last flag.
      expected[(c.y / 64) * tiles_across(c.width) + c.x / 64] = 1;
      EXPECT_EQ(flags, expected);
      // The unchanged image against itself must flag nothing, so a kernel that reports differences
      // too freely fails as well.
      EXPECT_EQ(compare(device, reference, reference, Sampling::EveryPixel), std::vector<std::uint32_t>(flags.size()));
    }
  }
}

TEST(CpuDiffDevice, BlockCornersLookOnlyAtColumnsAndRowsZeroAndThree) {
  struct Case {
    std::size_t x, y;
    bool seen;
  };
  // Both coordinates must be 0 or 3 modulo 4: (67, 64) gives 3 and 0 and is seen, while (66, 65)
  // gives 2 and 1 and is not. In (129, 64) the row qualifies but the column does not.
  const Case cases[] = {{0, 0, true}, {3, 0, true}, {0, 3, true}, {3, 3, true}, {67, 64, true},
                        {1, 0, false}, {2, 2, false}, {0, 1, false}, {66, 65, false}, {128, 67, true}, {129, 64, false}};
  for (Isa isa : supported_isas()) {
    CpuDiffDevice device(isa);
    for (const Case& c : cases) {
      SCOPED_TRACE(testing::Message() << to_string(isa) << " (" << c.x << "," << c.y << ")");
      // Three tiles by two, the third column being 2 pixels wide, so x = 128 and 129 also test a
      // partial tile.
      TestImage current(130, 70), reference(130, 70);
      current.pixel(c.x, c.y)[0] = 1;
      const auto flags = compare(device, current, reference, Sampling::BlockCorners);
      // The 3 is the number of tile columns at this width and must change with it: (128, 67) reads
      // flag 1 × 3 + 2 = 5.
      EXPECT_EQ(flags[(c.y / 64) * 3 + c.x / 64], c.seen ? 1u : 0u);
    }
  }
}

// Equal images leave both flags as they were: the 7 is neither reset nor turned into 1, and the 0
// stays 0.
TEST(CpuDiffDevice, FlagsAreNeverCleared) {
  for (Isa isa : supported_isas()) {
    CpuDiffDevice device(isa);
    TestImage image(128, 64);
    std::vector<std::uint32_t> flags{7, 0};
    device.compare_tiles(image.view(), image.view(), {128, 64}, Sampling::EveryPixel, flags);
    EXPECT_EQ(flags, (std::vector<std::uint32_t>{7, 0})) << to_string(isa);
  }
}

// The vector kernels must agree with the scalar reference on every pair, in both samplings.
TEST(CpuDiffDevice, VectorKernelsAgreeWithScalarOnRandomPairs) {
  std::mt19937 rng(20240611);
  CpuDiffDevice scalar(Isa::Scalar);
  for (int round = 0; round < 60; ++round) {
    // Arbitrary widths leave row ends that do not fill a vector, where a kernel's tail handling
    // could differ from the scalar one.
    const std::size_t width = 1 + rng() % 300, height = 1 + rng() % 200, pad = (rng() % 3) * 4;
    TestImage a(width, height, pad), b(width, height, pad);
    for (auto& byte : a.bytes) byte = static_cast<std::uint8_t>(rng());
    b.bytes = a.bytes;
    const std::size_t changes = rng() % 12;
    for (std::size_t i = 0; i < changes; ++i) b.pixel(rng() % width, rng() % height)[rng() % 4] ^= 1 + rng() % 255;
    for (Sampling sampling : {Sampling::EveryPixel, Sampling::BlockCorners}) {
      // Computed once for each pair and sampling, then demanded of each supported instruction set,
      // scalar included.
      const auto expected = compare(scalar, a, b, sampling);
      for (Isa isa : supported_isas()) {
        CpuDiffDevice device(isa);
        EXPECT_EQ(compare(device, a, b, sampling), expected)
            << to_string(isa) << " round " << round << " " << width << "x" << height;
      }
    }
  }
}

TEST(CpuDiffDevice, CopyRegionMovesOnlyTheRegionBetweenPitches) {
  struct Case {
    Region region;
    std::size_t x, y, destination_width;
  };
  // The whole image, a region kept in place, the same region into an image exactly as wide as
  // itself, and the source's last pixel alone.
  const Case cases[] = {{{0, 0, 10, 6}, 0, 0, 10}, {{3, 2, 4, 3}, 3, 2, 10}, {{3, 2, 4, 3}, 0, 0, 4}, {{9, 5, 1, 1}, 1, 1, 3}};
  CpuDiffDevice device(best_isa());
  for (const Case& c : cases) {
    TestImage source(10, 6, 8);
    for (std::size_t i = 0; i < source.bytes.size(); ++i) source.bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
    // Just tall enough for the region to end on the last row, and without padding, so its pitch
    // differs from the source's 48 bytes in each case.
    TestImage destination(c.destination_width, c.region.height + c.y);
    device.copy_region(source.view(), c.region, destination.mut(), c.x, c.y);
    for (std::size_t y = 0; y < destination.height; ++y) {
      for (std::size_t x = 0; x < destination.width; ++x) {
        const bool inside = x >= c.x && x < c.x + c.region.width && y >= c.y && y < c.y + c.region.height;
        // Takes the destination offset away and adds the region's origin: in the third case pixel
        // (0, 0) must come from source pixel (3, 2). Null marks a pixel outside the region, which
        // must still be zero.
        const std::uint8_t* want = inside ? source.pixel(c.region.x + x - c.x, c.region.y + y - c.y) : nullptr;
        for (int k = 0; k < 4; ++k) ASSERT_EQ(destination.pixel(x, y)[k], want ? want[k] : 0) << x << "," << y;
      }
    }
  }
}

TEST(CpuDiffDevice, NamesItsInstructionSetAndMakesAPipeline) {
  CpuDiffDevice device(best_isa());
  EXPECT_EQ(device.name(), "CPU (" + std::string(to_string(best_isa())) + ")");
  const auto pipeline = device.new_diff_pipeline();
  ASSERT_TRUE(pipeline);
  EXPECT_GT(pipeline->thread_execution_width, 0u);
  EXPECT_GT(pipeline->max_total_threads_per_threadgroup, 0u);
  EXPECT_EQ(system_default_device()->name(), device.name());
}

TEST(RecordingDiffDevice, RefusesPipelinesWhenToldAndRecordsWork) {
  RecordingDiffDevice device;
  device.refuse_pipeline("no kernel");
  EXPECT_EQ(device.new_diff_pipeline(), std::unexpected(std::string("no kernel")));
  device.refuse_pipeline(std::nullopt);
  device.set_pipeline({0, 0});
  // The scripted pipeline comes back as given, zeros included, so a test can present values that a
  // real device would not report.
  EXPECT_EQ(device.new_diff_pipeline(), (Pipeline{0, 0}));
  TestImage a(70, 2), b(70, 2);
  a.pixel(65, 1)[0] = 1;
  // Width 70 gives two tiles, and column 65 lies in the second, so the flags come from a real
  // comparison and not from the recording alone.
  EXPECT_EQ(compare(device, a, b, Sampling::EveryPixel), (std::vector<std::uint32_t>{0, 1}));
  device.copy_region(a.view(), {64, 0, 6, 2}, b.mut(), 0, 0);
  EXPECT_EQ(device.compares(), (std::vector<RecordedCompare>{{{70, 2}, Sampling::EveryPixel}}));
  // 280 is the destination's pitch, 70 pixels of 4 bytes, not the 24 bytes that a row of the
  // region takes.
  EXPECT_EQ(device.copies(), (std::vector<RecordedCopy>{{{64, 0, 6, 2}, 0, 0, 280}}));
}

}  // namespace
}  // namespace platform::metal
