// The recording multiplexer against the system one it stands for, one contract run over both: what
// a listener reads of a device's attach, pairing and detach, what it never reads, what a listener
// opened later is told, and a connect's stream to the device or its failure. No usbmuxd runs on the
// machines these tests run on, so the system side meets a daemon of the test's own on a real Unix
// socket, speaking the daemon's framing, through the real libusbmuxd.
#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/testing/contract.h"
#include "platform/usbmux/tests/usbmuxd_stand_in.h"
#include "platform/usbmux/usbmux.h"

namespace platform::usbmux::contract {
namespace {

// The multiplexer and the devices behind it, as each side can play them.
class Side {
 public:
  virtual ~Side() = default;
  virtual UsbMux& mux() = 0;
  virtual void attach(const testing::StandInDevice& device) = 0;
  virtual void detach(std::uint32_t id) = 0;
  virtual void pair(std::uint32_t id) = 0;
  virtual void refuseConnects(std::uint32_t id, int count) = 0;
  // The device's end of the last connect that succeeded; -1 when none did.
  virtual int lastDeviceEnd() = 0;
};

class SystemSide final : public Side {
 public:
  bool ready() const { return daemon_.serving(); }
  UsbMux& mux() override { return *mux_; }
  void attach(const testing::StandInDevice& device) override { daemon_.attach(device); }
  void detach(std::uint32_t id) override { daemon_.detach(id); }
  void pair(std::uint32_t id) override { daemon_.pair(id); }
  void refuseConnects(std::uint32_t id, int count) override { daemon_.refuseConnects(id, count); }
  int lastDeviceEnd() override {
    const auto ends = daemon_.deviceEnds();
    return ends.empty() ? -1 : ends.back();
  }

 private:
  testing::UsbmuxdStandIn daemon_;
  std::shared_ptr<UsbMux> mux_ = system_usbmux();
};

class RecordingSide final : public Side {
 public:
  UsbMux& mux() override { return mux_; }
  void attach(const testing::StandInDevice& device) override {
    AttachedDevice attached;
    attached.connection_type = device.connectionType == "USB" ? ConnectionType{} : ConnectionType{false, "Network"};
    attached.device_id = device.id;
    attached.location_id = device.locationId;
    attached.product_type = ProductType{ProductType::Kind::IPad, device.productId};
    attached.identifier = device.serial;
    mux_.attach(attached);
  }
  void detach(std::uint32_t id) override { mux_.detach(id); }
  void pair(std::uint32_t id) override { mux_.pair(id); }
  void refuseConnects(std::uint32_t id, int count) override { mux_.refuse_connects(id, count); }
  int lastDeviceEnd() override {
    const auto ends = mux_.device_ends();
    return ends.empty() ? -1 : ends.back();
  }

 private:
  RecordingUsbMux mux_;
};

using Implementation = platform::contract::Implementation<std::unique_ptr<Side>>;

// What the listener reads within `polls` waits of kListenPoll, as debug texts.
std::vector<std::string> read(DeviceListener& listener, std::size_t count, int polls = 30) {
  std::vector<std::string> texts;
  for (int i = 0; i < polls && texts.size() < count; ++i) {
    if (auto notification = listener.next_notification()) texts.push_back(notification->debug());
  }
  return texts;
}

const testing::StandInDevice kTablet{7, "USB", 0x14200000, 0x12ab, "00008103-CONTRACT"};
const std::string kTabletAttached =
    "Attached(AttachedDevice { connection_type: Usb, device_id: 7, location_id: 0, product_type: Unknown(4779), "
    "identifier: \"00008103-CONTRACT\" })";

class UsbMuxContract : public ::testing::TestWithParam<Implementation> {
 protected:
  void SetUp() override {
    auto side = GetParam().make();
    if (auto* system = dynamic_cast<SystemSide*>(side.get()); system && !system->ready())
      GTEST_SKIP() << "the stand-in daemon's socket could not be made";
    side_ = std::move(side);
  }
  std::unique_ptr<Side> side_;
};

// The library's device record has no location, nor the kind of device: only the product code.
TEST_P(UsbMuxContract, AListenerReadsAnAttachPairingAndDetachWithWhatTheMultiplexerConveys) {
  auto listener = side_->mux().listen();
  ASSERT_TRUE(listener) << listener.error().message;
  side_->attach(kTablet);
  // The system's subscription is made in the background; a device attached before it is told then.
  ASSERT_EQ(read(**listener, 1), std::vector<std::string>{kTabletAttached});
  side_->pair(7);
  side_->detach(7);
  EXPECT_EQ(read(**listener, 2), (std::vector<std::string>{"Paired(7)", "Detached(7)"}));
  EXPECT_TRUE(read(**listener, 1, 3).empty());
}

TEST_P(UsbMuxContract, APairingOrDetachOfADeviceNeverAttachedIsNotRead) {
  auto listener = side_->mux().listen();
  ASSERT_TRUE(listener) << listener.error().message;
  side_->attach(kTablet);
  ASSERT_EQ(read(**listener, 1), std::vector<std::string>{kTabletAttached});  // the subscription is live
  side_->pair(99);
  side_->detach(98);
  side_->pair(7);
  EXPECT_EQ(read(**listener, 1), std::vector<std::string>{"Paired(7)"});
  EXPECT_TRUE(read(**listener, 1, 3).empty());
}

TEST_P(UsbMuxContract, AListenerOpenedLaterIsToldOfTheDevicesAttached) {
  auto first = side_->mux().listen();
  ASSERT_TRUE(first) << first.error().message;
  side_->attach(kTablet);
  ASSERT_EQ(read(**first, 1), std::vector<std::string>{kTabletAttached});
  auto second = side_->mux().listen();
  ASSERT_TRUE(second) << second.error().message;
  EXPECT_EQ(read(**second, 1), std::vector<std::string>{kTabletAttached});
  side_->detach(7);
  EXPECT_EQ(read(**first, 1), std::vector<std::string>{"Detached(7)"});
  EXPECT_EQ(read(**second, 1), std::vector<std::string>{"Detached(7)"});
}

TEST_P(UsbMuxContract, AConnectGivesAStreamToTheDevicesPortOrFailsWithTheMultiplexersReason) {
  side_->attach(kTablet);
  auto stream = side_->mux().connect(7, 49152);
  ASSERT_TRUE(stream) << stream.error().message;
  const int device = side_->lastDeviceEnd();
  ASSERT_GE(device, 0);
  ASSERT_EQ(::write(*stream, "ping", 4), 4);
  char got[4] = {};
  ASSERT_EQ(::read(device, got, 4), 4);
  EXPECT_EQ(std::string(got, 4), "ping");
  ASSERT_EQ(::write(device, "pong", 4), 4);
  ASSERT_EQ(::read(*stream, got, 4), 4);
  EXPECT_EQ(std::string(got, 4), "pong");
  ::close(*stream);

  const auto absent = side_->mux().connect(42, 49152);
  ASSERT_FALSE(absent);
  EXPECT_EQ(absent.error().message, "usbmuxd connect failed: No such device");
  side_->refuseConnects(7, 1);
  const auto refused = side_->mux().connect(7, 49152);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "usbmuxd connect failed: Connection refused");
  auto again = side_->mux().connect(7, 49152);
  ASSERT_TRUE(again) << again.error().message;
  ::close(*again);
}

INSTANTIATE_TEST_SUITE_P(SystemAndRecording, UsbMuxContract,
                         ::testing::Values(Implementation{"System", [] { return std::make_unique<SystemSide>(); }},
                                           Implementation{"Recording",
                                                          [] { return std::make_unique<RecordingSide>(); }}),
                         [](const ::testing::TestParamInfo<Implementation>& param_info) { return param_info.param.name; });

}  // namespace
}  // namespace platform::usbmux::contract
