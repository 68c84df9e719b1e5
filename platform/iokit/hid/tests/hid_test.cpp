// The HID layer. No /dev/hidraw* node exists on the machines these tests run on, so the fake is
// not run against a device: the real hidapi backend is checked as far as it goes without one (it
// starts, enumerates, names why a node cannot be opened), and the fake is held to the bytes one
// level above the kernel call, each report as hidapi would hand it to the node, with its path.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "platform/iokit/hid/fake.h"
#include "platform/iokit/hid/hid.h"

namespace platform::iokit::hid {
namespace {

// The real library on this machine: it starts and enumerates (often nothing).
TEST(HidapiBackend, StartsAndEnumerates) {
  auto api = open_hidapi();
  ASSERT_TRUE(api.has_value()) << api.error().message;
  EXPECT_TRUE((*api)->refresh_devices().has_value());
}

// The fake against the library: a path with no node behind it fails to open with the library's
// text, which names the path and the system's reason.
struct Implementation {
  std::string name;
  std::function<std::expected<std::unique_ptr<Api>, HidError>()> make;
};

void PrintTo(const Implementation& implementation, std::ostream* out) { *out << implementation.name; }

class HidContract : public ::testing::TestWithParam<Implementation> {};

TEST_P(HidContract, APathWithNoNodeFailsToOpenWithTheLibrarysTextNamingIt) {
  auto api = GetParam().make();
  ASSERT_TRUE(api.has_value()) << api.error().message;
  const auto opened = (*api)->open_path("/dev/hidraw-that-does-not-exist");
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().message,
            "Failed to open a device with path '/dev/hidraw-that-does-not-exist': No such file or directory");
}

INSTANTIATE_TEST_SUITE_P(HidapiAndFake, HidContract,
                         ::testing::Values(Implementation{"Hidapi", [] { return open_hidapi(); }},
                                           Implementation{"Fake",
                                                          []() -> std::expected<std::unique_ptr<Api>, HidError> {
                                                            return std::make_unique<FakeApi>();
                                                          }}),
                         [](const ::testing::TestParamInfo<Implementation>& param_info) { return param_info.param.name; });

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
  EXPECT_EQ(api.open_path("/dev/a").error().message, "Failed to open a device with path '/dev/a': No such file or directory");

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
