/*
 * Checks the plain data model of a unit: how its information, enumerations and errors turn into
 * text, how factory records are framed, and how the unit type travels through JSON. Most
 * expectations start from one sample record, which a test copies and changes in a single field, so
 * a difference in the output points at that field. The texts are compared literally, spaces and
 * letter case included, which makes a change of wording a test failure. Factory records are
 * decoded from raw bytes and also built and read back.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "sorvik_utils/log.h"
#include "vexa/device.h"
#include "vexa/device/factory_slot.h"
#include "vexa/device/info_json.h"

namespace vexa::device {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The two firmware versions differ in revision, build and hash, so a swap of the image slots shows
// in the texts. The unset hash of image 2 covers printing a zero. Several tests below spell out
// these values, so changing one here means changing their expected strings too.
DeviceInfo sample_info() {
  DeviceInfo info;
  info.unit_type = VexaUnitType::Usbc;
  info.active_image = ActiveFirmwareImage::Image2;
  info.silicon_id = 0x2E100069;
  info.bootloader_version = {1, 0, 0, 100, 0};
  info.fw_version = {FirmwareVersion{1, 4, 2, 3021, 0xAB1}, FirmwareVersion{1, 4, 1, 3000, 0}};
  info.vexa_id = 0x1F;
  return info;
}

// Hashes and ids print in lowercase hexadecimal, while builds print in decimal. The silicon ID is
// padded to sixteen digits, so 0x2E100069 gains eight leading zeros.
TEST(DeviceInfo, DisplaysEightLines) {
  EXPECT_EQ(sample_info().to_string(),
            "  Unit type: Usbc\n"
            "  Bootloader: v1.0.0 (100) 0\n"
            "  Image 1: v1.4.2 (3021) ab1\n"
            "  Image 2: v1.4.1 (3000) 0\n"
            "  Active Firmware: Image 2\n"
            "  Boot status flags: <todo>\n"
            "  Silicon ID: 0x000000002e100069\n"
            "  Unique ID: 0x00000000000000000000000000001f\n");
}

TEST(DeviceInfo, UniqueIdFieldGrowsPastThirtyTwoCharacters) {
  DeviceInfo info = sample_info();
  // The two halves fill all 128 bits, giving 32 hexadecimal digits. With the 0x prefix that makes
  // 34 characters, so the padding width has to act as a minimum and must not cut the value.
  info.vexa_id = (static_cast<info::VexaId>(0xABCDEF0123456789ull) << 64) | 0x0011223344556677ull;
  const std::string text = info.to_string();
  EXPECT_NE(text.find("  Unique ID: 0xabcdef01234567890011223344556677\n"), std::string::npos) << text;
}

TEST(DeviceInfo, DebugListsEveryField) {
  // Here every number is decimal, unlike the display form: the silicon ID 0x2E100069 becomes
  // 772800617, the hash 0xAB1 becomes 2737 and the id 0x1F becomes 31.
  EXPECT_EQ(sample_info().debug(),
            "DeviceInfo { unit_type: Usbc, active_image: Image2, silicon_id: 772800617, bootloader_version: "
            "FirmwareVersion { major: 1, minor: 0, revision: 0, build: 100, git_sha1: 0 }, fw_version: "
            "[FirmwareVersion { major: 1, minor: 4, revision: 2, build: 3021, git_sha1: 2737 }, FirmwareVersion { "
            "major: 1, minor: 4, revision: 1, build: 3000, git_sha1: 0 }], vexa_id: 31 }");
}

// The hardware ID is uppercase hexadecimal without a prefix, padded to 45 characters, or to 48 for
// an mDP unit. For the id 0x1F that means 43 or 46 zeros before the two digits.
TEST(DeviceInfo, HardwareIdWidthDependsOnUnitType) {
  struct Case {
    VexaUnitType type;
    std::size_t zeros;
  };
  for (const Case c : {Case{VexaUnitType::Usbc, 43}, Case{VexaUnitType::Hdmi, 43}, Case{VexaUnitType::Unknown, 43},
                       Case{VexaUnitType::MiniDisplayPort, 46}}) {
    DeviceInfo info = sample_info();
    info.unit_type = c.type;
    EXPECT_EQ(info.formatted_hardware_id(), std::string(c.zeros, '0') + "1F") << info::debug(c.type);
  }
  // The largest id takes 32 digits, so a USB-C unit still gets 13 zeros to reach 45 characters.
  // Padding depends on the digits present and is not a fixed prefix.
  DeviceInfo wide = sample_info();
  wide.vexa_id = ~info::VexaId{0};
  EXPECT_EQ(wide.formatted_hardware_id(), std::string(13, '0') + std::string(32, 'F'));
}

TEST(DeviceModel, EnumerationTexts) {
  EXPECT_EQ(info::to_string(VexaUnitType::Usbc), "USB-C");
  EXPECT_EQ(info::to_string(VexaUnitType::MiniDisplayPort), "mDP");
  EXPECT_EQ(info::to_string(VexaUnitType::Hdmi), "HDMI");
  EXPECT_EQ(info::debug(VexaUnitType::MiniDisplayPort), "MiniDisplayPort");
  EXPECT_EQ(info::to_string(ActiveFirmwareImage::Image1), "Image 1");
  EXPECT_EQ(info::to_string(ActiveFirmwareImage::Bootloader), "Bootloader");
  EXPECT_EQ(info::BootReason{}.to_string(), "Normal Boot");
  // One set element is enough to leave the normal boot text, which belongs to the default value.
  EXPECT_EQ((info::BootReason{{0, 1, 0}}).to_string(), "Unknown Boot");
  EXPECT_EQ(debug(DataSlot::FactoryTestStatus), "FactoryTestStatus");
  // A slot value without a name prints as its number, so an unexpected slot can still be told
  // apart in a log.
  EXPECT_EQ(debug(DataSlot{7}), "DataSlot(7)");
}

// Each error has two texts: a sentence for display and a structural form that names the kind.
// Errors of the USB-C layer are wrapped, so both forms show the outer layer as well as the inner
// cause.
TEST(DeviceError, DisplayAndDebugTexts) {
  using K = DeviceError::Kind;
  using U = VexaDeviceUsbcError::Kind;
  struct Case {
    DeviceError error;
    const char* display;
    const char* debug;
  };
  // InvalidEDID exists in both kinds with different meanings and texts, so the table holds both.
  // The end-of-input and HID rows also carry a message of their own, which has to survive inside
  // the quoted debug form.
  const Case cases[] = {
      {DeviceError::of(K::InitError), "Device initialization error", "InitError"},
      {DeviceError::of(K::CommunicationError), "Communication error", "CommunicationError"},
      {DeviceError::unexpected_eof(), "Packet error reading or parsing data: failed to fill whole buffer",
       "PacketError(Custom { kind: UnexpectedEof, error: \"failed to fill whole buffer\" })"},
      {DeviceError::of(K::FirmwareUpdateError), "Firmware update error", "FirmwareUpdateError"},
      {DeviceError::of(K::InvalidEDID), "EDID does not exist or is invalid", "InvalidEDID"},
      {DeviceError::hid({"Permission denied"}), "Vexa USB-C error: HID error: Permission denied",
       "UsbcError(HidError(HidApiError { message: \"Permission denied\" }))"},
      {DeviceError::usbc_error(U::InvalidEDID), "Vexa USB-C error: EDID provided is invalid", "UsbcError(InvalidEDID)"},
      {DeviceError::usbc_error(U::ValueOutOfRange), "Vexa USB-C error: Value is out of range",
       "UsbcError(ValueOutOfRange)"},
      {DeviceError::usbc_error(U::FailedToReadDeviceInfo), "Vexa USB-C error: Error reading device info",
       "UsbcError(FailedToReadDeviceInfo)"},
      {DeviceError::of(K::DataNotFound), "Storage slot data not found", "DataNotFound"},
      {DeviceError::of(K::DataTooLarge), "Storage slot data is too large", "DataTooLarge"},
      {DeviceError::of(K::DataInvalid), "Storage slot data is invalid", "DataInvalid"},
      {DeviceError::of(K::LostMonitor), "Lost monitor reference", "LostMonitor"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.display);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

// A record is a length byte, 0xFF, the content and a closing 0xFF. In the full-length form the
// length counts those three framing bytes too, so 6 there and 3 in the plain form both describe
// the content 41 42 43.
TEST(FactorySlot, DecodesRecordsAndRefusesBadOnes) {
  Bytes area(64, 0);
  // Overlays the given bytes on a copy of the 64 zero bytes, so cases cannot disturb each other.
  // What follows the given bytes stays zero, which means a case needing a closing 0xFF has to
  // place it itself.
  auto with = [&](std::initializer_list<std::uint8_t> head) {
    Bytes bytes = area;
    std::copy(head.begin(), head.end(), bytes.begin());
    return bytes;
  };
  struct Case {
    const char* name;
    Bytes data;
    bool full_length;
    // Holds either the decoded content or the exact refusal message.
    std::expected<Bytes, std::string> want;
  };
  // The full-length rows pin the order of the length checks: 3 leaves 3 - 3 = 0 content bytes and
  // is refused as zero, while 2 is below the framing itself and gets its own message. For the
  // plain form the limit in 64 bytes is 61, since 2 + 61 + 1 = 64; a length of 62 would need 65.
  const Case cases[] = {
      {"three bytes", with({0x03, 0xFF, 0x41, 0x42, 0x43, 0xFF}), false, Bytes{0x41, 0x42, 0x43}},
      {"full-length form", with({0x06, 0xFF, 0x41, 0x42, 0x43, 0xFF}), true, Bytes{0x41, 0x42, 0x43}},
      {"length 0", with({0x00, 0xFF, 0xFF}), false, std::unexpected("Factory data len byte was 0")},
      {"full length 3", with({0x03, 0xFF, 0xFF}), true, std::unexpected("Factory data len byte was 0")},
      {"full length 2", with({0x02, 0xFF}), true,
       std::unexpected("Factory data len too small for full_len_variant style slot")},
      {"closing byte", with({0x03, 0xFF, 0x41, 0x42, 0x43, 0x00}), false,
       std::unexpected("Factory data closing sentinel value wrong")},
      {"opening byte", with({0x03, 0xFE, 0x41, 0x42, 0x43, 0xFF}), false,
       std::unexpected("Factory data opening sentinel value wrong")},
      {"length 62 in 64", with({62, 0xFF}), false, std::unexpected("Factory data len too large for given data slice")},
      {"length 61 in 64", [&] {
         Bytes b = with({61, 0xFF});
         // Content of 61 bytes occupies indexes 2 to 62, so the closing byte belongs at 63.
         b[63] = 0xFF;
         return b;
       }(), false, Bytes(61, 0)},
      {"record filling the area exactly", Bytes{0x01, 0xFF, 0x07, 0xFF}, false, Bytes{0x07}},
      {"no room for the closing byte", Bytes{0x01, 0xFF, 0x07}, false,
       std::unexpected("Factory data len too large for given data slice")},
      {"empty", Bytes{}, false, std::unexpected("Empty data provided")},
      {"one byte", Bytes{0x01}, false, std::unexpected("Factory data len too large for given data slice")},
  };
  for (const auto& c : cases) {
    const auto got = factory_slot::factory_slot_vec(c.data, c.full_length);
    if (c.want) {
      ASSERT_TRUE(got.has_value()) << c.name << ": " << got.error().to_string();
      EXPECT_EQ(Bytes(got->begin(), got->end()), *c.want) << c.name;
    } else {
      ASSERT_FALSE(got.has_value()) << c.name;
      // Refusals share one error kind, so only the message tells the reasons apart.
      EXPECT_EQ(got.error().kind, sorvik_utils::io::ErrorKind::InvalidData) << c.name;
      EXPECT_EQ(got.error().message, c.want.error()) << c.name;
    }
  }
}

TEST(FactorySlot, RecordReadsBack) {
  const Bytes content{1, 2, 3};
  Bytes record = factory_slot::factory_slot_record(content);
  EXPECT_EQ(record, (Bytes{3, 0xFF, 1, 2, 3, 0xFF}));
  // A stray byte after the closing 0xFF must not become content: decoding goes by the length byte,
  // not by the end of the buffer.
  record.push_back(0);
  const auto back = factory_slot::factory_slot_vec(record, false);
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(Bytes(back->begin(), back->end()), content);
}

TEST(ProgressCallback, LogsOneDecimal) {
  // The capture has to exist before the callbacks run. The second value, 33.333..., shows rounding
  // to one decimal.
  sorvik_utils::log::ScopedCapture capture(sorvik_utils::log::Level::Info);
  (*default_progress_callback())(12.5f);
  (*default_progress_callback())(100.0f / 3.0f);
  EXPECT_EQ(capture.count("Firmware update progress: 12.5%"), 1u);
  EXPECT_EQ(capture.count("Firmware update progress: 33.3%"), 1u);
}

}  // namespace
}  // namespace vexa::device

namespace vexa::device {
namespace {

TEST(VexaUnitTypeJson, ReadsBackByVariantName) {
  // The JSON form is the debug name in quotes, for example "MiniDisplayPort", and not the shorter
  // display text "mDP".
  for (auto type : {VexaUnitType::Unknown, VexaUnitType::Usbc, VexaUnitType::MiniDisplayPort, VexaUnitType::Hdmi}) {
    const auto text = sorvik_utils::json::encode(type);
    ASSERT_TRUE(text.has_value());
    EXPECT_EQ(*text, "\"" + std::string(info::debug(type)) + "\"");
    EXPECT_EQ(sorvik_utils::json::decode_from<VexaUnitType>(*text), type);
  }
  // An unknown name is an error that lists the accepted ones; it does not fall back to the Unknown
  // variant.
  const auto unknown = sorvik_utils::json::decode_from<VexaUnitType>("\"Vga\"");
  ASSERT_FALSE(unknown.has_value());
  EXPECT_NE(unknown.error().text().find("unknown variant `Vga`, expected one of `Unknown`, `Usbc`"),
            std::string::npos)
      << unknown.error().text();
  // A number is refused too, so a variant cannot be given by its numeric value.
  EXPECT_FALSE(sorvik_utils::json::decode_from<VexaUnitType>("1").has_value());
}

}  // namespace
}  // namespace vexa::device
