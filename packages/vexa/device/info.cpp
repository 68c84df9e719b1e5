/*
 * Decodes firmware versions from the two byte layouts and from underscore-separated text, orders
 * them, and prints them and the device information for display, logs and the hardware id. The byte
 * decoders check the length before reading and ignore surplus bytes. `DeviceInfo` builds its texts
 * from the version and enum texts, so a change to one of those shows up in its output too.
 */
#include "vexa/device/info.h"

#include <fmt/core.h>
#include <fmt/format.h>

#include <charconv>
#include <vector>

#include "sorvik_utils/log.h"
#include "vexa/little_endian.h"
#include "vexa/u128_text.h"

namespace vexa::device::info {

namespace {
constexpr std::string_view kTarget = "vexa::device::info";

// "[52, 18, 5]": bytes as a list of decimal numbers.
std::string bytes_debug(std::span<const std::uint8_t> bytes) { return fmt::format("[{}]", fmt::join(bytes, ", ")); }

// A decimal number by the usual integer rules: one optional "+", digits only, no overflow.
template <typename T>
std::optional<T> parse_unsigned(std::string_view piece) {
  // `std::from_chars` does not accept a plus sign, so one is taken off first. A second sign, or a
  // minus, still fails in the conversion.
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  if (piece.empty()) return std::nullopt;
  T value{};
  const auto [end, ec] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // `std::from_chars` stops at the first non-digit without an error, so "12a" would pass as 12 if
  // `end` were not compared. A value too large for `T`, such as 300 for an 8-bit piece, is
  // reported through `ec`.
  if (ec != std::errc{} || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}
}  // namespace

std::string_view to_string(VexaUnitType type) {
  switch (type) {
    case VexaUnitType::Unknown: return "Unknown";
    case VexaUnitType::Usbc: return "USB-C";
    case VexaUnitType::MiniDisplayPort: return "mDP";
    case VexaUnitType::Hdmi: return "HDMI";
  }
  // A value outside the enum gets the same text as the zero enumerator; the other enum texts here
  // fall back in the same way.
  return "Unknown";
}

std::string_view debug(VexaUnitType type) {
  switch (type) {
    case VexaUnitType::Unknown: return "Unknown";
    case VexaUnitType::Usbc: return "Usbc";
    case VexaUnitType::MiniDisplayPort: return "MiniDisplayPort";
    case VexaUnitType::Hdmi: return "Hdmi";
  }
  return "Unknown";
}

std::string_view to_string(ActiveFirmwareImage image) {
  switch (image) {
    case ActiveFirmwareImage::Invalid: return "Invalid";
    case ActiveFirmwareImage::Bootloader: return "Bootloader";
    case ActiveFirmwareImage::Image1: return "Image 1";
    case ActiveFirmwareImage::Image2: return "Image 2";
  }
  return "Invalid";
}

std::string_view debug(ActiveFirmwareImage image) {
  switch (image) {
    case ActiveFirmwareImage::Invalid: return "Invalid";
    case ActiveFirmwareImage::Bootloader: return "Bootloader";
    case ActiveFirmwareImage::Image1: return "Image1";
    case ActiveFirmwareImage::Image2: return "Image2";
  }
  return "Invalid";
}

std::string BootReason::to_string() const {
  return flags == std::array<std::uint8_t, 3>{} ? "Normal Boot" : "Unknown Boot";
}

std::string_view to_string(ParseFirmwareVersionError error) {
  return error == ParseFirmwareVersionError::ImproperlyFormatted ? "ImproperlyFormatted" : "ParseValueError";
}

std::expected<FirmwareVersion, DeviceError> FirmwareVersion::from_bytes_usbc(std::span<const std::uint8_t> bytes) {
  sorvik_utils::log::trace(kTarget, "Parsing firmware bytes: {}", bytes_debug(bytes));
  if (bytes.size() < 4) return std::unexpected(DeviceError::unexpected_eof());
  FirmwareVersion v;
  // The bytes CD 0B 02 14 give build 0x0BCD = 3021, revision 2, major 1 and minor 4. This layout
  // carries no source hash, so `git_sha1` stays 0.
  v.build = read_le16(bytes, 0);
  v.revision = bytes[2];
  v.major = static_cast<std::uint8_t>(bytes[3] >> 4);
  v.minor = static_cast<std::uint8_t>(bytes[3] & 0x0F);
  return v;
}

std::expected<FirmwareVersion, DeviceError> FirmwareVersion::from_bytes_ddc_vcp(std::span<const std::uint8_t> bytes) {
  sorvik_utils::log::trace(kTarget, "Parsing firmware bytes: {}", bytes_debug(bytes));
  // Eleven bytes are four for the hash, three for major, minor and revision, and four for the
  // build.
  if (bytes.size() < 11) return std::unexpected(DeviceError::unexpected_eof());
  FirmwareVersion v;
  v.git_sha1 = read_le32(bytes, 0);
  v.major = bytes[4];
  v.minor = bytes[5];
  v.revision = bytes[6];
  v.build = read_le32(bytes, 7);
  return v;
}

std::expected<FirmwareVersion, ParseFirmwareVersionError> FirmwareVersion::from_str(std::string_view text) {
  std::vector<std::string_view> pieces;
  // Splits at each underscore and keeps empty pieces. "1_4_2_3021_x" gives five pieces, of which
  // the first four count, while "1__2_3" has enough pieces but fails later as ParseValueError
  // because the second is empty. Empty text gives one empty piece and so is ImproperlyFormatted.
  for (std::size_t start = 0;;) {
    const auto end = text.find('_', start);
    pieces.push_back(text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  if (pieces.size() < 4) return std::unexpected(ParseFirmwareVersionError::ImproperlyFormatted);
  const auto major = parse_unsigned<std::uint8_t>(pieces[0]);
  const auto minor = parse_unsigned<std::uint8_t>(pieces[1]);
  const auto revision = parse_unsigned<std::uint8_t>(pieces[2]);
  const auto build = parse_unsigned<std::uint32_t>(pieces[3]);
  if (!major || !minor || !revision || !build) return std::unexpected(ParseFirmwareVersionError::ParseValueError);
  // The text form has no hash, so the result is not equal to a version that carries a nonzero one;
  // compare by order to match such versions.
  return FirmwareVersion{*major, *minor, *revision, *build, 0};
}

// The order is weak because versions that differ only in `git_sha1` tie: `<=` and `>=` both hold
// for them while `==` is false.
std::weak_ordering FirmwareVersion::operator<=>(const FirmwareVersion& other) const {
  if (auto c = major <=> other.major; c != 0) return c;
  if (auto c = minor <=> other.minor; c != 0) return c;
  if (auto c = revision <=> other.revision; c != 0) return c;
  return build <=> other.build;
}

std::string FirmwareVersion::to_string() const {
  return fmt::format("{}.{}.{} ({}) {:x}", major, minor, revision, build, git_sha1);
}

std::string FirmwareVersion::debug() const {
  // The hash is decimal here but hexadecimal in `to_string`: 2737 against ab1.
  return fmt::format("FirmwareVersion {{ major: {}, minor: {}, revision: {}, build: {}, git_sha1: {} }}", major, minor,
                     revision, build, git_sha1);
}

namespace {
std::string hex(VexaId value, bool upper) {
  // The loop below yields no digits for zero, so zero needs its own answer.
  if (value == 0) return "0";
  std::string digits;
  const char* alphabet = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  // Takes the lowest four bits first and inserts each digit at the front, so 0xAB1 grows as "1",
  // "b1", "ab1".
  for (; value != 0; value >>= 4) digits.insert(digits.begin(), alphabet[static_cast<unsigned>(value & 0xF)]);
  return digits;
}

std::string zero_padded(std::string digits, std::size_t width) {
  // Longer text is returned uncut, so `width` is a minimum.
  if (digits.size() < width) digits.insert(0, width - digits.size(), '0');
  return digits;
}

}  // namespace

std::string DeviceInfo::to_string() const {
  std::string text;
  // The `info::` prefix is needed: inside this struct a plain `debug` or `to_string` finds the
  // member function, which takes no argument.
  text += fmt::format("  Unit type: {}\n", info::debug(unit_type));
  text += fmt::format("  Bootloader: v{}\n", bootloader_version.to_string());
  text += fmt::format("  Image 1: v{}\n", fw_version[0].to_string());
  text += fmt::format("  Image 2: v{}\n", fw_version[1].to_string());
  text += fmt::format("  Active Firmware: {}\n", info::to_string(active_image));
  text += "  Boot status flags: <todo>\n";
  // "0x" counts toward the field widths.
  text += fmt::format("  Silicon ID: 0x{:016x}\n", silicon_id);
  // A 128-bit id can have up to 32 hexadecimal digits, so a large one makes this line wider than
  // the padding.
  text += fmt::format("  Unique ID: 0x{}\n", zero_padded(hex(vexa_id, false), 30));
  return text;
}

std::string DeviceInfo::debug() const {
  return fmt::format(
      "DeviceInfo {{ unit_type: {}, active_image: {}, silicon_id: {}, bootloader_version: {}, fw_version: [{}, {}], "
      "vexa_id: {} }}",
      info::debug(unit_type), info::debug(active_image), silicon_id, bootloader_version.debug(), fw_version[0].debug(),
      fw_version[1].debug(), u128_decimal(vexa_id));
}

std::string DeviceInfo::formatted_hardware_id() const {
  // The id has at most 32 digits, so the result starts with at least 16 zeros for an mDP unit and
  // 13 for the rest.
  return zero_padded(hex(vexa_id, true), unit_type == VexaUnitType::MiniDisplayPort ? 48 : 45);
}

}  // namespace vexa::device::info
