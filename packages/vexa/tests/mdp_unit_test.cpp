/*
 * Opens simulated mDP units over a fake I2C bus and checks each operation by the requests the fake
 * received, its stored bytes, the captured log lines and the waits on a virtual clock. The closed
 * type turns into the open one through open() and back through close(), while a failed opening
 * returns the closed unit inside its error. Test and bus share one fake, so its fields decide the
 * answers. Faults meant for the opening must therefore be set before open(), and faults meant for
 * a later operation after it. Tests at the end search several buses through the manager.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "sorvik_utils/log.h"
#include "vexa/device/mdp.h"
#include "vexa/device/mdp/manager.h"
#include "vexa/device/simple_screen.h"
#include "vexa/testing/fake_mdp_unit.h"

namespace vexa::device::mdp::unit_tests {
namespace {

using namespace std::chrono_literals;
using constants::MgmtOp;
using sorvik_utils::log::Level;
using sorvik_utils::log::ScopedCapture;
using Kind = DeviceError::Kind;
using Bytes = std::vector<std::uint8_t>;
using Request = testing::FakeMdpUnit::Request;

// A fake unit on a connector bus, found but not opened yet.
struct Attached {
  // Members are initialized in declaration order, and the initializer of bus uses both sim and
  // unit, so these two must stay above it.
  testing::SimulatedMdpBuses sim;
  std::shared_ptr<testing::FakeMdpUnit> unit = std::make_shared<testing::FakeMdpUnit>();
  platform::iokit::i2c::Bus bus = sim.add_bus("card0-HDMI-A-1", 4, unit);

  // Each call builds a new closed unit on the same bus and fake, so a test can open the same
  // simulated hardware more than once without carrying over an earlier probe.
  VexaDeviceMdpClosed closed() const { return VexaDeviceMdpClosed(QuilletDevice(i2c::I2CInterface(sim.system(), bus))); }
  // Opened, with the opening's requests and waits forgotten.
  VexaDeviceMdp opened() {
    // EXPECT is used because the fatal ASSERT macros work only in functions that return void.
    auto unit_or = closed().open();
    EXPECT_TRUE(unit_or);
    forget();
    return std::move(*unit_or);
  }
  void forget() {
    unit->requests.clear();
    sim.buses->clear_transactions();
  }
  // The operations come out in the order the fake recorded them, so comparing the whole vector
  // checks order and count together.
  std::vector<MgmtOp> ops() const {
    std::vector<MgmtOp> out;
    for (const auto& r : unit->requests) out.push_back(r.op);
    return out;
  }
};

// The level must match exactly: a capture opened at Debug may also hold higher levels, and those
// are left out here.
std::vector<std::string> messages(const ScopedCapture& capture, Level level) {
  std::vector<std::string> out;
  for (const auto& r : capture.records()) {
    if (r.level == level) out.push_back(r.message);
  }
  return out;
}

// Apart from the width, these values match the screen used in
// SimpleScreenBecomesTheDefaultDescriptor, which compares the result byte by byte. The two leading
// numbers go in as 1, 10001 here but as 10001, 1 in set_simple_screen.
Bytes edid_bytes(std::uint32_t width) {
  return generate_default_vexa_edid(1, 10001, "Vexa Display", width, 1080, 60.0, 600, 340).generate_bytes();
}

TEST(MdpOpen, ReadsTheIdentityOnceInTheProtocolsLayouts) {
  Attached attached;
  ScopedCapture capture(Level::Info);
  auto unit = attached.closed().open();
  ASSERT_TRUE(unit);
  // Comparing the full list also rules out repeated requests: the whole identity costs five
  // requests.
  EXPECT_EQ(attached.ops(), (std::vector<MgmtOp>{MgmtOp::Probe, MgmtOp::Version, MgmtOp::Unique, MgmtOp::BootVersion,
                                                 MgmtOp::AltVersion}));
  info::DeviceInfo expected;
  expected.unit_type = info::VexaUnitType::MiniDisplayPort;
  expected.active_image = info::ActiveFirmwareImage::Image1;
  expected.bootloader_version = {1, 0, 3, 7, 0x12345678};
  // Entry 0 holds the answer to Version and entry 1 the answer to AltVersion.
  expected.fw_version = {FirmwareVersion{1, 4, 2, 3021, 0xAB1}, FirmwareVersion{1, 5, 0, 3100, 0xBEEF}};
  // The unique answer 01 02 … 10, little-endian.
  expected.vexa_id = (static_cast<info::VexaId>(0x100F0E0D0C0B0A09ull) << 64) | 0x0807060504030201ull;
  EXPECT_EQ(unit->device_info(), expected);
  EXPECT_EQ(unit->unit_type(), info::VexaUnitType::MiniDisplayPort);
  EXPECT_EQ(messages(capture, Level::Info), std::vector<std::string>{"Opened Vexa mDP device: " + expected.debug()});
  EXPECT_EQ(unit->firmware_version().value(), expected.fw_version[0]);
}

TEST(MdpOpen, OptionalAnswersDoNotStopTheOpening) {
  // An unsupported boot version still yields 1.0.0 with zeros behind it, while one that fails
  // leaves the field all zero. Bits 0x18 of version byte 19 choose the active image: 0x00 is the
  // boot loader, 0x08 image 1, 0x10 image 2 and 0x18 invalid.
  struct Case {
    const char* what;
    std::function<void(testing::FakeMdpUnit&)> setup;
    FirmwareVersion bootloader;
    FirmwareVersion image2;
    info::ActiveFirmwareImage active;
  };
  const FirmwareVersion boot{1, 0, 3, 7, 0x12345678};
  const FirmwareVersion alt{1, 5, 0, 3100, 0xBEEF};
  const Case cases[] = {
      {"boot version not supported", [](auto& u) { u.unsupported = {MgmtOp::BootVersion}; }, {1, 0, 0, 0, 0}, alt,
       info::ActiveFirmwareImage::Image1},
      {"boot version fails", [](auto& u) { u.failing[MgmtOp::BootVersion] = 5; }, {}, alt, info::ActiveFirmwareImage::Image1},
      {"alternate version fails", [](auto& u) { u.failing[MgmtOp::AltVersion] = 5; }, boot, {}, info::ActiveFirmwareImage::Image1},
      {"boot loader runs", [](auto& u) { u.version[19] = 0x00; }, boot, alt, info::ActiveFirmwareImage::Bootloader},
      {"image 2 runs", [](auto& u) { u.version[19] = 0x10; }, boot, alt, info::ActiveFirmwareImage::Image2},
      {"no valid image", [](auto& u) { u.version[19] = 0x18; }, boot, alt, info::ActiveFirmwareImage::Invalid},
  };
  for (const auto& c : cases) {
    Attached attached;
    // The identity is read during open(), so the fake must be altered first. A failing count of 5
    // uses up the five tries of one framed request, so that request fails as a whole.
    c.setup(*attached.unit);
    auto unit = attached.closed().open();
    ASSERT_TRUE(unit) << c.what;
    const auto info = unit->device_info();
    EXPECT_EQ(info.bootloader_version, c.bootloader) << c.what;
    EXPECT_EQ(info.fw_version[1], c.image2) << c.what;
    EXPECT_EQ(unit->active_image().value(), c.active) << c.what;
    // The running image's version: entry 1 only while image 2 runs.
    EXPECT_EQ(unit->firmware_version().value(), info.fw_version[c.active == info::ActiveFirmwareImage::Image2 ? 1 : 0])
        << c.what;
  }
}

TEST(MdpOpen, AFailedOpeningHandsTheUnitBackForARetry) {
  // A missing unit gives InitError without an error line. Once the probe has succeeded, a failed
  // mandatory read gives CommunicationError and one line naming the cause.
  struct Case {
    const char* what;
    std::function<void(testing::FakeMdpUnit&)> setup;
    Kind error;
    std::vector<std::string> errors;  // error lines
  };
  const Case cases[] = {
      {"no unit answers the probe", [](auto& u) { u.signature = "NotAUnit"; }, Kind::InitError, {}},
      {"version fails", [](auto& u) { u.failing[MgmtOp::Version] = 5; }, Kind::CommunicationError,
       {"Failed to get mDP device version: ChecksumError"}},
      {"unique id fails", [](auto& u) { u.unsupported = {MgmtOp::Unique}; }, Kind::CommunicationError,
       {"Failed to get mDP device UID: OpNotSupported"}},
  };
  for (const auto& c : cases) {
    Attached attached;
    // The signature is saved before setup may change it. The fake is later reset by assigning to
    // the object rather than by swapping the pointer, because the bus has to go on seeing the same
    // unit.
    const auto signature = attached.unit->signature;
    c.setup(*attached.unit);
    ScopedCapture capture(Level::Error);
    auto failed = attached.closed().open();
    ASSERT_FALSE(failed) << c.what;
    EXPECT_EQ(failed.error().error, DeviceError::of(c.error)) << c.what;
    EXPECT_EQ(messages(capture, Level::Error), c.errors) << c.what;
    // Mended, the same closed unit opens.
    *attached.unit = testing::FakeMdpUnit();
    attached.unit->signature = signature;
    // The retry goes through the device carried in the error, not through a new closed(), which
    // shows that the failed opening left it usable.
    EXPECT_TRUE(std::move(failed.error().device).open()) << c.what;
  }
}

TEST(MdpOpen, ClosingKeepsTheProbeSoReopeningSkipsIt) {
  Attached attached;
  auto closed = attached.opened().close();
  EXPECT_EQ(closed.device().state, QuilletState::Present);
  EXPECT_EQ(closed.device().api_cap, 0x99);
  ASSERT_TRUE(std::move(closed).open());
  // opened() cleared the request list after the first opening, so an empty list of probes here
  // means the second opening sent none.
  EXPECT_TRUE(attached.unit->requests_of(MgmtOp::Probe).empty());
}

TEST(MdpDisplayInfo, DescribesTheUnitAndDropsLinesItCannotRead) {
  Attached attached;
  attached.unit->version[19] = 0x0A;  // image 1, EEPROM error
  auto unit = attached.opened();
  // These lines come from the identity kept since opening, which is why they survive when the unit
  // falls silent below. The ID is printed with its most significant byte first, and the last
  // version field in hex, so 0xAB1 becomes ab1.
  const std::string head =
      "Vexa mDP Device\n"
      "  Unique ID: 100f0e0d0c0b0a090807060504030201\n"
      "  Running Version: 1.4.2 (3021) ab1\n"
      "  Active Image: Image 1\n";
  EXPECT_EQ(unit.display_info().value(), head + "  Hardware Revision: R2\n  Status: EEPROM=error, Jitter=ok\n");
  // The hardware revision and the status are not kept, and one description costs two version
  // requests.
  EXPECT_EQ(attached.unit->requests_of(MgmtOp::Version).size(), 2u);

  // With 0x08 marking image 1, the earlier 0x0A adds 0x02 for the EEPROM error and 0x0C adds 0x04
  // for the jitter warning.
  attached.unit->version[19] = 0x0C;  // jitter warning: status read afresh, identity not
  EXPECT_EQ(unit.display_info().value(), head + "  Hardware Revision: R2\n  Status: EEPROM=ok, Jitter=warning\n");

  // Without answers the two lines that need a read disappear, but the call still succeeds.
  attached.unit->silent = true;
  EXPECT_EQ(unit.display_info().value(), head);
}

TEST(MdpDisplayInfo, HardwareRevisionIsTextWithoutItsPadding) {
  // Trailing zeros are dropped, four characters fit without a terminator, and a byte that is not
  // valid UTF-8, such as 0xFF, becomes the replacement character EF BF BD.
  const std::pair<std::array<std::uint8_t, 4>, std::string> table[] = {
      {{'R', '2', 0, 0}, "R2"},
      {{'A', 'B', 'C', 'D'}, "ABCD"},
      {{0xFF, 'x', 0, 0}, "\xEF\xBF\xBDx"},
      {{0, 0, 0, 0}, ""},
  };
  for (const auto& [bytes, text] : table) {
    Attached attached;
    auto unit = attached.opened();
    // The revision occupies bytes 11 to 14 of the version answer. They change after the opening,
    // so the result shows that the revision is read at the time of the call.
    std::copy(bytes.begin(), bytes.end(), attached.unit->version.begin() + 11);
    EXPECT_EQ(unit.hardware_revision().value(), text);
  }
}

TEST(MdpEdid, WritesPaddedChunksReadsBackAndStores) {
  struct Case {
    std::size_t length;
    std::uint8_t api_cap;
    std::size_t writes;  // WriteEdid requests
    std::size_t reads;   // ReadEdid requests
  };
  // Capability 0x99 writes 8 bytes at a time and 0x81 writes 4, while reads take 8 in both. So 126
  // bytes are padded to 128, giving 128 / 8 = 16 or 128 / 4 = 32 writes, and 128 / 8 = 16 reads.
  const Case cases[] = {
      {126, 0x99, 16, 16},  // 128 bytes: two zero bytes added
      {126, 0x81, 32, 16},
      {128, 0x99, 16, 16},
      {256, 0x81, 64, 32},
      {5, 0x99, 1, 1},
  };
  for (const auto& c : cases) {
    Attached attached;
    // The capability byte is learned by the probe during opening and decides the chunk size, so it
    // has to be set before opened().
    attached.unit->api_cap = c.api_cap;
    auto unit = attached.opened();
    Bytes edid(c.length);
    // Setting the top bit keeps each data byte nonzero, so data cannot be mistaken for the zero
    // padding checked below.
    for (std::size_t i = 0; i < edid.size(); ++i) edid[i] = static_cast<std::uint8_t>(0x80 | i);
    ASSERT_TRUE(unit.set_edid_from_bytes(edid)) << c.length;
    const auto writes = attached.unit->requests_of(MgmtOp::WriteEdid);
    EXPECT_EQ(writes.size(), c.writes) << c.length;
    EXPECT_EQ(attached.unit->requests_of(MgmtOp::ReadEdid).size(), c.reads) << c.length;
    // The store must come last, after the read-back has confirmed what was written.
    EXPECT_EQ(attached.ops().back(), MgmtOp::StoreEdid) << c.length;
    EXPECT_TRUE(std::equal(edid.begin(), edid.end(), attached.unit->edid.begin())) << c.length;
    // The padding is zeros.
    const std::size_t chunk = c.api_cap == 0x99 ? 8 : 4;
    // Rounds up to a whole chunk: (5 + 7) / 8 * 8 = 8, and (126 + 3) / 4 * 4 = 128.
    const std::size_t padded = (c.length + chunk - 1) / chunk * chunk;
    for (std::size_t i = c.length; i < padded; ++i) EXPECT_EQ(attached.unit->edid[i], 0) << c.length << " at " << i;
    // Even the last write carries a full chunk, plus one byte in front of or behind the data.
    EXPECT_EQ(writes.back().payload.size(), chunk + 1) << c.length;
  }
}

TEST(MdpEdid, RefusedOrMismatchedEdidsAreNotStored) {
  struct Case {
    const char* what;
    std::size_t length;
    bool ignores_writes;
    std::vector<std::string> warnings;
    bool traffic;
  };
  // A bad length is refused before anything reaches the bus. 264 is a multiple of both chunk
  // sizes, so the limit of 256 alone rejects it. A read-back mismatch is found only after traffic,
  // and the store is then withheld.
  const Case cases[] = {
      {"empty", 0, false, {}, false},
      {"over 256 bytes", 264, false, {}, false},
      {"read back differs", 128, true, {"EDID readback mismatch"}, true},
  };
  for (const auto& c : cases) {
    Attached attached;
    attached.unit->ignores_edid_writes = c.ignores_writes;
    auto unit = attached.opened();
    ScopedCapture capture(Level::Warn);
    const auto result = unit.set_edid_from_bytes(Bytes(c.length, 0x42));
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error(), DeviceError::of(Kind::CommunicationError)) << c.what;
    EXPECT_EQ(messages(capture, Level::Warn), c.warnings) << c.what;
    EXPECT_EQ(attached.unit->edid_stores, 0u) << c.what;
    EXPECT_EQ(!attached.unit->requests.empty(), c.traffic) << c.what;
  }
}

TEST(MdpEdid, ReadsAndParsesThePresentedEdid) {
  struct Case {
    const char* what;
    Bytes stored;
    std::optional<Kind> error;
  };
  Bytes garbage(256, 0x33);
  Bytes base_only = edid_bytes(1920);
  // The 0x77 filler would not parse as an extension, so success shows that the bytes behind the
  // first block are ignored.
  base_only.resize(256, 0x77);  // behind a block without extensions: never looked at
  const Case cases[] = {
      {"one block", base_only, std::nullopt},
      {"with a DisplayID extension", edid_bytes(5120), std::nullopt},
      {"no EDID", garbage, Kind::InvalidEDID},
  };
  for (const auto& c : cases) {
    Attached attached;
    std::copy(c.stored.begin(), c.stored.end(), attached.unit->edid.begin());
    auto unit = attached.opened();
    const auto edid = unit.get_edid();
    // All 256 bytes are read in steps of 8, 256 / 8 = 32, whether there is one block, two or no
    // EDID at all.
    EXPECT_EQ(attached.unit->requests_of(MgmtOp::ReadEdid).size(), 32u) << c.what;
    if (c.error) {
      ASSERT_FALSE(edid) << c.what;
      EXPECT_EQ(edid.error(), DeviceError::of(*c.error)) << c.what;
    } else {
      ASSERT_TRUE(edid) << c.what;
      EXPECT_EQ(edid->get_name(), "Vexa Display") << c.what;
    }
  }
}

TEST(MdpEdid, SimpleScreenBecomesTheDefaultDescriptor) {
  for (const bool log : {false, true}) {
    Attached attached;
    auto unit = attached.opened();
    ScopedCapture capture(Level::Debug);
    const SimpleScreen screen{60.0, 600, 340, 1920, 1080};
    ASSERT_TRUE(unit.set_simple_screen(screen, 10001, 1, log));
    const Bytes expected = edid_bytes(1920);
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), attached.unit->edid.begin()));
    EXPECT_EQ(attached.unit->edid_stores, 1u);
    const auto debug = messages(capture, Level::Debug);
    // Only the prefix is compared, so the test does not depend on how the EDID is printed.
    const bool logged = std::any_of(debug.begin(), debug.end(), [](const auto& m) { return m.rfind("Generated EDID: ", 0) == 0; });
    EXPECT_EQ(logged, log);
  }
}

TEST(MdpFactorySlots, RecordsArePaddedToTheChunkAndStored) {
  struct Case {
    std::size_t content;
    std::uint8_t api_cap;
    std::size_t written;  // record bytes on the wire
  };
  // A record is the content plus three bytes, rounded up to the chunk. 5 + 3 = 8 fits exactly, 61
  // + 3 = 64 fills a slot, 1 + 3 = 4 grows to 8 with 8-byte chunks, and 2 + 3 = 5 grows to 8 with
  // 4-byte chunks.
  const Case cases[] = {
      {5, 0x81, 8}, {5, 0x99, 8}, {61, 0x81, 64}, {61, 0x99, 64}, {1, 0x99, 8}, {2, 0x81, 8},
  };
  for (const auto& c : cases) {
    Attached attached;
    attached.unit->api_cap = c.api_cap;
    auto unit = attached.opened();
    Bytes content(c.content);
    for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<std::uint8_t>(i + 1);
    ASSERT_TRUE(unit.set_factory_slot(DataSlot::Unused2, content)) << c.content;
    const auto writes = attached.unit->requests_of(MgmtOp::WriteFactory);
    const std::size_t chunk = c.api_cap == 0x99 ? 8 : 4;
    EXPECT_EQ(writes.size(), c.written / chunk) << c.content;
    // The layout is a length byte, 0xFF, the content, a closing 0xFF and zeros up to the chunk.
    // The length counts the content alone, which lets a later read drop the padding.
    Bytes record = {static_cast<std::uint8_t>(c.content), 0xFF};
    record.insert(record.end(), content.begin(), content.end());
    record.push_back(0xFF);
    record.resize(c.written, 0);
    // Slots are 64 bytes apart, and Unused2 is at index 2, so its record starts at byte 128.
    EXPECT_TRUE(std::equal(record.begin(), record.end(), attached.unit->factory.begin() + 2 * 64)) << c.content;
    EXPECT_EQ(attached.unit->factory_stores, 1u);
    EXPECT_EQ(attached.sim.clock->sleeps(), std::vector<std::chrono::nanoseconds>{450ms});
    EXPECT_EQ(unit.factory_slot(DataSlot::Unused2).value(), content) << c.content;
  }
}

TEST(MdpFactorySlots, OversizedOrUnreadableSlotsFail) {
  Attached attached;
  auto unit = attached.opened();
  // 62 + 3 = 65 bytes would run into the next slot, so the write is refused before any request
  // goes out.
  EXPECT_EQ(unit.set_factory_slot(DataSlot::Unused2, Bytes(62, 1)).error(), DeviceError::of(Kind::DataTooLarge));
  EXPECT_TRUE(attached.unit->requests.empty());

  ScopedCapture capture(Level::Error);
  EXPECT_EQ(unit.factory_slot(DataSlot::FactoryTestStatus).error(), DeviceError::of(Kind::DataNotFound));
  EXPECT_EQ(messages(capture, Level::Error),
            std::vector<std::string>{
                "Error processing factory slot data: Custom { kind: InvalidData, error: \"Factory data len byte was 0\" }"});
  std::vector<Request> reads;
  // The slot at index 1 spans 0x40 to 0x7F and is read in eight steps of 8 bytes. The whole slot
  // is fetched even though its first byte, the length, is already zero.
  for (std::uint8_t address = 0x40; address <= 0x78; address += 8) reads.push_back({MgmtOp::ReadFactory, {0, address, 8}, true});
  EXPECT_EQ(attached.unit->requests_of(MgmtOp::ReadFactory), reads);

  attached.unit->failing[MgmtOp::ReadFactory] = 5;
  // A failed read stays distinct from an empty slot: CommunicationError here, DataNotFound above.
  EXPECT_EQ(unit.factory_slot(DataSlot::FactoryTestStatus).error(), DeviceError::of(Kind::CommunicationError));
}

TEST(MdpDisplay, HotplugRequestsAndReattachRetries) {
  struct Case {
    DisplayCtrl ctrl;
    std::function<void(testing::FakeMdpUnit&)> setup;
    bool ok;
    std::size_t requests;
    std::size_t failed_lines;
    std::chrono::nanoseconds slept;
  };
  // Only Reattach is repeated, up to five attempts with 500 ms between them. Five failures
  // therefore wait 4 * 500 = 2000 ms, and two failures before a success wait 2 * 500 = 1000 ms.
  // Tries that fail on the checksum are not in the request list, so that case counts one request,
  // while unsupported ones are counted.
  const Case cases[] = {
      {DisplayCtrl::Disable, [](auto&) {}, true, 1, 0, 0ms},
      {DisplayCtrl::Enable, [](auto&) {}, true, 1, 0, 0ms},
      {DisplayCtrl::Reattach, [](auto&) {}, true, 1, 0, 0ms},
      {DisplayCtrl::Reattach, [](auto& u) { u.unsupported = {MgmtOp::Hotplug}; }, false, 5, 5, 2000ms},
      // Each attempt is a framed request of five tries: ten failed tries are two failed attempts.
      {DisplayCtrl::Reattach, [](auto& u) { u.failing[MgmtOp::Hotplug] = 10; }, true, 1, 2, 1000ms},
      {DisplayCtrl::Enable, [](auto& u) { u.unsupported = {MgmtOp::Hotplug}; }, false, 1, 0, 0ms},
  };
  const std::map<DisplayCtrl, Bytes> payloads = {
      {DisplayCtrl::Disable, {0x01}}, {DisplayCtrl::Enable, {0x00}}, {DisplayCtrl::Reattach, {0x02, 0x00, 0x64}}};
  for (const auto& c : cases) {
    Attached attached;
    auto unit = attached.opened();
    // The fault is set after the opening, so it affects the hotplug request alone.
    c.setup(*attached.unit);
    ScopedCapture capture(Level::Debug);
    const auto result = std::move(unit).set_display(c.ctrl);
    EXPECT_EQ(result.has_value(), c.ok) << debug(c.ctrl);
    if (!c.ok) {
      EXPECT_EQ(result.error(), DeviceError::of(Kind::CommunicationError));
    }
    const auto requests = attached.unit->requests_of(MgmtOp::Hotplug);
    EXPECT_EQ(requests.size(), c.requests) << debug(c.ctrl);
    for (const auto& r : requests) EXPECT_EQ(r.payload, payloads.at(c.ctrl));
    std::vector<std::string> expected;
    for (std::size_t i = 0; i < c.failed_lines; ++i) {
      expected.push_back(fmt::format("mDP: hotplug_reattach failed: {}", c.ok ? "ChecksumError" : "OpNotSupported"));
      // Attempts are counted from 1, so the first failure (i = 0) announces attempt 2. The fifth
      // failure announces nothing, as no attempt follows it.
      if (i + 1 < 5) expected.push_back(fmt::format("mDP: Retrying hotplug_reattach, attempt {}", i + 2));
    }
    EXPECT_EQ(messages(capture, Level::Debug), expected) << debug(c.ctrl);
    EXPECT_EQ(attached.sim.clock->slept(), c.slept) << debug(c.ctrl);
  }
}

TEST(MdpLed, ModesAsLightPayloads) {
  const std::pair<LedMode, Bytes> table[] = {
      {LedMode::On, {0x01, 0xFF, 0x00, 0x00}},
      {LedMode::Flash, {0x01, 0x80, 0x01, 0xF4}},
      {LedMode::Off, {0x00, 0x00, 0x00, 0x00}},
  };
  for (const auto& [mode, payload] : table) {
    Attached attached;
    auto unit = attached.opened();
    ASSERT_TRUE(unit.set_led_mode(mode));
    // The whole request list is compared, so a mode change must be exactly one request with four
    // payload bytes, even for Off.
    EXPECT_EQ(attached.unit->requests, (std::vector<Request>{{MgmtOp::Light, payload, true}})) << debug(mode);
  }
}

TEST(MdpReset, WaitsForTheUnitAndRenewsTheRunningImage) {
  struct Case {
    const char* what;
    int unanswered;  // probe requests after the reboot
    bool back;
    std::chrono::nanoseconds slept;
  };
  // One probe uses three requests before it fails. Six unanswered requests are thus two failed
  // probes with a second of waiting after each, on top of the initial 100 ms. 1000 outlasts the 30
  // s limit.
  const Case cases[] = {
      {"back at once", 0, true, 100ms},
      {"back on the third probe", 6, true, 100ms + 2s},
      {"never back", 1000, false, 100ms + 30s},
  };
  for (const auto& c : cases) {
    Attached attached;
    auto unit = attached.opened();
    const auto before = unit.device_info();
    attached.unit->probes_while_rebooting = c.unanswered;
    attached.unit->version = testing::FakeMdpUnit::version_answer(2, 0, 1, 4000, 0xC0FFEE, "R3", 0x10);
    auto reset = std::move(unit).sw_reset();
    EXPECT_EQ(attached.sim.clock->slept(), c.slept) << c.what;
    if (!c.back) {
      ASSERT_FALSE(reset) << c.what;
      EXPECT_EQ(reset.error(), DeviceError::of(Kind::CommunicationError)) << c.what;
      // Giving up does not send the reboot a second time.
      EXPECT_EQ(attached.unit->requests_of(MgmtOp::Reboot).size(), 1u);
      continue;
    }
    ASSERT_TRUE(reset) << c.what;
    // Only the Version answer is renewed: entry 0 and the active image change, while the ID, the
    // boot loader version and entry 1 stay as read at opening.
    auto after = before;
    after.fw_version[0] = {2, 0, 1, 4000, 0xC0FFEE};
    after.active_image = info::ActiveFirmwareImage::Image2;
    EXPECT_EQ(reset->device_info(), after) << c.what;
  }
}

TEST(MdpReset, AFailedVersionKeepsTheIdentityAndAFailedRebootEndsIt) {
  Attached attached;
  auto unit = attached.opened();
  const auto before = unit.device_info();
  // The answer is changed as well as made to fail, so an unchanged identity afterwards cannot come
  // from reading the same answer again.
  attached.unit->version[4] = 9;
  attached.unit->failing[MgmtOp::Version] = 5;
  auto reset = std::move(unit).sw_reset();
  ASSERT_TRUE(reset);
  EXPECT_EQ(reset->device_info(), before);

  attached.unit->unsupported = {MgmtOp::Reboot};
  EXPECT_EQ(std::move(*reset).sw_reset().error(), DeviceError::of(Kind::CommunicationError));
}

TEST(MdpReset, AlternateImageRebootsAClone) {
  Attached attached;
  auto unit = attached.opened();
  const auto before = unit.device_info();
  // A different capability byte makes it visible whether the open unit picks up the new probe
  // result.
  attached.unit->api_cap = 0x09;
  attached.unit->probes_while_rebooting = 3;
  ASSERT_TRUE(unit.reboot_alt_img());
  // The first wait follows the reboot. Three unanswered requests make one failed probe, which
  // costs a single 250 ms wait, shorter than the one second used by sw_reset.
  EXPECT_EQ(attached.sim.clock->sleeps(), (std::vector<std::chrono::nanoseconds>{100ms, 250ms}));
  // The unit now runs image 2 and reports another capability byte; this unit still holds its
  // earlier identity and probe until opened again.
  EXPECT_EQ(attached.unit->version[19] & 0x18, 0x10);
  EXPECT_EQ(unit.device().api_cap, 0x99);
  EXPECT_EQ(unit.device_info(), before);
  auto reopened = std::move(unit).close();
  EXPECT_EQ(reopened.device().api_cap, 0x99);

  attached.unit->failing[MgmtOp::RebootAlt] = 5;
  // The first unit was closed by move, so a new one is opened on the same fake. The fault concerns
  // RebootAlt alone and leaves this opening untouched.
  auto again = attached.opened();
  EXPECT_EQ(again.reboot_alt_img().error(), DeviceError::of(Kind::CommunicationError));
}

TEST(MdpUnit, WhatThisKindDoesNotDo) {
  Attached attached;
  auto unit = attached.opened();
  ScopedCapture capture(Level::Error);
  EXPECT_EQ(unit.firmware_update("/nonexistent/image.bin").error(), DeviceError::of(Kind::FirmwareUpdateError));
  // The log line shows that the refusal comes from the device kind and not from the missing image
  // file.
  EXPECT_EQ(messages(capture, Level::Error), std::vector<std::string>{"Firmware update not implemented for mDP devices"});
  SimpleScreen screen{60.0, 700, 400, 5120, 2880};
  const auto wanted = screen;
  EXPECT_FALSE(unit.apply_device_limits_to_config(screen));
  EXPECT_EQ(screen, wanted);
  EXPECT_TRUE(attached.unit->requests.empty());
}

TEST(MdpManager, ProbesEveryConnectorBusAndKeepsTheUnitsInBusOrder) {
  testing::SimulatedMdpBuses sim;
  auto first = std::make_shared<testing::FakeMdpUnit>();
  auto second = std::make_shared<testing::FakeMdpUnit>();
  // This signature makes the probe report the Bootloader state, and such a unit is listed like any
  // other.
  second->signature = "QullBoot";
  second->api_cap = 0x19;
  sim.add_bus("card0-DP-1", 5, first);
  // A bus without a unit answers ENXIO. The search logs that and goes on, and the bus still takes
  // a number, so the next unit is on interface 2.
  sim.add_bus("card0-DP-2", 6);
  sim.add_bus("card0-HDMI-A-1", 7, second);
  ScopedCapture capture(Level::Debug);
  auto units = manager::available_devices(sim.system());
  ASSERT_EQ(units.size(), 2u);
  EXPECT_EQ(units[0].device().interface.bus().adapter, 5);
  EXPECT_EQ(units[1].device().interface.bus().adapter, 7);
  EXPECT_EQ(units[1].device().state, QuilletState::Bootloader);
  // The lines are copied before vexa_device runs its own search, which would otherwise add to the
  // capture.
  std::vector<std::string> lines;
  for (const auto& r : capture.records()) lines.push_back(r.message);
  EXPECT_EQ(lines, (std::vector<std::string>{
                       "mDP: Found 3 I2C interfaces to probe",
                       "mDP: Probing I2C interface 0 (service=card0-DP-1 (/dev/i2c-5))",
                       "mDP: Found Vexa device on interface 0 (state: Present, api_cap: 0x99)",
                       "mDP: Probing I2C interface 1 (service=card0-DP-2 (/dev/i2c-6))",
                       fmt::format("mDP: Interface 1 probe failed: KernelError({})", ENXIO),
                       "mDP: Probing I2C interface 2 (service=card0-HDMI-A-1 (/dev/i2c-7))",
                       "mDP: Found Vexa device on interface 2 (state: Bootloader, api_cap: 0x19)",
                       "mDP: Found 2 Vexa mDP device(s)",
                   }));
  const auto chosen = manager::VexaDeviceMdpManager::vexa_device(sim.system());
  ASSERT_TRUE(chosen);
  // With several units present, the first in bus order is chosen.
  EXPECT_EQ(chosen->device().interface.bus().adapter, 5);
}

TEST(MdpManager, NothingFoundIsAnEmptyList) {
  struct Case {
    const char* what;
    std::function<void(testing::SimulatedMdpBuses&)> setup;
    std::vector<std::string> lines;
  };
  // A failed listing also ends in an empty list rather than an error. The log is what tells it
  // apart: it has the failure line and no count of found devices.
  const Case cases[] = {
      {"no connector buses", [](auto&) {}, {"mDP: Found 0 I2C interfaces to probe", "mDP: Found 0 Vexa mDP device(s)"}},
      {"a bus without a unit",
       [](auto& sim) { sim.add_bus("card0-DP-1", 5); },
       {"mDP: Found 1 I2C interfaces to probe", "mDP: Probing I2C interface 0 (service=card0-DP-1 (/dev/i2c-5))",
        fmt::format("mDP: Interface 0 probe failed: KernelError({})", ENXIO), "mDP: Found 0 Vexa mDP device(s)"}},
      {"the buses cannot be listed", [](auto& sim) { sim.buses->fail_find_all(EACCES); },
       {fmt::format("Failed to enumerate I2C interfaces: KernelError({})", EACCES)}},
  };
  for (const auto& c : cases) {
    testing::SimulatedMdpBuses sim;
    c.setup(sim);
    ScopedCapture capture(Level::Debug);
    EXPECT_TRUE(manager::available_devices(sim.system()).empty()) << c.what;
    std::vector<std::string> lines;
    for (const auto& r : capture.records()) lines.push_back(r.message);
    EXPECT_EQ(lines, c.lines) << c.what;
    EXPECT_FALSE(manager::VexaDeviceMdpManager::vexa_device(sim.system())) << c.what;
  }
}

}  // namespace
}  // namespace vexa::device::mdp::unit_tests
