/*
 * Checks the small GPU helpers against literal expected values: the tile buffer's header and plane
 * addresses, the preconditions of the aligned allocator, and what the device and system queries
 * report. The device queries run once with the system default device and once with a recording
 * device that refuses a pipeline. The system query reads its facts from a fake that the test fills
 * in.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "framework/GPU/aligned_memory.h"
#include "framework/GPU/metal_info.h"
#include "framework/GPU/qxmbe_context.h"
#include "framework/GPU/tile_buffer.h"
#include "platform/metal/recording_diff_device.h"

namespace framework::gpu {
namespace {

TEST(TileBuffer, InitWritesTheHeaderOnlyAndPlanesFollowIt) {
  struct Case {
    void (*init)(QXBuffer*);
    uint64_t byte_size, side;
    uint32_t colour_model;
  };
  // Byte sizes are side × side × bytes per pixel: YCoCg has three planes, so 8 × 8 × 3 = 192 and
  // 64 × 64 × 3 = 12288, while RGBA takes four bytes, so 8 × 8 × 4 = 256.
  const Case cases[] = {{QXInitBuffer8x8YCoCg, 192, 8, 1},
                        {QXInitBuffer8x8RGBA, 256, 8, 0},
                        {QXInitBufferTileYCoCg, 12'288, 64, 1},
                        {QXInitBufferTileRGBA, 16'384, 64, 0}};
  for (const Case& c : cases) {
    std::vector<std::uint8_t> memory(24 + c.byte_size, 0xAB);
    auto* buffer = reinterpret_cast<QXBuffer*>(memory.data());
    c.init(buffer);
    EXPECT_EQ(buffer->byteSize, c.byte_size);
    EXPECT_EQ(buffer->pixelSize, c.side);
    EXPECT_EQ(buffer->colorModel, c.colour_model);
    // The three fields take 8 + 8 + 4 = 20 bytes, so the fill pattern must survive from byte 20
    // on: in the four bytes before the pixel data as well as in the planes.
    for (std::size_t i = 20; i < memory.size(); ++i) ASSERT_EQ(memory[i], 0xAB) << "byte " << i;
    EXPECT_EQ(QXBufferPixelSize(buffer), c.side);
    EXPECT_EQ(QXBufferRGBAPlane(buffer), memory.data() + 24);
    EXPECT_EQ(QXBufferYPlane(buffer), memory.data() + 24);
    EXPECT_EQ(QXBufferCoPlane(buffer), memory.data() + 24 + c.side * c.side);
    EXPECT_EQ(QXBufferCgPlane(buffer), memory.data() + 24 + 2 * c.side * c.side);
  }
}

TEST(AlignedMemoryDeathTest, AlignmentMustBeAPowerOfTwo) {
  // 48 & 47 is 32, not 0, so 48 fails the check although it is a multiple of 16.
  EXPECT_DEATH(aligned_malloc(64, 48), R"(\(align & \(align - 1\)\) == 0)");
  EXPECT_DEATH(aligned_free(nullptr), "pointer != nullptr");
}

TEST(DeviceInfo, NamesTheBackendWhenItIsUsable) {
  EXPECT_TRUE(canUseMetal());
  EXPECT_EQ(getMetalGpuInfo(), std::make_pair(platform::metal::system_default_device()->name(), std::string("Unknown")));
  auto refusing = std::make_shared<platform::metal::RecordingDiffDevice>();
  // One refused pipeline is enough to make the device count as unusable and to hide its name, yet
  // newContext still returns a context that holds it.
  refusing->refuse_pipeline("unsupported");
  EXPECT_FALSE(canUseMetal(refusing));
  EXPECT_EQ(getMetalGpuInfo(refusing), std::make_pair(std::string("Unknown"), std::string("Unknown")));
  EXPECT_EQ(QXMBEContext::newContext()->device(), platform::metal::system_default_device());
  EXPECT_EQ(QXMBEContext::newContext(refusing)->device(), refusing);
}

// Answers with the model, system numbers and build that a test sets; the other facts are absent.
class Facts final : public tessa_sysinfo::host_facts::HostFacts {
 public:
  std::optional<std::string> model_;
  tessa_sysinfo::host_facts::OsNumbers numbers_;
  std::optional<std::string> build_;
  std::optional<std::string> manufacturer() override { return std::nullopt; }
  std::optional<std::string> model() override { return model_; }
  std::optional<std::uint64_t> memory_bytes() override { return std::nullopt; }
  std::optional<std::string> cpu_brand() override { return std::nullopt; }
  std::optional<std::string> cpu_vendor() override { return std::nullopt; }
  std::optional<std::uint32_t> physical_cores() override { return std::nullopt; }
  std::optional<std::uint32_t> logical_cores() override { return std::nullopt; }
  tessa_sysinfo::host_facts::OsNumbers os_numbers() override { return numbers_; }
  std::optional<std::string> os_build() override { return build_; }
};

TEST(DeviceInfo, SysInfoIsTheModelAndSystemVersionOrUnknown) {
  Facts known;
  known.model_ = "Box 9";
  known.numbers_ = {6, 1, 0};
  known.build_ = "debian 12";
  EXPECT_EQ(getSysInfo(known), std::make_pair(std::string("Box 9"), std::string("Linux 6.1.0 (debian 12)")));
  // With no numbers and no build set, the whole version text becomes Unknown rather than a partly
  // filled one.
  Facts unknown;
  EXPECT_EQ(getSysInfo(unknown), std::make_pair(std::string("Unknown"), std::string("Unknown")));
}

}  // namespace
}  // namespace framework::gpu
