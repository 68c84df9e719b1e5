// vexa_testing: stand-ins for the dongle driver's surroundings in tests and simulations. This file:
// a USB-C unit behind platform/iokit/hid's fake library, answering each report from the unit's
// byte layouts (identity report, EDID pages, factory slots, a whole flash) and re-enumerating
// after a reset or a display command, optionally failing a set number of opens first. Every
// report lands in the fake library's log. Used from one thread at a time.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/iokit/hid/fake.h"
#include "vexa/device/usbc.h"
#include "vexa/testing/virtual_clock.h"

namespace vexa::testing {

namespace hid = platform::iokit::hid;

class FakeUsbcUnit final : public hid::Responder, public std::enable_shared_from_this<FakeUsbcUnit> {
 public:
  // The identity report's fields.
  struct Identity {
    std::uint8_t running_image = 1;  // report byte 4: 0 boot loader, 1 image 1, 2 image 2
    std::uint32_t silicon_id = 0x2E100069;
    std::array<std::uint8_t, 4> bootloader{0x64, 0x00, 0x00, 0x10};  // 1.0.0 (100)
    std::array<std::uint8_t, 4> image1{0xCD, 0x0B, 0x02, 0x14};      // 1.4.2 (3021)
    std::array<std::uint8_t, 4> image2{0xB8, 0x0B, 0x01, 0x14};      // 1.4.1 (3000)
    std::uint64_t unique_id = 0x5E1F00C0FFEE0042;
  };

  explicit FakeUsbcUnit(hid::DeviceInfo hid_info);

  const hid::DeviceInfo& hid_info() const { return hid_info_; }

  Identity identity;
  std::array<std::uint8_t, 256> edid{};                      // both pages as last written
  std::map<std::uint8_t, std::array<std::uint8_t, 64>> slots;  // stored areas by slot number
  std::vector<std::uint8_t> flash = std::vector<std::uint8_t>(device::usbc::flash::kTotalSize, 0);
  std::size_t slot_answer_length = 68;  // the byte count a 0xE9 answer reports

  // Opens that fail after each reset or display command before the unit answers again.
  int failed_opens_after_reenumeration = 0;
  // Called with the control byte of each display command.
  std::function<void(std::uint8_t control)> on_display;
  // Called for each software reset.
  std::function<void()> on_reset;
  // When it answers true for a report (as the driver hands it), that report fails.
  std::function<bool(const std::vector<std::uint8_t>& report)> fails;
  // Raw answer bytes for a feature report id (0xE0, 0xE7, 0xE9), taking the place of the layout;
  // the reported count is their length, at most the buffer's.
  std::function<std::optional<std::vector<std::uint8_t>>(std::uint8_t report_id)> raw_answer;

  // The 64-byte identity report.
  std::vector<std::uint8_t> info_report() const;
  // For the fake library's opener: this unit, or a failure while it is re-enumerating.
  std::expected<std::shared_ptr<hid::Responder>, hid::HidError> accept_open();

  std::expected<std::size_t, hid::HidError> write(std::span<const std::uint8_t> report) override;
  std::expected<std::size_t, hid::HidError> send_feature_report(std::span<const std::uint8_t> report) override;
  std::expected<std::size_t, hid::HidError> get_feature_report(std::span<std::uint8_t> buffer) override;

 private:
  bool failing(std::span<const std::uint8_t> report) const;

  hid::DeviceInfo hid_info_;
  int pending_failed_opens_ = 0;
  std::uint8_t edid_page_ = 0;
  std::uint8_t slot_ = 0;
};

// A HID interface description of vendor 0x304C at `path`.
hid::DeviceInfo usbc_hid_info(std::string path, std::int32_t interface_number = 0);

// Units behind one fake HID library, with a virtual clock: the environment a driver call takes.
struct SimulatedUsbc {
  std::vector<std::shared_ptr<FakeUsbcUnit>> units;
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();
  std::shared_ptr<hid::ReportLog> log;
  device::usbc::UsbcEnvironment environment;
  hid::FakeApi* api = nullptr;  // owned by environment.hid

  // Devices in `extra` are enumerated after the units, with no unit behind them.
  static SimulatedUsbc make(std::vector<std::shared_ptr<FakeUsbcUnit>> units, std::vector<hid::DeviceInfo> extra = {});
  // One unit at "/dev/hidraw-sim0".
  static SimulatedUsbc one_unit();
};

}  // namespace vexa::testing
