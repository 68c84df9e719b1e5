/*
 * Answers HID reports from a unit's in-memory identity, EDID, slots and flash, and places such
 * units behind a fake HID library. Output reports with id 0xE1 carry commands; two of them select
 * the EDID page and the slot that later feature reads return, so the selection must come before
 * the read. Reset and display commands arm a count of failing opens, which accept_open() works
 * off. make() connects device paths to units and hands the library to the driver's environment.
 */
#include "vexa/testing/fake_usbc_unit.h"

#include <algorithm>

namespace vexa::testing {

namespace {
// There is no bounds check: `bytes` must already reach at + width.
void put_le(std::vector<std::uint8_t>& bytes, std::size_t at, std::uint64_t value, std::size_t width) {
  for (std::size_t i = 0; i < width; ++i) bytes[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Copies what fits and returns that count: 128 bytes at offset 4 of a 64-byte buffer copy 60. An
// offset at or past the end copies nothing.
std::size_t copy_into(std::span<std::uint8_t> buffer, std::size_t at, std::span<const std::uint8_t> bytes) {
  if (at >= buffer.size()) return 0;
  const std::size_t count = std::min(bytes.size(), buffer.size() - at);
  std::copy_n(bytes.begin(), count, buffer.begin() + static_cast<std::ptrdiff_t>(at));
  return count;
}

hid::HidError fake_failure() { return hid::HidError{"fake unit: report failed"}; }
}  // namespace

FakeUsbcUnit::FakeUsbcUnit(hid::DeviceInfo hid_info) : hid_info_(std::move(hid_info)) {}

// The three 4-byte version fields start 8 bytes apart, at 12, 20 and 28, and the bytes between
// them stay zero. The unique id fills bytes 44-51.
std::vector<std::uint8_t> FakeUsbcUnit::info_report() const {
  std::vector<std::uint8_t> report(64, 0);
  report[0] = 0xE0;
  report[4] = identity.running_image;
  put_le(report, 8, identity.silicon_id, 4);
  std::copy(identity.bootloader.begin(), identity.bootloader.end(), report.begin() + 12);
  std::copy(identity.image1.begin(), identity.image1.end(), report.begin() + 20);
  std::copy(identity.image2.begin(), identity.image2.end(), report.begin() + 28);
  put_le(report, 44, identity.unique_id, 8);
  return report;
}

// With a count of 2, two opens fail and the third gets the unit itself, its state intact. The unit
// must be owned by a shared_ptr.
std::expected<std::shared_ptr<hid::Responder>, hid::HidError> FakeUsbcUnit::accept_open() {
  if (pending_failed_opens_ > 0) {
    --pending_failed_opens_;
    return std::unexpected(hid::HidError{"hid_open_path: No such device"});
  }
  return std::shared_ptr<hid::Responder>(shared_from_this());
}

// With no hook set nothing fails. The report calls ask this before changing any state, so a failed
// report leaves the unit as it was.
bool FakeUsbcUnit::failing(std::span<const std::uint8_t> report) const {
  return fails && fails(std::vector<std::uint8_t>(report.begin(), report.end()));
}

std::expected<std::size_t, hid::HidError> FakeUsbcUnit::write(std::span<const std::uint8_t> report) {
  if (failing(report)) return std::unexpected(fake_failure());
  if (report.size() >= 3 && report[0] == 0xE1) {
    switch (report[1]) {
      case 0x01:
        if (report[2] == 'R') {
          if (on_reset) on_reset();
          // The count is read after the hook has run, so the hook can still change how many opens
          // fail for this very reset. The display command below keeps the same order.
          pending_failed_opens_ = failed_opens_after_reenumeration;
        }
        break;
      case 0x07:
        if (on_display) on_display(report[2]);
        pending_failed_opens_ = failed_opens_after_reenumeration;
        break;
      case 0x09: edid_page_ = report[2]; break;
      case 0x0A: slot_ = report[2]; break;
      default: break;
    }
  } else if (report.size() >= 4 + 128 && report[0] == 0xE2) {
    // The row number is least significant byte first: 02 01 is row 258, at flash offset 33024. A
    // row that does not fit in the flash is dropped, yet the write still reports its full size.
    const std::size_t row = report[2] | (report[3] << 8);
    if ((row + 1) * 128 <= flash.size()) std::copy_n(report.begin() + 4, 128, flash.begin() + static_cast<std::ptrdiff_t>(row * 128));
  }
  return report.size();
}

std::expected<std::size_t, hid::HidError> FakeUsbcUnit::send_feature_report(std::span<const std::uint8_t> report) {
  if (failing(report)) return std::unexpected(fake_failure());
  if (report.size() >= 4 + 128 && report[0] == 0xE5) {
    const std::size_t page = report[2] | (report[3] << 8);
    // Only pages 0 and 1 exist; a report for another page changes nothing but still succeeds.
    if (page < 2) std::copy_n(report.begin() + 4, 128, edid.begin() + static_cast<std::ptrdiff_t>(page * 128));
  } else if (report.size() >= 4 && report[0] == 0xE8) {
    // Creates the slot on first use. Clearing it first keeps the tail of a longer earlier area
    // from surviving a shorter one, and content beyond 64 bytes is cut.
    auto& area = slots[report[2]];
    area.fill(0);
    std::copy_n(report.begin() + 4, std::min<std::size_t>(report.size() - 4, area.size()), area.begin());
  }
  return report.size();
}

std::expected<std::size_t, hid::HidError> FakeUsbcUnit::get_feature_report(std::span<std::uint8_t> buffer) {
  // The buffer is input and output: its first byte names the report and must be read before the
  // answer overwrites it.
  if (buffer.empty() || failing(buffer)) return std::unexpected(fake_failure());
  const std::uint8_t id = buffer[0];
  // A hook that returns nullopt falls through to the normal layout.
  if (raw_answer) {
    if (auto raw = raw_answer(id)) return copy_into(buffer, 0, *raw);
  }
  switch (id) {
    case 0xE0: return copy_into(buffer, 0, info_report());
    case 0xE7:
      // Data starts at byte 4, and the first four bytes stay as the caller sent them. A selected
      // page above 1 reads as page 0. The count is 4 + 128 = 132, or the buffer size if smaller.
      copy_into(buffer, 4, std::span<const std::uint8_t>(edid).subspan(edid_page_ < 2 ? edid_page_ * 128u : 0, 128));
      return std::min<std::size_t>(buffer.size(), 132);
    case 0xE9: {
      const auto found = slots.find(slot_);
      // A slot never stored reads as 64 zeros, not as an error.
      const std::array<std::uint8_t, 64> empty{};
      copy_into(buffer, 4, found != slots.end() ? found->second : empty);
      // The reported count is independent of the bytes copied, so a test can claim a short answer
      // by lowering it from 4 + 64 = 68.
      return std::min(slot_answer_length, buffer.size());
    }
    default: return std::unexpected(hid::HidError{"fake unit: unknown report"});
  }
}

hid::DeviceInfo usbc_hid_info(std::string path, std::int32_t interface_number) {
  hid::DeviceInfo info;
  info.path = std::move(path);
  info.vendor_id = device::usbc::kVendorId;
  info.product_id = 0x0100;
  info.serial_number = hid::SerialNumber::of_text("VX0001");
  info.release_number = 0x0100;
  info.manufacturer_string = "Tessaron";
  info.product_string = "Vexa USB-C";
  info.usage_page = 0xFF00;
  info.usage = 0x0001;
  info.interface_number = interface_number;
  return info;
}

SimulatedUsbc SimulatedUsbc::make(std::vector<std::shared_ptr<FakeUsbcUnit>> units, std::vector<hid::DeviceInfo> extra) {
  SimulatedUsbc sim;
  sim.units = std::move(units);
  auto api = std::make_unique<hid::FakeApi>();
  // Taken before ownership moves into the holder below; the pointer is good only while the library
  // lives.
  sim.api = api.get();
  sim.log = api->log;
  for (const auto& unit : sim.units) api->devices.push_back(unit->hid_info());
  api->devices.insert(api->devices.end(), extra.begin(), extra.end());
  // The opener copies the shared pointers, so the units live as long as the library. A path from
  // `extra` matches no unit and fails to open, unless a unit has the same path.
  api->opener = [units = sim.units](const std::string& path) -> std::expected<std::shared_ptr<hid::Responder>, hid::HidError> {
    for (const auto& unit : units) {
      if (unit->hid_info().path == path) return unit->accept_open();
    }
    return std::unexpected(hid::HidError{"hid_open_path: No such file or directory"});
  };
  // A lambda that captured the unique_ptr itself could not be copied; the shared holder keeps it
  // copyable. The first call moves the library out, and later calls find null and get an error.
  auto holder = std::make_shared<std::unique_ptr<hid::Api>>(std::move(api));
  sim.environment.hid = std::make_shared<device::usbc::HidContext>(
      [holder]() -> std::expected<std::unique_ptr<hid::Api>, hid::HidError> {
        if (!*holder) return std::unexpected(hid::HidError{"fake library already handed out"});
        return std::move(*holder);
      });
  sim.environment.clock = sim.clock;
  return sim;
}

SimulatedUsbc SimulatedUsbc::one_unit() {
  return make({std::make_shared<FakeUsbcUnit>(usbc_hid_info("/dev/hidraw-sim0"))});
}

}  // namespace vexa::testing
