// The HID layer. No /dev/hidraw* node exists on the machines these tests run on, so the fake is
// not run against a device: the real hidapi backend is checked as far as it goes without one (it
// starts, enumerates, names why a node cannot be opened), and the fake is held to the bytes one
// level above the kernel call, each report as hidapi would hand it to the node, with its path.
#include <gtest/gtest.h>

#include "platform/iokit/hid/fake.h"
#include "platform/iokit/hid/hid.h"

namespace platform::iokit::hid {
namespace {

// The real library on this machine: it starts, enumerates (often nothing) and names why a node
// cannot be opened.
TEST(HidapiBackend, OpeningAMissingNodeFailsWithAText) {
  auto api = open_hidapi();
  ASSERT_TRUE(api.has_value()) << api.error().message;
  EXPECT_TRUE((*api)->refresh_devices().has_value());
  const auto opened = (*api)->open_path("/dev/hidraw-that-does-not-exist");
  ASSERT_FALSE(opened.has_value());
  EXPECT_FALSE(opened.error().message.empty());
}

class Echo final : public Responder {
 public:
  std::expected<std::size_t, HidError> get_feature_report(std::span<std::uint8_t> buffer) override {
    buffer[1] = 0x42;
    return 2;
  }
};

TEST(FakeApi, RecordsEveryReportInOrderWithItsPath) {
  FakeApi api;
  DeviceInfo listed;
  listed.path = "/dev/a";
  listed.vendor_id = 1;
  api.devices = {listed};
  EXPECT_EQ(api.refresh_devices(), api.devices);
  EXPECT_EQ(api.open_path("/dev/a").error().message, "hid_open_path: device not found");

  api.opener = [](const std::string&) -> std::expected<std::shared_ptr<Responder>, HidError> {
    return std::make_shared<Echo>();
  };
  auto device = api.open_path("/dev/a");
  ASSERT_TRUE(device.has_value());
  const std::vector<std::uint8_t> out{0xE1, 1};
  EXPECT_EQ((*device)->write(out), 2u);
  EXPECT_EQ((*device)->send_feature_report(out), 2u);
  std::vector<std::uint8_t> buffer{0xE0, 0, 0};
  EXPECT_EQ((*device)->get_feature_report(buffer), 2u);
  EXPECT_EQ(buffer[1], 0x42);
  EXPECT_EQ(api.log->reports(), (std::vector<Report>{{Report::Kind::Output, "/dev/a", out},
                                                     {Report::Kind::SendFeature, "/dev/a", out},
                                                     {Report::Kind::GetFeature, "/dev/a", {0xE0, 0, 0}}}));
  EXPECT_EQ(api.opened_paths, (std::vector<std::string>{"/dev/a", "/dev/a"}));

  api.enumeration_error = HidError{"no udev"};
  EXPECT_EQ(api.refresh_devices().error(), HidError{"no udev"});
}

TEST(HidError, DebugQuotesTheText) {
  EXPECT_EQ((HidError{"a \"b\""}).debug(), "HidApiError { message: \"a \\\"b\\\"\" }");
}

}  // namespace
}  // namespace platform::iokit::hid
