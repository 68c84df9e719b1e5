/*
 * Drives the USB-C unit code against a simulated unit and checks, byte for byte, the HID reports
 * it sends, the errors it returns and the time it waits. The simulation supplies the HID library,
 * the clock and the report log through one environment. The fixture finds the unit there, opens it
 * and clears the log, so a test sees only the reports its own calls cause. Failures are injected
 * through the fake's fails hook, which can pick reports by their first byte, the report id. A hook
 * stays in force until it is replaced, so its place among the calls matters.
 */
#include <gtest/gtest.h>

#include <climits>
#include <filesystem>
#include <fstream>

#include "sorvik_utils/fs/temp_file.h"
#include "sorvik_utils/log.h"
#include "tessa_edid/blocks/display_id.h"
#include "vexa/device/usbc.h"
#include "vexa/testing/fake_usbc_unit.h"

namespace vexa::device::usbc {
namespace {

using Bytes = std::vector<std::uint8_t>;
using hid::Report;
using testing::FakeUsbcUnit;
using testing::SimulatedUsbc;
using Kind = Report::Kind;
namespace log = sorvik_utils::log;

constexpr const char* kPath = "/dev/hidraw-sim0";

// The payload starts at byte 1, behind the report id 0xE1, and the rest stays zero: {0x07, 0x41}
// becomes E1 07 41 00 00 00 00 00. At most seven payload bytes fit, since std::copy does not check
// the room left.
Bytes command(std::initializer_list<std::uint8_t> bytes) {
  Bytes report(8, 0);
  report[0] = 0xE1;
  std::copy(bytes.begin(), bytes.end(), report.begin() + 1);
  return report;
}

Report output(Bytes bytes) { return {Kind::Output, kPath, std::move(bytes)}; }
Report send_feature(Bytes bytes) { return {Kind::SendFeature, kPath, std::move(bytes)}; }
Report get_feature(Bytes bytes) { return {Kind::GetFeature, kPath, std::move(bytes)}; }

// Builds a feature request as the log records it: id, marker, then zeros up to the full length.
// The length must be at least 2, because both leading bytes are written unconditionally.
Bytes request(std::uint8_t id, std::uint8_t marker, std::size_t length) {
  Bytes bytes(length, 0);
  bytes[0] = id;
  bytes[1] = marker;
  return bytes;
}

Bytes info_request() { return request(0xE0, 0, 64); }

class UsbcUnit : public ::testing::Test {
 protected:
  // The simulation and an open unit share this fake, so a hook set here also affects a unit that
  // is already open.
  FakeUsbcUnit& fake() { return *sim.units.at(0); }

  // Whatever the unit should say about itself has to be set on the fake before this call, because
  // the identity is read while opening. Clearing the log last drops that 0xE0 read.
  VexaDeviceUSBC open_unit(ProgressCallback callback = default_progress_callback()) {
    auto found = available_devices(sim.environment);
    EXPECT_EQ(found.size(), 1u);
    VexaDeviceUSBCClosed closed(found.at(0).hid_info(), std::move(callback), sim.environment);
    auto opened = std::move(closed).open();
    if (!opened) ADD_FAILURE() << opened.error().error.to_string();
    sim.log->clear();
    return std::move(*opened);
  }

  std::vector<Report> reports() const { return sim.log->reports(); }

  SimulatedUsbc sim = SimulatedUsbc::one_unit();
};

TEST(UsbcDiscovery, OneUnitPerInterfaceOfTheVendor) {
  auto other_vendor = testing::usbc_hid_info("/dev/hidraw9");
  // The entry differs from a real unit in its vendor id, which is the ground for leaving it out of
  // the list.
  other_vendor.vendor_id = 0x304D;
  auto sim = SimulatedUsbc::make({std::make_shared<FakeUsbcUnit>(testing::usbc_hid_info("/dev/hidraw2", 0)),
                                  std::make_shared<FakeUsbcUnit>(testing::usbc_hid_info("/dev/hidraw3", 1))},
                                 {other_vendor});
  const auto units = available_devices(sim.environment);
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].hid_info().path, "/dev/hidraw2");
  EXPECT_EQ(units[1].hid_info().path, "/dev/hidraw3");
  EXPECT_EQ(units[1].hid_info().interface_number, 1);
  // The callback is held by shared pointer and compared by address, so this holds only while
  // default_progress_callback() hands out the same object on each call.
  EXPECT_EQ(units[0].progress_callback(), default_progress_callback());
}

TEST(UsbcDiscovery, ALibraryThatFailsListsNothingAndOpensNothing) {
  auto sim = SimulatedUsbc::one_unit();
  sim.api->enumeration_error = hid::HidError{"udev unavailable"};
  EXPECT_TRUE(available_devices(sim.environment).empty());

  // Here the library cannot even be started, whereas above it started and failed to enumerate.
  // Listing gives an empty result in both cases; the cause surfaces only as the InitError from
  // open().
  UsbcEnvironment broken{std::make_shared<HidContext>([]() -> std::expected<std::unique_ptr<hid::Api>, hid::HidError> {
                           return std::unexpected(hid::HidError{"hid_init failed"});
                         }),
                         sim.clock};
  EXPECT_TRUE(available_devices(broken).empty());
  VexaDeviceUSBCClosed closed(testing::usbc_hid_info(kPath), default_progress_callback(), broken);
  auto opened = std::move(closed).open();
  ASSERT_FALSE(opened.has_value());
  EXPECT_EQ(opened.error().error, DeviceError::of(DeviceError::Kind::InitError));
  // open() consumes the closed unit, so the error has to carry it back for the caller to be able
  // to try again.
  EXPECT_EQ(opened.error().device.hid_info().path, kPath);
}

TEST_F(UsbcUnit, OpenReadsTheIdentityReportOnce) {
  auto units = available_devices(sim.environment);
  auto opened = std::move(units.at(0)).open();
  ASSERT_TRUE(opened.has_value());
  EXPECT_EQ(reports(), (std::vector<Report>{get_feature(info_request())}));
  DeviceInfo want;
  want.unit_type = VexaUnitType::Usbc;
  want.active_image = ActiveFirmwareImage::Image1;
  want.silicon_id = 0x2E100069;
  want.bootloader_version = {1, 0, 0, 100, 0};
  // Entry 0 belongs to Image1 and entry 1 to Image2. The running image selects between them, which
  // is why the next test expects build 3021 for byte 1 and build 3000 for byte 2.
  want.fw_version = {FirmwareVersion{1, 4, 2, 3021, 0}, FirmwareVersion{1, 4, 1, 3000, 0}};
  want.vexa_id = 0x5E1F00C0FFEE0042;
  EXPECT_EQ(opened->device_info(), want);
  EXPECT_EQ(opened->unit_type(), VexaUnitType::Usbc);
  EXPECT_EQ(opened->display_info(), want.to_string());
  EXPECT_EQ(opened->device_info().formatted_hardware_id().size(), 45u);
}

TEST_F(UsbcUnit, RunningImageByteAndVersion) {
  struct Case {
    std::uint8_t byte;
    ActiveFirmwareImage image;
    std::optional<std::uint32_t> build;
  };
  // Byte 0 is the bootloader, and any value tried above 2 counts as Invalid. Neither state has an
  // image version, so firmware_version() returns CommunicationError although no report failed.
  for (const Case c : {Case{0, ActiveFirmwareImage::Bootloader, std::nullopt}, Case{1, ActiveFirmwareImage::Image1, 3021},
                       Case{2, ActiveFirmwareImage::Image2, 3000}, Case{3, ActiveFirmwareImage::Invalid, std::nullopt},
                       Case{0xFF, ActiveFirmwareImage::Invalid, std::nullopt}}) {
    fake().identity.running_image = c.byte;
    const auto unit = open_unit();
    EXPECT_EQ(unit.active_image(), c.image) << int(c.byte);
    const auto version = unit.firmware_version();
    if (c.build) {
      ASSERT_TRUE(version.has_value());
      EXPECT_EQ(version->build, *c.build);
    } else {
      EXPECT_EQ(version, std::unexpected(DeviceError::of(DeviceError::Kind::CommunicationError)));
    }
    // Both answers come from the identity kept since opening; asking for them sends nothing to the
    // unit.
    EXPECT_TRUE(reports().empty());
  }
}

TEST_F(UsbcUnit, FailedOpensHandTheUnitBack) {
  struct Case {
    const char* name;
    std::function<void(FakeUsbcUnit&, hid::DeviceInfo&)> arrange;
    DeviceError error;
  };
  const Case cases[] = {
      {"unknown path", [](FakeUsbcUnit&, hid::DeviceInfo& info) { info.path = "/dev/hidraw-gone"; },
       DeviceError::hid({"hid_open_path: No such file or directory"})},
      {"identity report fails",
       [](FakeUsbcUnit& unit, hid::DeviceInfo&) { unit.fails = [](const Bytes& r) { return r[0] == 0xE0; }; },
       DeviceError::hid({"fake unit: report failed"})},
  };
  for (const auto& c : cases) {
    hid::DeviceInfo info = testing::usbc_hid_info(kPath);
    // Each case breaks a different stage: the first changes the path, so no handle is obtained,
    // and the second opens the path but fails on the 0xE0 read that follows.
    c.arrange(fake(), info);
    VexaDeviceUSBCClosed closed(info, default_progress_callback(), sim.environment);
    auto opened = std::move(closed).open();
    ASSERT_FALSE(opened.has_value()) << c.name;
    EXPECT_EQ(opened.error().error, c.error) << c.name;
    EXPECT_EQ(opened.error().device.hid_info(), info) << c.name;
    // The hook belongs to the shared fake and would otherwise carry over into the next case.
    fake().fails = nullptr;
  }
}

TEST(UsbcIdentityReport, ShortReportsFailAtTheirFirstMissingField) {
  FakeUsbcUnit unit(testing::usbc_hid_info(kPath));
  const Bytes full = unit.info_report();
  // The parser needs 52 of the 64 bytes a unit is asked for. A report of 51 bytes still fails with
  // unexpected_eof, while 52 are enough, so the remaining bytes are not required.
  for (std::size_t length : {0u, 4u, 11u, 31u, 51u}) {
    const auto info = device_info_from_usbc(Bytes(full.begin(), full.begin() + static_cast<long>(length)));
    EXPECT_EQ(info, std::unexpected(DeviceError::unexpected_eof())) << length;
  }
  EXPECT_TRUE(device_info_from_usbc(Bytes(full.begin(), full.begin() + 52)).has_value());
}

TEST_F(UsbcUnit, CommandsAreEightByteOutputReports) {
  const auto unit = open_unit();
  struct Case {
    const char* name;
    std::function<std::expected<void, DeviceError>()> run;
    Bytes report;
  };
  // Neither the LED commands nor reboot_alt_img() reopen the unit: each leaves exactly one report
  // in the log, with no identity read after it.
  const Case cases[] = {
      {"led on", [&] { return unit.set_led_mode(LedMode::On); }, command({0x08, 0x01, 0xFF, 0x00, 0x01})},
      {"led flash", [&] { return unit.set_led_mode(LedMode::Flash); }, command({0x08, 0x01, 0x14, 0x00, 0x0A})},
      {"led off", [&] { return unit.set_led_mode(LedMode::Off); }, command({0x08})},
      {"other image", [&] { return unit.reboot_alt_img(); }, command({0x01, 'A'})},
  };
  for (const auto& c : cases) {
    sim.log->clear();
    EXPECT_TRUE(c.run().has_value()) << c.name;
    EXPECT_EQ(reports(), (std::vector<Report>{output(c.report)})) << c.name;
    // Runs the same command again with every report failing, to show that the HID error reaches
    // the caller unchanged instead of being logged and dropped.
    fake().fails = [](const Bytes&) { return true; };
    EXPECT_EQ(c.run(), std::unexpected(DeviceError::hid({"fake unit: report failed"}))) << c.name;
    fake().fails = nullptr;
  }
}

TEST_F(UsbcUnit, SetDisplaySendsTheControlByteAndReopens) {
  struct Case {
    DisplayCtrl ctrl;
    std::uint8_t byte;
  };
  // The control bytes are the ASCII letters B, A and R, sent as the second payload byte after
  // 0x07.
  for (const Case c : {Case{DisplayCtrl::Disable, 0x42}, Case{DisplayCtrl::Enable, 0x41}, Case{DisplayCtrl::Reattach, 0x52}}) {
    std::vector<std::uint8_t> seen;
    fake().on_display = [&](std::uint8_t control) { seen.push_back(control); };
    // Has to be set before the command, since the refused opens begin once the unit re-enumerates.
    // The fixture's own first open is not affected.
    fake().failed_opens_after_reenumeration = 2;
    const auto slept_before = sim.clock->slept();
    auto reopened = open_unit().set_display(c.ctrl);
    ASSERT_TRUE(reopened.has_value()) << reopened.error().to_string();
    EXPECT_EQ(seen, (std::vector<std::uint8_t>{c.byte}));
    const auto sent = reports();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[0], output(command({0x07, c.byte})));
    EXPECT_EQ(sent[1], get_feature(info_request()));
    // Each attempt costs one second, the successful one included: two refused opens and a third
    // that works make three seconds. The simulated clock only adds them up.
    EXPECT_EQ(sim.clock->slept() - slept_before, std::chrono::seconds(3));
  }
}

TEST_F(UsbcUnit, SetDisplayReopensEvenWhenTheCommandFails) {
  log::ScopedCapture capture;
  // Only 0xE1 commands fail, so the 0xE0 identity read still works and the unit can be opened
  // again. The command's error ends up in the log, not in the result, unlike with sw_reset().
  fake().fails = [](const Bytes& r) { return r[0] == 0xE1; };
  auto reopened = open_unit().set_display(DisplayCtrl::Enable);
  EXPECT_TRUE(reopened.has_value());
  EXPECT_EQ(capture.count("Error setting display: HidApiError { message: \"fake unit: report failed\" }"), 1u);
  EXPECT_EQ(reports().back(), get_feature(info_request()));
}

TEST_F(UsbcUnit, AUnitThatNeverReturnsIsGivenUpAfterThirtyAttempts) {
  log::ScopedCapture capture(log::Level::Warn);
  // INT_MAX keeps the unit away for longer than any retry limit, so it is the limit in the code
  // that ends the loop.
  fake().failed_opens_after_reenumeration = INT_MAX;
  auto reset = open_unit().sw_reset();
  EXPECT_EQ(reset, std::unexpected(DeviceError::of(DeviceError::Kind::CommunicationError)));
  // The reset command stays the only report, because an open that fails at the path never gets as
  // far as the identity read.
  EXPECT_EQ(reports(), (std::vector<Report>{output(command({0x01, 'R'}))}));
  std::vector<log::Record> records;
  // Drops records of other levels, so the expected count is exactly thirty warnings, numbered 0 to
  // 29, plus the closing error.
  for (auto& r : capture.records()) {
    if (r.level == log::Level::Warn || r.level == log::Level::Error) records.push_back(std::move(r));
  }
  ASSERT_EQ(records.size(), 31u);
  for (int k = 0; k < 30; ++k) {
    EXPECT_EQ(records[k].level, log::Level::Warn);
    EXPECT_EQ(records[k].target, "vexa::device::usbc");
    EXPECT_EQ(records[k].message,
              "Try " + std::to_string(k) +
                  ": Timeout waiting for device reset: UsbcError(HidError(HidApiError { message: \"hid_open_path: No "
                  "such device\" }))");
  }
  EXPECT_EQ(records[30].level, log::Level::Error);
  EXPECT_EQ(records[30].message,
            "Retry threshold exceeded during reopening of Vexa USB-C, last error: Vexa USB-C error: HID error: "
            "hid_open_path: No such device");
  EXPECT_EQ(sim.clock->sleeps(), std::vector<std::chrono::nanoseconds>(30, std::chrono::seconds(1)));
  // One open by the fixture and thirty by the retry loop.
  EXPECT_EQ(sim.api->opened_paths.size(), 1u + 30u);
}

TEST_F(UsbcUnit, ResetWhoseCommandFailsDoesNotReopen) {
  // The unit never received the reset, so it has not gone away; the error is returned at once,
  // with no wait and no second open.
  fake().fails = [](const Bytes& r) { return r[0] == 0xE1; };
  auto reset = open_unit().sw_reset();
  EXPECT_EQ(reset, std::unexpected(DeviceError::hid({"fake unit: report failed"})));
  EXPECT_EQ(sim.api->opened_paths.size(), 1u);
  EXPECT_TRUE(sim.clock->sleeps().empty());
}

TEST_F(UsbcUnit, CloseKeepsDescriptionAndCallback) {
  const auto callback = std::make_shared<const std::function<void(float)>>([](float) {});
  auto closed = open_unit(callback).close();
  EXPECT_EQ(closed.hid_info().path, kPath);
  // Compares addresses, so a copy of the function would not pass: the caller's own object has to
  // survive both opening and closing.
  EXPECT_EQ(closed.progress_callback(), callback);
  EXPECT_TRUE(std::move(closed).open().has_value());
}

TEST_F(UsbcUnit, EdidPagesAreWholeBlocks) {
  const auto unit = open_unit();
  Bytes edid(384);
  // Multiplying by 7 and keeping the low byte makes the first two pages differ: page 0 starts with
  // 0 and page 1 with 128 * 7 = 896, which is 128 modulo 256. A swapped or repeated page would
  // therefore show.
  for (std::size_t i = 0; i < edid.size(); ++i) edid[i] = static_cast<std::uint8_t>(i * 7);
  // A page report is 132 bytes: id 0xE5, marker 0x45, the page number, one zero byte, then 128
  // bytes of EDID.
  auto page = [&](std::size_t p) {
    Bytes report = request(0xE5, 0x45, 132);
    report[2] = static_cast<std::uint8_t>(p);
    std::copy_n(edid.begin() + static_cast<long>(p * 128), 128, report.begin() + 4);
    return send_feature(report);
  };
  struct Case {
    std::size_t length;
    std::vector<Report> sent;
  };
  // The unit takes two pages. With 384 bytes the third block is left out without an error, so the
  // reports are the same as for 256.
  for (const auto& c : {Case{128, {page(0)}}, Case{256, {page(0), page(1)}}, Case{384, {page(0), page(1)}}}) {
    sim.log->clear();
    EXPECT_TRUE(unit.set_edid_from_bytes(std::span(edid).first(c.length)).has_value()) << c.length;
    EXPECT_EQ(reports(), c.sent) << c.length;
  }
  // An empty EDID is refused just like a partial block, although 0 is a multiple of 128, and the
  // check comes before the first report.
  for (std::size_t length : {0u, 127u, 129u, 255u}) {
    sim.log->clear();
    EXPECT_EQ(unit.set_edid_from_bytes(std::span(edid).first(length)),
              std::unexpected(DeviceError::usbc_error(VexaDeviceUsbcError::Kind::InvalidEDID)))
        << length;
    EXPECT_TRUE(reports().empty()) << length;
  }
  // Unlike the LED commands, a failed page write is reported as a plain CommunicationError,
  // without the HID message.
  fake().fails = [](const Bytes&) { return true; };
  EXPECT_EQ(unit.set_edid_from_bytes(std::span(edid).first(128)),
            std::unexpected(DeviceError::of(DeviceError::Kind::CommunicationError)));
}

TEST_F(UsbcUnit, EdidReadsBothPagesBack) {
  const auto unit = open_unit();
  ASSERT_TRUE(unit.set_simple_screen(SimpleScreen{30.0, 600, 340, 5120, 2880}, 4242, 101, true).has_value());
  sim.log->clear();
  const auto edid = unit.get_edid();
  ASSERT_TRUE(edid.has_value());
  EXPECT_EQ(edid->get_name(), "Vexa USBC");
  EXPECT_EQ(edid->base.serial_number, 4242u);
  EXPECT_EQ(edid->base.manufacturer_product_code, 101u);
  // Reading takes two steps per page: command 0x09 selects the page, then a 132-byte feature read
  // with id 0xE7 fetches it. The read request does not name the page, so the order of the pairs
  // decides which page comes back.
  EXPECT_EQ(reports(), (std::vector<Report>{output(command({0x09, 0})), get_feature(request(0xE7, 0x65, 132)),
                                            output(command({0x09, 1})), get_feature(request(0xE7, 0x65, 132))}));
  Bytes both(fake().edid.begin(), fake().edid.end());
  // The 5120 pixel width has to come from the second block: a detailed timing in the base block
  // has only 12 bits for it, which ends at 4095.
  EXPECT_EQ(tessa_edid::blocks::display_id::DisplayId::parse_from_bytes(std::span(both).subspan(128))->get_timing()->horz_res,
            5120u);
}

TEST_F(UsbcUnit, EdidReadFailures) {
  const auto unit = open_unit();
  EXPECT_EQ(unit.get_edid(), std::unexpected(DeviceError::of(DeviceError::Kind::InvalidEDID)));  // all zero
  fake().fails = [](const Bytes& r) { return r[0] == 0xE7; };
  EXPECT_EQ(unit.get_edid(), std::unexpected(DeviceError::of(DeviceError::Kind::CommunicationError)));
  // A failed page selection is only logged.
  ASSERT_TRUE(unit.set_edid((SimpleScreen{60.0, 345, 194, 1920, 1080}).edid()).has_value());
  // Until this line the hook still fails 0xE7 reads, yet set_edid() above succeeds, so writing
  // does not depend on reading back. From here only the 0xE1 page selection fails.
  fake().fails = [](const Bytes& r) { return r[0] == 0xE1; };
  EXPECT_TRUE(unit.get_edid().has_value());
}

TEST_F(UsbcUnit, FactorySlotRoundTrip) {
  const auto unit = open_unit();
  ASSERT_TRUE(unit.set_factory_slot(DataSlot::Unused2, Bytes(61, 0x5A)).has_value());
  // The record takes up the 64 bytes behind the 4-byte header: its length at byte 4, a 0xFF mark
  // at byte 5, the data from byte 6 and a closing 0xFF. With 61 data bytes the closing mark lands
  // on byte 67, the last one, which is where the size limit comes from.
  Bytes want(68, 0);
  want[0] = 0xE8;
  want[1] = 0x44;
  want[2] = 2;
  want[4] = 61;
  want[5] = 0xFF;
  std::fill_n(want.begin() + 6, 61, 0x5A);
  want[67] = 0xFF;
  EXPECT_EQ(reports(), (std::vector<Report>{send_feature(want)}));

  // The longest record the writer stores reads back whole.
  const Bytes content(61, 0x5A);
  ASSERT_TRUE(unit.set_factory_slot(DataSlot::Unused2, content).has_value());
  sim.log->clear();
  EXPECT_EQ(unit.factory_slot(DataSlot::Unused2), content);
  EXPECT_EQ(reports(), (std::vector<Report>{output(command({0x0A, 2})), get_feature(request(0xE9, 0x64, 68))}));
  // No test step has written this slot, and a slot without a valid record gives DataNotFound, not
  // an empty result.
  EXPECT_EQ(unit.factory_slot(DataSlot::FactoryTestStatus), std::unexpected(DeviceError::of(DeviceError::Kind::DataNotFound)));
}

TEST_F(UsbcUnit, FactorySlotReadsEveryReportedByteFromFour) {
  const auto unit = open_unit();
  // Writes the length and both marks and leaves the data zero. The closing mark sits at 6 +
  // length, so a record is complete only if at least length + 7 bytes are reported.
  auto answer_with_record = [](std::size_t length) {
    Bytes answer(68, 0);
    answer[4] = static_cast<std::uint8_t>(length);
    answer[5] = 0xFF;
    answer[6 + length] = 0xFF;
    return answer;
  };
  struct Case {
    std::size_t reported;
    std::size_t record;
    bool found;
  };
  // 68 reported: bytes 4-67 (64), so a 61-byte record closes on byte 67; one reported byte fewer
  // cuts that mark off. A one-byte record needs eight.
  for (const Case c : {Case{68, 61, true}, Case{68, 60, true}, Case{67, 61, false}, Case{67, 60, true},
                       Case{8, 1, true}, Case{7, 1, false}, Case{6, 1, false}, Case{5, 1, false}, Case{4, 1, false},
                       Case{0, 1, false}}) {
    // Replaces only the answer to the 0xE9 read. Resizing cuts the record where the report ends:
    // with 60 data bytes the mark is at byte 66 and survives a cut to 67 bytes.
    fake().raw_answer = [&](std::uint8_t id) -> std::optional<Bytes> {
      if (id != 0xE9) return std::nullopt;
      Bytes answer = answer_with_record(c.record);
      answer.resize(c.reported);
      return answer;
    };
    const auto got = unit.factory_slot(DataSlot::FactoryTestStatus);
    if (c.found) {
      EXPECT_EQ(got, Bytes(c.record, 0)) << c.reported << "/" << c.record;
    } else {
      // A report too short to hold even the length byte, down to an empty one, is treated like an
      // empty slot and not as an end-of-data error.
      EXPECT_EQ(got, std::unexpected(DeviceError::of(DeviceError::Kind::DataNotFound))) << c.reported << "/" << c.record;
    }
  }
}

TEST_F(UsbcUnit, FactorySlotRefusals) {
  const auto unit = open_unit();
  ::testing::internal::CaptureStdout();
  EXPECT_EQ(unit.set_factory_slot(DataSlot::Unused2, Bytes(62, 1)),
            std::unexpected(DeviceError::of(DeviceError::Kind::DataTooLarge)));
  EXPECT_EQ(::testing::internal::GetCapturedStdout(), "Data too large for factory slot: 62 > 61\n");
  const auto out_of_range = std::unexpected(DeviceError::usbc_error(VexaDeviceUsbcError::Kind::ValueOutOfRange));
  // Values just outside the slots used above and the largest byte. Reading and writing both refuse
  // them before any report is sent, as the empty log below confirms.
  for (std::uint8_t slot : {0, 3, 255}) {
    EXPECT_EQ(unit.factory_slot(DataSlot{slot}), out_of_range) << int(slot);
    EXPECT_EQ(unit.set_factory_slot(DataSlot{slot}, Bytes{1}), out_of_range) << int(slot);
  }
  EXPECT_TRUE(reports().empty());
  fake().fails = [](const Bytes& r) { return r[0] == 0xE9; };
  EXPECT_EQ(unit.factory_slot(DataSlot::Unused2), std::unexpected(DeviceError::hid({"fake unit: report failed"})));
  // The slot selection fails here, and that is an error for the caller, whereas get_edid() merely
  // logs a failed page selection.
  fake().fails = [](const Bytes& r) { return r[0] == 0xE1; };
  EXPECT_EQ(unit.factory_slot(DataSlot::Unused2), std::unexpected(DeviceError::hid({"fake unit: report failed"})));
}

TEST_F(UsbcUnit, DeviceLimits) {
  const auto unit = open_unit();
  struct Case {
    SimpleScreen in;
    SimpleScreen out;
    bool changed;
  };
  // Odd sizes are rounded up to even ones, so 1921 x 1081 becomes 1922 x 1082, but 65535 goes down
  // to 65534 because 65536 does not fit in 16 bits. The rate is capped at 45 for 3840 x 2160 and
  // 5120 x 2160 and at 30 for 5120 x 2880. Width alone does not decide: 65534 x 2 keeps its 60.
  // The flag is false only when neither size nor rate had to change.
  const Case cases[] = {
      {{60, 0, 0, 5119, 2880}, {30, 0, 0, 5120, 2880}, true},
      {{60, 0, 0, 3840, 2160}, {45, 0, 0, 3840, 2160}, true},
      {{45, 0, 0, 3840, 2160}, {45, 0, 0, 3840, 2160}, false},
      {{30, 0, 0, 5120, 2880}, {30, 0, 0, 5120, 2880}, false},
      {{60, 0, 0, 1921, 1081}, {60, 0, 0, 1922, 1082}, true},
      {{60, 0, 0, 5120, 2160}, {45, 0, 0, 5120, 2160}, true},
      {{60, 0, 0, 3839, 2159}, {45, 0, 0, 3840, 2160}, true},
      {{60, 0, 0, 65535, 2}, {60, 0, 0, 65534, 2}, true},
  };
  for (const auto& c : cases) {
    SimpleScreen screen = c.in;
    EXPECT_EQ(unit.apply_device_limits_to_config(screen), c.changed) << c.in.debug();
    EXPECT_EQ(screen, c.out) << c.in.debug();
  }
}

}  // namespace
}  // namespace vexa::device::usbc
