// The recording device and instance against the machine's CPU device and instance they stand for,
// each contract run over both: the pipeline a device reports for its kernels, the flags of the same
// diff against a plain per-pixel reference, copies between pitches, read maps answered at once,
// and adapters that open the device they name, also once their instance is gone.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "platform/metal/adapter.h"
#include "platform/metal/cpu_diff_device.h"
#include "platform/metal/recording_diff_device.h"
#include "platform/metal/recording_instance.h"
#include "platform/testing/contract.h"

namespace platform::metal {
namespace {

using platform::contract::Implementation;
using platform::contract::nameOf;

// Rows are pitch bytes apart, the last pad of them belonging to no pixel: 10 pixels with a pad of
// 8 give a pitch of 48. All bytes start at zero. The pitch must stay declared before bytes,
// because members initialise in declaration order and bytes is sized from it.
struct Picture {
  Picture(std::size_t w, std::size_t h, std::size_t pad) : width(w), height(h), pitch(w * 4 + pad), bytes(pitch * h) {}
  std::uint8_t* pixel(std::size_t x, std::size_t y) { return bytes.data() + y * pitch + x * 4; }
  const std::uint8_t* pixel(std::size_t x, std::size_t y) const { return bytes.data() + y * pitch + x * 4; }
  std::size_t width, height, pitch;
  std::vector<std::uint8_t> bytes;
};

// The flags as the device's contract defines them, one pixel at a time.
std::vector<std::uint32_t> reference_flags(const Picture& a, const Picture& b, Sampling sampling) {
  std::vector<std::uint32_t> flags(tiles_across(a.width) * tiles_across(a.height));
  for (std::size_t y = 0; y < a.height; ++y) {
    for (std::size_t x = 0; x < a.width; ++x) {
      // Counting from the picture's origin gives the same corners as counting within a tile, since
      // 64 is a multiple of 4.
      const bool corner = (x % 4 == 0 || x % 4 == 3) && (y % 4 == 0 || y % 4 == 3);
      if (sampling == Sampling::BlockCorners && !corner) continue;
      // Tiles are numbered row by row: in a picture 130 wide, which has three tile columns, pixel
      // (128, 67) falls in tile 1 × 3 + 2 = 5. Padding is not looked at.
      if (std::memcmp(a.pixel(x, y), b.pixel(x, y), 4) != 0) flags[(y / 64) * tiles_across(a.width) + x / 64] = 1;
    }
  }
  return flags;
}

using MadeDevice = std::shared_ptr<DiffDevice>;
// Runs its tests once for each implementation. The recording device is made anew for each test,
// while the system entry hands out the default device.
class DiffDeviceContract : public ::testing::TestWithParam<Implementation<MadeDevice>> {
 protected:
  MadeDevice device_ = GetParam().make();
};

TEST_P(DiffDeviceContract, ReportsThePipelineOfTheMachinesKernels) {
  // One "thread" is one vector step of the widest kernels the processor runs.
  const std::size_t width = best_isa() == Isa::Avx2 ? 8 : best_isa() == Isa::Sse2 ? 4 : 1;
  // Pixels are 4 bytes, so 32-byte vectors hold 8 and 16-byte vectors hold 4. The recording device
  // must report this too although it works with scalar kernels; its constructor takes the pipeline
  // from a device built for best_isa().
  EXPECT_EQ(device_->new_diff_pipeline(), (Pipeline{width, 1024}));
}

TEST_P(DiffDeviceContract, FlagsTheTilesAPlainPixelComparisonFlags) {
  // A fixed seed, so a failing round can be run again.
  std::mt19937 rng(20261228);
  for (int round = 0; round < 40; ++round) {
    // Sizes run from a single pixel to five tiles by three, mostly with partial tiles at the right
    // and bottom; the pad is 0, 4 or 8 bytes.
    const std::size_t width = 1 + rng() % 260, height = 1 + rng() % 150, pad = (rng() % 3) * 4;
    SCOPED_TRACE(testing::Message() << "round " << round << " " << width << "x" << height);
    Picture a(width, height, pad), b(width, height, pad);
    for (auto& byte : a.bytes) byte = static_cast<std::uint8_t>(rng());
    // Copies the padding as well, so the pictures differ just where the next line changes them.
    b.bytes = a.bytes;
    // XOR with 1 to 255 changes the byte it hits. Two hits on one byte may cancel out, which does
    // no harm: the expected flags are computed from the finished pictures, not from the list of
    // changes.
    for (std::size_t i = rng() % 10; i > 0; --i) b.pixel(rng() % width, rng() % height)[rng() % 4] ^= 1 + rng() % 255;
    for (const Sampling sampling : {Sampling::EveryPixel, Sampling::BlockCorners}) {
      // Fresh zeros for each sampling, because compare_tiles sets flags without clearing old ones.
      std::vector<std::uint32_t> flags(tiles_across(width) * tiles_across(height));
      device_->compare_tiles({a.bytes.data(), a.pitch}, {b.bytes.data(), b.pitch}, {width, height}, sampling, flags);
      EXPECT_EQ(flags, reference_flags(a, b, sampling));
    }
  }
  // A flag once set stays set.
  Picture same(128, 64, 0);
  // Seven rather than 1 also catches a device that rewrites a set flag to its own value.
  std::vector<std::uint32_t> flags{7, 0};
  device_->compare_tiles({same.bytes.data(), same.pitch}, {same.bytes.data(), same.pitch}, {128, 64},
                         Sampling::EveryPixel, flags);
  EXPECT_EQ(flags, (std::vector<std::uint32_t>{7, 0}));
}

TEST_P(DiffDeviceContract, CopiesARegionBetweenPitches) {
  // The pitches are 48 and 32 bytes, so a copy that used one for both images would put the second
  // row in the wrong place.
  Picture source(10, 6, 8), destination(7, 5, 4);
  // Bytes fewer than 256 apart get different values, since 7 is odd, so a shifted copy shows.
  for (std::size_t i = 0; i < source.bytes.size(); ++i) source.bytes[i] = static_cast<std::uint8_t>(i * 7 + 1);
  device_->copy_region({source.bytes.data(), source.pitch}, {3, 2, 4, 3}, {destination.bytes.data(), destination.pitch},
                       2, 1);
  for (std::size_t y = 0; y < destination.height; ++y) {
    for (std::size_t x = 0; x < destination.width; ++x) {
      const bool inside = x >= 2 && x < 6 && y >= 1 && y < 4;
      for (int k = 0; k < 4; ++k) {
        // The region starts at (3, 2) and lands at (2, 1), so a destination pixel comes from one
        // column right and one row down: (2, 1) from (3, 2). Pixels outside must keep their
        // initial zero.
        ASSERT_EQ(destination.pixel(x, y)[k], inside ? source.pixel(x + 1, y + 1)[k] : 0) << x << "," << y;
      }
    }
  }
}

TEST_P(DiffDeviceContract, MakesZeroedLabelledBuffersAndAnswersAReadMapAtOnce) {
  Buffer buffer = device_->create_buffer({"Contract Staging", 96, kBufferMapRead | kBufferCopyDst});
  EXPECT_EQ(buffer.label(), "Contract Staging");
  EXPECT_EQ(buffer.size(), 96u);
  EXPECT_FALSE(buffer.is_mapped());
  // Written before the map, since command_bytes throws while the buffer is mapped.
  buffer.command_bytes()[5] = 9;
  auto [tx, rx] = map_signal();
  device_->map_read(buffer, tx);
  // try_recv does not wait, so an answer that came later from another thread would fail here.
  auto answer = rx.try_recv();
  ASSERT_TRUE(answer.has_value()) << "no answer before map_read returned";
  ASSERT_TRUE(answer->has_value());
  EXPECT_TRUE(buffer.is_mapped());
  EXPECT_EQ(buffer.mapped_range()[5], 9);
  EXPECT_EQ(buffer.mapped_range()[4], 0);
  // A second map while the first holds is refused in the device's words.
  auto [tx2, rx2] = map_signal();
  // The grant inside answer is still alive, and that is what makes this map fail; releasing it
  // earlier would let the second one succeed.
  device_->map_read(buffer, tx2);
  auto refused = rx2.try_recv();
  ASSERT_TRUE(refused.has_value());
  ASSERT_FALSE(refused->has_value());
  EXPECT_EQ(refused->error().text, "buffer \"Contract Staging\" is already mapped");
}

INSTANTIATE_TEST_SUITE_P(SystemAndRecording, DiffDeviceContract,
                         ::testing::Values(Implementation<MadeDevice>{"System", [] { return system_default_device(); }},
                                           Implementation<MadeDevice>{"Recording",
                                                                      [] { return MadeDevice(std::make_shared<RecordingDiffDevice>()); }}),
                         nameOf<MadeDevice>);

// ---- The instance.

using MadeInstance = std::shared_ptr<Instance>;
// Needs no fixture member: each test makes its own instance, so that it can also decide when to
// release it.
class InstanceContract : public ::testing::TestWithParam<Implementation<MadeInstance>> {};

TEST_P(InstanceContract, EveryAdapterOpensOneDeviceThatItsInfoNames) {
  const MadeInstance instance = GetParam().make();
  std::shared_ptr<DiffDevice> first;
  for (const RequestAdapterOptions options : {RequestAdapterOptions{}, RequestAdapterOptions{PowerPreference::HighPerformance},
                                              RequestAdapterOptions{PowerPreference::LowPower, true}}) {
    SCOPED_TRACE(to_string(options.power_preference));
    const auto adapter = instance->request_adapter(options);
    ASSERT_NE(adapter, nullptr);
    auto device = adapter->request_device({"Default Device"});
    ASSERT_TRUE(device);
    EXPECT_EQ(adapter->info().name, (*device)->name());
    EXPECT_EQ(adapter->info().device_type, DeviceType::Cpu);
    // Kept from the first round, so later rounds prove that neither the power preference nor the
    // other option leads to a different device.
    if (!first) first = *device;
    EXPECT_EQ(*device, first) << "one device for the instance";
    EXPECT_TRUE((*device)->new_diff_pipeline());
  }
}

TEST_P(InstanceContract, AnAdapterOutlivesItsInstance) {
  MadeInstance instance = GetParam().make();
  const auto adapter = instance->request_adapter({});
  ASSERT_NE(adapter, nullptr);
  // Read while the instance is still held, to compare with the device opened afterwards.
  const std::string name = adapter->info().name;
  // For the recording instance this drops the sole owner; the adapter's share of the state keeps
  // the device alive.
  instance.reset();
  auto device = adapter->request_device({"Default Device"});
  ASSERT_TRUE(device);
  EXPECT_EQ((*device)->name(), name);
  // One pixel makes one tile, and the pixels differ in their last byte, so the flag shows that the
  // device still does its work and not merely that it opened.
  std::vector<std::uint32_t> flags(1);
  const std::uint8_t a[4] = {1, 2, 3, 4}, b[4] = {1, 2, 3, 5};
  (*device)->compare_tiles({a, 4}, {b, 4}, {1, 1}, Sampling::EveryPixel, flags);
  EXPECT_EQ(flags, std::vector<std::uint32_t>{1});
}

INSTANTIATE_TEST_SUITE_P(SystemAndRecording, InstanceContract,
                         ::testing::Values(Implementation<MadeInstance>{"System", [] { return system_instance(); }},
                                           Implementation<MadeInstance>{"Recording",
                                                                        [] { return MadeInstance(std::make_shared<RecordingInstance>()); }}),
                         nameOf<MadeInstance>);

}  // namespace
}  // namespace platform::metal
