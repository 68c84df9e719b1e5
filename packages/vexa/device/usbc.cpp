/*
 * Talks to the USB-C unit over HID: finds units by vendor id, opens them and exchanges commands,
 * flash rows, EDID pages and factory slot records. open() consumes a closed unit and yields an
 * open one, or hands the closed one back inside the failure; close() reverses this. Finding and
 * opening go through the HidContext in the environment, while an open unit uses the device handle
 * it owns. set_display and sw_reset consume the unit and end in close_and_reacquire, so callers
 * must go on with the returned one. Device info is read at open, and the later version and flash
 * row choices rely on it.
 */
#include "vexa/device/usbc.h"

#include <fmt/core.h>
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <cstdio>

#include "sorvik_utils/fs/read_file.h"
#include "sorvik_utils/log.h"
#include "vexa/device/factory_slot.h"
#include "vexa/little_endian.h"

namespace vexa::device::usbc {

namespace log = sorvik_utils::log;

namespace {
constexpr std::string_view kTarget = "vexa::device::usbc";

// Report ids, sent as the first byte of a buffer. The command and flash row reports go out through
// write(); the others travel as feature reports, so an id must stay paired with the call that uses
// it.
constexpr std::uint8_t kCommandReport = 0xE1;
constexpr std::uint8_t kFlashRowReport = 0xE2;
constexpr std::uint8_t kInfoReport = 0xE0;
constexpr std::uint8_t kEdidWriteReport = 0xE5;
constexpr std::uint8_t kEdidReadReport = 0xE7;
constexpr std::uint8_t kSlotWriteReport = 0xE8;
constexpr std::uint8_t kSlotReadReport = 0xE9;
constexpr std::size_t kCommandLength = 8;
constexpr std::size_t kInfoLength = 64;
constexpr std::size_t kPageLength = 128;
// Four header bytes and one page: 4 + 128 = 132. Payload therefore starts at byte 4, both in what
// paged_report builds and in what get_edid reads back.
constexpr std::size_t kPageReportLength = 4 + kPageLength;
constexpr std::size_t kSlotReportLength = 68;
// With one wait before the first attempt and one between attempts, a unit that stays away costs 30
// s of sleep, plus the time the opens take, before close_and_reacquire gives up.
constexpr int kReopenAttempts = 30;
constexpr std::chrono::seconds kReopenWait{1};

// Splits a row or page number into its two little-endian bytes: row 1022 is 0x03FE, so low gives
// 0xFE and high gives 0x03. Bits above the 16th are dropped.
std::uint8_t low(std::size_t value) { return static_cast<std::uint8_t>(value & 0xFF); }
std::uint8_t high(std::size_t value) { return static_cast<std::uint8_t>((value >> 8) & 0xFF); }

// A report that starts with its id and a marker byte, then `page` (16-bit LE) and the payload.
std::vector<std::uint8_t> paged_report(std::uint8_t id, std::uint8_t marker, std::size_t page,
                                       std::span<const std::uint8_t> payload) {
  // The report has its full 132 bytes whatever the payload. A shorter payload leaves zeros at the
  // end, and a longer one is cut at 128 bytes without an error, so callers must check sizes
  // themselves.
  std::vector<std::uint8_t> report(kPageReportLength, 0);
  report[0] = id;
  report[1] = marker;
  report[2] = low(page);
  report[3] = high(page);
  std::copy_n(payload.begin(), std::min(payload.size(), kPageLength), report.begin() + 4);
  return report;
}

// Shared gate for reading and writing slots: any other slot is refused with ValueOutOfRange before
// anything is sent to the unit.
bool is_factory_slot(DataSlot slot) { return slot == DataSlot::FactoryTestStatus || slot == DataSlot::Unused2; }
}  // namespace

std::shared_ptr<HidContext> HidContext::process() {
  // A function-local static is initialised once even when several threads arrive together, so
  // callers in the process share one context. The library opener is passed in as a callable rather
  // than called here.
  static const auto context = std::make_shared<HidContext>([] { return hid::open_hidapi(); });
  return context;
}

UsbcEnvironment UsbcEnvironment::process() { return {HidContext::process(), Clock::system()}; }

// Lists units without opening them. An unavailable library and a failed enumeration both give an
// empty list, told apart from "no units attached" only by the warning in the log.
std::vector<VexaDeviceUSBCClosed> available_devices(const UsbcEnvironment& environment) {
  log::trace(kTarget, "Checking available USBC devices");
  auto listed = environment.hid->with_api([](hid::Api& api) {
    log::trace(kTarget, "acquired hidapi, querying");
    return api.refresh_devices();
  });
  // Two results are nested here: the outer one says whether the HID library could be reached, the
  // inner one whether the enumeration worked. The outer must be checked first, because the inner
  // exists only if it succeeded.
  if (!listed) {
    log::warn(kTarget, "HID library unavailable: {}", listed.error().to_string());
    return {};
  }
  if (!*listed) {
    log::warn(kTarget, "HID enumeration failed: {}", listed->error().to_string());
    return {};
  }
  std::vector<VexaDeviceUSBCClosed> units;
  for (auto& info : **listed) {
    // The vendor id is the sole filter; the product id plays no part. The entry is moved into the
    // unit below, so it must not be read after that.
    if (info.vendor_id != kVendorId) continue;
    units.emplace_back(std::move(info), default_progress_callback(), environment);
  }
  return units;
}

std::vector<VexaDeviceUSBCClosed> available_devices() { return available_devices(UsbcEnvironment::process()); }

// Decodes the info report by fixed offsets, counted from the report id at byte 0. The last field
// ends at 44 + 8 = 52, so a shorter report fails with unexpected_eof at the first field it cannot
// hold, and no partly filled info is returned.
std::expected<DeviceInfo, DeviceError> device_info_from_usbc(DeviceInfoUsbc report) {
  log::trace(kTarget, "Attempting to form DeviceInfo from bytes");
  log::trace(kTarget, "Raw bytes: [{}]", fmt::join(report, ", "));
  const std::span<const std::uint8_t> bytes(report);
  auto field = [&](std::size_t at, std::size_t width) -> std::expected<std::span<const std::uint8_t>, DeviceError> {
    if (bytes.size() < at + width) return std::unexpected(DeviceError::unexpected_eof());
    return bytes.subspan(at, width);
  };
  DeviceInfo info;
  info.unit_type = VexaUnitType::Usbc;

  auto image = field(4, 1);
  if (!image) return std::unexpected(image.error());
  // An unknown image value is not an error here: 3, for example, becomes Invalid and decoding goes
  // on. It shows up later, when firmware_version and flash::row_plan refuse anything but Image1
  // and Image2.
  const std::uint8_t image_byte = (*image)[0];
  log::trace(kTarget, "active_image_byte: {}", image_byte);
  info.active_image = image_byte == 0   ? ActiveFirmwareImage::Bootloader
                      : image_byte == 1 ? ActiveFirmwareImage::Image1
                      : image_byte == 2 ? ActiveFirmwareImage::Image2
                                        : ActiveFirmwareImage::Invalid;
  log::trace(kTarget, "active_image: {}", info::to_string(info.active_image));

  auto silicon = field(8, 4);
  if (!silicon) return std::unexpected(silicon.error());
  info.silicon_id = read_le32(*silicon);
  log::trace(kTarget, "silicon_id: 0x{:08x}", info.silicon_id);

  // Pairs an offset with the member to fill. The pointers lead into the local info, so the table
  // must not outlive it.
  struct VersionField {
    std::size_t at;
    FirmwareVersion* into;
    const char* name;
  };
  const std::array<VersionField, 3> versions{{{12, &info.bootloader_version, "bootloader_version"},
                                              {20, &info.fw_version[0], "fw_version[0]"},
                                              {28, &info.fw_version[1], "fw_version[1]"}}};
  for (const auto& v : versions) {
    auto version_bytes = field(v.at, 4);
    if (!version_bytes) return std::unexpected(version_bytes.error());
    auto version = FirmwareVersion::from_bytes_usbc(*version_bytes);
    if (!version) return std::unexpected(version.error());
    *v.into = *version;
    log::trace(kTarget, "{}: {}", v.name, v.into->to_string());
  }

  auto id = field(44, 8);
  if (!id) return std::unexpected(id.error());
  info.vexa_id = read_le(*id, 0, 8);
  return info;
}

// Opens the path and reads the info report in one go under the HID context, so an open unit has
// decoded info from the start. On failure the closed unit travels back with the error, which is
// what lets close_and_reacquire try again.
std::expected<VexaDeviceUSBC, OpenFailure<VexaDeviceUSBCClosed>> VexaDeviceUSBCClosed::open() && {
  log::trace(kTarget, "opening device");
  struct Opened {
    std::unique_ptr<hid::Device> device;
    DeviceInfo info;
  };
  auto opened = environment_.hid->with_api([&](hid::Api& api) -> std::expected<Opened, DeviceError> {
    auto device = api.open_path(hid_info_.path);
    if (!device) return std::unexpected(DeviceError::hid(device.error()));
    log::trace(kTarget, "fetch_device_info");
    DeviceInfoUsbc report(kInfoLength, 0);
    // hidapi takes the wanted report id from byte 0 of the buffer, so it has to be set before the
    // call.
    report[0] = kInfoReport;
    if (auto got = (*device)->get_feature_report(report); !got) return std::unexpected(DeviceError::hid(got.error()));
    auto info = device_info_from_usbc(std::move(report));
    if (!info) {
      log::error(kTarget, "Error converting device info: {}", info.error().to_string());
      return std::unexpected(DeviceError::usbc_error(VexaDeviceUsbcError::Kind::FailedToReadDeviceInfo));
    }
    return Opened{std::move(*device), *info};
  });
  // The outer failure means the library itself was not available and is reported as InitError. The
  // inner one, checked next, carries the error from opening or reading this particular unit.
  if (!opened) {
    log::error(kTarget, "HID library unavailable: {}", opened.error().to_string());
    return std::unexpected(OpenFailure<VexaDeviceUSBCClosed>{std::move(*this), DeviceError::of(DeviceError::Kind::InitError)});
  }
  if (!*opened) return std::unexpected(OpenFailure<VexaDeviceUSBCClosed>{std::move(*this), opened->error()});
  return VexaDeviceUSBC(std::move(*this), std::move((*opened)->device), (*opened)->info);
}

// Puts the command report id before the bytes and pads with zeros to the fixed 8 bytes. At most 7
// bytes fit; anything longer is cut silently. The two bytes {0x01, 'R'} go out as E1 01 52 and
// five zeros.
std::expected<void, hid::HidError> VexaDeviceUSBC::command(std::span<const std::uint8_t> bytes) const {
  std::array<std::uint8_t, kCommandLength> report{};
  report[0] = kCommandReport;
  std::copy_n(bytes.begin(), std::min(bytes.size(), kCommandLength - 1), report.begin() + 1);
  auto written = device_->write(report);
  if (!written) return std::unexpected(written.error());
  return {};
}

VexaDeviceUSBCClosed VexaDeviceUSBC::close() && {
  // The handle is released before the closed unit is handed on, so a following open() does not
  // compete with a handle still held here.
  device_.reset();
  return std::move(closed_);
}

// Closes the unit and polls until it can be opened again, as needed after a command that makes it
// drop off the bus. The result is a new handle with freshly read info. When the attempts run out
// the unit is not handed back, only a CommunicationError.
std::expected<VexaDeviceUSBC, DeviceError> VexaDeviceUSBC::close_and_reacquire() && {
  auto closed = std::move(*this).close();
  // Copied rather than referenced, because closed is moved from and assigned again in the loop
  // below.
  const auto clock = closed.environment().clock;
  clock->sleep(kReopenWait);
  for (int attempt = 0;; ++attempt) {
    auto opened = std::move(closed).open();
    if (opened) return std::move(*opened);
    const DeviceError error = opened.error().error;
    log::warn(kTarget, "Try {}: Timeout waiting for device reset: {}", attempt, error.debug());
    // Attempts count from 0, so the one numbered 29 is the thirtieth and last. Testing before the
    // sleep avoids a useless wait after the final failure.
    if (attempt + 1 == kReopenAttempts) {
      log::error(kTarget, "Retry threshold exceeded during reopening of Vexa USB-C, last error: {}", error.to_string());
      return std::unexpected(DeviceError::of(DeviceError::Kind::CommunicationError));
    }
    // open() consumed the closed unit, so it must be taken back out of the failure before the next
    // attempt.
    closed = std::move(opened.error().device);
    clock->sleep(kReopenWait);
  }
}

std::expected<VexaDeviceUSBC, DeviceError> VexaDeviceUSBC::set_display(DisplayCtrl ctrl) && {
  // Any control other than Disable and Enable is sent as 'R'.
  const std::uint8_t control = ctrl == DisplayCtrl::Disable ? 'B' : ctrl == DisplayCtrl::Enable ? 'A' : 'R';
  const std::array<std::uint8_t, 2> bytes{0x07, control};
  // A failed send is only logged, and the unit is closed and reopened either way. The returned
  // result therefore tells whether reopening worked, not whether the display changed.
  if (auto sent = command(bytes); !sent) {
    log::error(kTarget, "Error setting display: {}", sent.error().debug());
  } else {
    log::info(kTarget, "Successfully set display");
  }
  return std::move(*this).close_and_reacquire();
}

std::expected<VexaDeviceUSBC, DeviceError> VexaDeviceUSBC::sw_reset() && {
  log::info(kTarget, "Resetting device");
  const std::array<std::uint8_t, 2> bytes{0x01, 'R'};
  // Unlike set_display, a failed send ends here, before the handle is closed and without the wait
  // for a reset.
  if (auto sent = command(bytes); !sent) return std::unexpected(DeviceError::hid(sent.error()));
  return std::move(*this).close_and_reacquire();
}

// Sends the command and returns, without closing or reopening. The handle and the info read at
// open stay as they were, so reacquiring the unit is up to the caller.
std::expected<void, DeviceError> VexaDeviceUSBC::reboot_alt_img() const {
  log::info(kTarget, "Rebooting into alternate firmware image");
  const std::array<std::uint8_t, 2> bytes{0x01, 'A'};
  if (auto sent = command(bytes); !sent) return std::unexpected(DeviceError::hid(sent.error()));
  return {};
}

std::expected<void, DeviceError> VexaDeviceUSBC::set_led_mode(LedMode mode) const {
  // The zeros after the command byte are what a mode other than On or Flash sends.
  std::array<std::uint8_t, 5> bytes{0x08, 0x00, 0x00, 0x00, 0x00};
  if (mode == LedMode::On) bytes = {0x08, 0x01, 0xFF, 0x00, 0x01};
  if (mode == LedMode::Flash) bytes = {0x08, 0x01, 0x14, 0x00, 0x0A};
  if (auto sent = command(bytes); !sent) return std::unexpected(DeviceError::hid(sent.error()));
  return {};
}

std::expected<std::string, DeviceError> VexaDeviceUSBC::display_info() const {
  log::trace(kTarget, "display_info");
  return info_.to_string();
}

std::expected<FirmwareVersion, DeviceError> VexaDeviceUSBC::firmware_version() const {
  log::trace(kTarget, "firmware_version");
  // Answers from the info read at open, with no traffic to the unit. Bootloader and Invalid have
  // no version slot and end in the error below.
  if (info_.active_image == ActiveFirmwareImage::Image1) return info_.fw_version[0];
  if (info_.active_image == ActiveFirmwareImage::Image2) return info_.fw_version[1];
  return std::unexpected(DeviceError::of(DeviceError::Kind::CommunicationError));
}

// Writes one row as a sequence whose order matters: enter flash mode, select the row, send the
// data, leave flash mode. The row number goes out twice, in the select command and in the data
// report. The returned result is that of the data report; failures of the other three are logged.
std::expected<void, DeviceError> VexaDeviceUSBC::write_flash(std::uint16_t row, std::span<const std::uint8_t> bytes) const {
  const std::array<std::uint8_t, 2> enter{0x02, 'P'};
  if (auto sent = command(enter); !sent) log::error(kTarget, "Error setting flash mode: {}", sent.error().debug());
  const std::array<std::uint8_t, 3> select{0x03, low(row), high(row)};
  if (auto sent = command(select); !sent) log::error(kTarget, "Error setting flash row: {}", sent.error().debug());
  const auto report = paged_report(kFlashRowReport, 'F', row, bytes);
  if (auto sent = device_->write(report); !sent) return std::unexpected(DeviceError::hid(sent.error()));
  const std::array<std::uint8_t, 2> leave{0x02, 0x00};
  if (auto sent = command(leave); !sent) log::error(kTarget, "Error setting flash mode: {}", sent.error().debug());
  return {};
}

// Writes the rows chosen for the running image, then that plan's meta row. All checks on the plan
// and the file come before the first write, so a refused file leaves the flash untouched. No
// reboot command is sent at the end.
std::expected<void, DeviceError> VexaDeviceUSBC::firmware_update(const std::filesystem::path& path) const {
  log::trace(kTarget, "firmware_update");
  // The plan depends on the image that was running at open. With Bootloader or Invalid there is no
  // plan, and the update stops before the file is read.
  const auto plan = flash::row_plan(info_.active_image);
  if (!plan) return std::unexpected(DeviceError::of(DeviceError::Kind::FirmwareUpdateError));

  const std::size_t total = flash::get_total_size();
  auto read = sorvik_utils::fs::read_file(path);
  if (!read) return std::unexpected(DeviceError::packet(sorvik_utils::io::IoError::from_errno(read.error().value())));
  // Rows are taken at their flash addresses, so only a copy of the whole flash lines up.
  if (read->size() != total) {
    log::error(kTarget, "Firmware file {} holds {} bytes, not the {} bytes of the whole flash", path.string(),
               read->size(), total);
    return std::unexpected(DeviceError::of(DeviceError::Kind::FirmwareUpdateError));
  }
  const std::span<const std::uint8_t> image(reinterpret_cast<const std::uint8_t*>(read->data()), read->size());

  log::trace(kTarget, "fw vector length: {}", read->size());
  log::trace(kTarget, "fw vector capacity: {}", read->capacity());
  log::trace(kTarget, "write_fw");
  log::trace(kTarget, "fw length: {}", image.size());
  log::trace(kTarget, "fw capacity: {}", read->capacity());
  log::trace(kTarget, "row_size: {}", flash::kRowSize);
  log::trace(kTarget, "starting row: {} => byte: {}", plan->start, plan->start * flash::kRowSize);
  log::trace(kTarget, "ending row: {} => byte: {}", plan->end, plan->end * flash::kRowSize);
  log::trace(kTarget, "meta row: {} => byte: {}", plan->meta, plan->meta * flash::kRowSize);
  log::info(kTarget, "Starting firmware update");
  // The end row is exclusive: while Image1 runs, 1017 - 512 = 505 rows are written, the last being
  // 1016.
  const std::size_t rows = plan->end - plan->start;
  log::debug(kTarget, "Number of rows to write: {}", rows);

  const auto& clock = closed_.environment().clock;
  const auto& progress = *closed_.progress_callback();
  const auto started = clock->now();
  // Rows are cut at their absolute place in the file, not relative to the start row. subspan does
  // not check its bounds, so every row in a plan, meta included, must lie within the total size
  // checked above.
  auto row_bytes = [&](std::size_t row) { return image.subspan(row * flash::kRowSize, flash::kRowSize); };
  for (std::size_t i = 0; i < rows; ++i) {
    const auto row = static_cast<std::uint16_t>(plan->start + i);
    if (auto written = write_flash(row, row_bytes(row)); !written) return written;
    // Reported after the row is written but counted from 0, so with 505 rows the loop runs from 0
    // to about 99.8 percent. The full 100 is kept for after the meta row.
    progress(static_cast<float>(i) / static_cast<float>(rows) * 100.0f);
  }
  log::trace(kTarget, "meta data row: [{}]", fmt::join(row_bytes(plan->meta), ", "));
  // The meta row goes last, after every image row was written without an error. An update that
  // stops earlier leaves the old meta row in place.
  if (auto written = write_flash(plan->meta, row_bytes(plan->meta)); !written) return written;
  progress(100.0f);
  const auto took = std::chrono::duration_cast<std::chrono::seconds>(clock->now() - started);
  log::info(kTarget, "Firmware update took {} seconds", took.count());
  return {};
}

std::expected<void, DeviceError> VexaDeviceUSBC::set_edid_from_bytes(std::span<const std::uint8_t> edid) const {
  // A page is only ever sent whole: the unit would take a short one as a whole block.
  if (edid.size() < kPageLength || (edid.size() > kPageLength && edid.size() < 2 * kPageLength)) {
    log::error(kTarget, "EDID of {} bytes is neither one block nor at least two", edid.size());
    return std::unexpected(DeviceError::usbc_error(VexaDeviceUsbcError::Kind::InvalidEDID));
  }
  // 128 bytes go out as one page and 256 as two. Of 384 bytes only the first 256 are sent, while
  // 127 or 200 bytes have been refused above. If the second page fails, the first has already been
  // sent.
  const std::size_t pages = edid.size() > kPageLength ? 2 : 1;
  for (std::size_t page = 0; page < pages; ++page) {
    const auto report = paged_report(kEdidWriteReport, 'E', page, edid.subspan(page * kPageLength, kPageLength));
    log::trace(kTarget, "Writing page {}", page);
    if (!device_->send_feature_report(report)) return std::unexpected(DeviceError::of(DeviceError::Kind::CommunicationError));
  }
  return {};
}

std::expected<void, DeviceError> VexaDeviceUSBC::set_edid(tessa_edid::Edid edid) const {
  return set_edid_from_bytes(edid.generate_bytes());
}

// Builds a full EDID from the mode and the ids and sends it through set_edid. The screen is used
// as given: a caller that wants the unit's limits respected runs apply_device_limits_to_config
// first.
std::expected<void, DeviceError> VexaDeviceUSBC::set_simple_screen(SimpleScreen screen, std::uint32_t serial_number,
                                                                   std::uint32_t product_code, bool log_edid) const {
  auto edid = generate_default_vexa_edid(product_code, serial_number, "Vexa USBC", screen.horz_res, screen.vert_res,
                                         screen.refresh_rate, screen.horz_size_mm, screen.vert_size_mm);
  if (log_edid) log::info(kTarget, "{}", edid.to_string());
  return set_edid(std::move(edid));
}

// Reads the EDID as two pages, each with a select command followed by a feature report, and joins
// them into 256 bytes for parsing. A failed read ends the whole call, so half an EDID is never
// parsed.
std::expected<tessa_edid::Edid, DeviceError> VexaDeviceUSBC::get_edid() const {
  std::vector<std::uint8_t> bytes;
  bytes.reserve(2 * kPageLength);
  for (std::uint8_t page = 0; page < 2; ++page) {
    const std::array<std::uint8_t, 2> select{0x09, page};
    if (auto sent = command(select); !sent) log::error(kTarget, "Error setting edid page: {}", sent.error().to_string());
    log::trace(kTarget, "Page {} set", page);
    std::vector<std::uint8_t> answer(kPageReportLength, 0);
    answer[0] = kEdidReadReport;
    answer[1] = 'e';
    if (auto got = device_->get_feature_report(answer); !got) {
      log::error(kTarget, "Error reading edid page {}: {}", page, got.error().to_string());
      return std::unexpected(DeviceError::of(DeviceError::Kind::CommunicationError));
    }
    log::trace(kTarget, "EDID: [{:02x}]", fmt::join(answer, ", "));
    // Drops the 4 header bytes, leaving the 128 page bytes.
    bytes.insert(bytes.end(), answer.begin() + 4, answer.end());
  }
  auto edid = tessa_edid::Edid::from_bytes(std::move(bytes));
  if (!edid) return std::unexpected(DeviceError::of(DeviceError::Kind::InvalidEDID));
  return std::move(*edid);
}

std::expected<std::vector<std::uint8_t>, DeviceError> VexaDeviceUSBC::factory_slot(DataSlot slot) const {
  if (!is_factory_slot(slot)) return std::unexpected(DeviceError::usbc_error(VexaDeviceUsbcError::Kind::ValueOutOfRange));
  const auto number = static_cast<std::uint8_t>(slot);
  // Reading takes two steps: this command picks the slot, and the feature report below then
  // fetches it. The read request itself carries no slot number, so another slot command must not
  // come between them.
  const std::array<std::uint8_t, 2> select{0x0A, number};
  if (auto sent = command(select); !sent) return std::unexpected(DeviceError::hid(sent.error()));
  log::trace(kTarget, "Factory read slot {} ({}) set", debug(slot), number);
  std::vector<std::uint8_t> answer(kSlotReportLength, 0);
  answer[0] = kSlotReadReport;
  answer[1] = 'd';
  auto got = device_->get_feature_report(answer);
  if (!got) return std::unexpected(DeviceError::hid(got.error()));
  // Every reported byte from 4 on: hidraw counts exactly, so the last reported byte holds the
  // closing mark of the longest record the writer stores (61 bytes reach byte 67 of 68).
  const std::size_t count = std::min(*got, answer.size());
  // Four bytes are header, so five is the least that holds any data. The check also keeps count -
  // 4 from wrapping below zero; a full answer gives 68 - 4 = 64 bytes.
  if (count < 5) {
    log::error(kTarget, "Factory slot answer of {} bytes holds no data", count);
    return std::unexpected(DeviceError::of(DeviceError::Kind::DataNotFound));
  }
  const auto stored = std::span<const std::uint8_t>(answer).subspan(4, count - 4);
  auto content = factory_slot::factory_slot_vec(stored, false);
  if (!content) {
    log::error(kTarget, "Error processing factory slot data: {}", content.error().debug());
    return std::unexpected(DeviceError::of(DeviceError::Kind::DataNotFound));
  }
  return std::vector<std::uint8_t>(content->begin(), content->end());
}

std::expected<void, DeviceError> VexaDeviceUSBC::set_factory_slot(DataSlot slot, std::vector<std::uint8_t> content) const {
  if (!is_factory_slot(slot)) return std::unexpected(DeviceError::usbc_error(VexaDeviceUsbcError::Kind::ValueOutOfRange));
  // This limit is what keeps the framed record inside the report: std::copy below checks no
  // bounds, and only 68 - 4 = 64 bytes are free after the header. A larger kMaxContent would need
  // a longer report.
  if (content.size() > factory_slot::kMaxContent) {
    fmt::print("Data too large for factory slot: {} > {}\n", content.size(), factory_slot::kMaxContent);
    std::fflush(stdout);
    return std::unexpected(DeviceError::of(DeviceError::Kind::DataTooLarge));
  }
  std::vector<std::uint8_t> report(kSlotReportLength, 0);
  report[0] = kSlotWriteReport;
  report[1] = 'D';
  // Writing names the slot inside the report itself, so no select command is needed as it is for
  // reading. Byte 3 stays zero.
  report[2] = static_cast<std::uint8_t>(slot);
  const auto record = factory_slot::factory_slot_record(content);
  std::copy(record.begin(), record.end(), report.begin() + 4);
  if (auto sent = device_->send_feature_report(report); !sent) return std::unexpected(DeviceError::hid(sent.error()));
  return {};
}

// Adjusts the screen in place and returns true if anything changed. Sizes are made even before the
// limits are applied, so 5119x2879 at 60 becomes 5120x2880 and then drops to 30.
bool VexaDeviceUSBC::apply_device_limits_to_config(SimpleScreen& screen) const {
  const SimpleScreen before = screen;
  // Odd sizes round up to even; the largest odd size has no even size above it and rounds down.
  auto even = [](std::uint16_t& size) {
    if (size % 2 != 0) size = size == 0xFFFF ? 0xFFFE : static_cast<std::uint16_t>(size + 1);
  };
  even(screen.horz_res);
  even(screen.vert_res);
  // The larger size must be tested first, since it also meets the second condition. Both
  // dimensions have to reach the limit: 5120x2160 at 60 falls to the second branch and gets 45,
  // while 3840x1080 at 60 is left alone. Rates already at or below a limit are never raised.
  if (screen.horz_res >= 5120 && screen.vert_res >= 2880 && screen.refresh_rate > 30) {
    screen.refresh_rate = 30;
  } else if (screen.horz_res >= 3840 && screen.vert_res >= 2160 && screen.refresh_rate > 45) {
    screen.refresh_rate = 45;
  }
  return !(screen == before);
}

namespace flash {

std::size_t get_total_size() {
  log::trace(kTarget, "total size: {} bytes", kTotalSize);
  return kTotalSize;
}

// Each plan holds first row, end row (exclusive) and meta row. The two ranges, 512 to 1016 and 48
// to 509, do not overlap, and each meta row lies outside both. A state other than the two images
// gives no plan, which firmware_update turns into an error.
std::optional<RowPlan> row_plan(ActiveFirmwareImage running) {
  if (running == ActiveFirmwareImage::Image1) return RowPlan{512, 1017, 1022};
  if (running == ActiveFirmwareImage::Image2) return RowPlan{48, 510, 1023};
  return std::nullopt;
}

}  // namespace flash

}  // namespace vexa::device::usbc
