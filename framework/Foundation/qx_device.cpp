/*
 * Interprets the hardware string in two independent ways. platform() matches the text against
 * prefix tables to pick an enum value, while QXDictionaryPlatformInfoFromString() splits it into
 * family, major and minor, and iPadPro() decides from that dictionary alone. The two can therefore
 * differ in detail: "iPad8,1" has no model row and becomes QXDevice_iPad_Unknown, yet its major
 * number 8 makes iPadPro() true. A new model may need a change on both sides.
 */
#include "framework/Foundation/qx_device.h"

#include <array>
#include <cctype>
#include <charconv>
#include <utility>

#include "framework/Foundation/qx_log.h"
#include "framework/Foundation/qx_platform.h"

namespace framework::foundation {
namespace {

using platform::foundation::PlistDictionary;
using platform::foundation::PlistValue;

// Indexed by the numeric value of QXDevicePlatform, so the order must follow the enum exactly; a
// value inserted there needs its name at the same position here.
constexpr std::array<std::string_view, 30> kNames{
    "QXDeviceUnknown", "QXDeviceSimulator", "QXDevice_iPhoneSimulator", "QXDevice_iPadSimulator",
    "QXDevice_AppleTVSimulator", "QXDevice_iPhone1", "QXDevice_iPhone3G", "QXDevice_iPhone3GS", "QXDevice_iPhone4",
    "QXDevice_iPhone4S", "QXDevice_iPhone5", "QXDevice_iPhone5S", "QXDevice_iPod1G", "QXDevice_iPod2G",
    "QXDevice_iPod3G", "QXDevice_iPod4G", "QXDevice_iPod5G", "QXDevice_iPad1", "QXDevice_iPad2", "QXDevice_iPad3",
    "QXDevice_iPad4", "QXDevice_iPadPro1", "QXDeviceAppleTV2", "QXDeviceAppleTV3", "QXDeviceAppleTV4",
    "QXDevice_iPhone_Unknown", "QXDevice_iPod_Unknown", "QXDevice_iPad_Unknown", "QXDevice_AppleTV_Unknown",
    "QXDevice_IFPGA"};

// The number in the string is the hardware model, not the product generation: "iPhone3,1" is
// QXDevice_iPhone4. iPhone1 has no row because its two products differ only in the minor number,
// which platform() tests itself. A model without a row, such as iPad5, falls through to the family
// table.
constexpr std::pair<std::string_view, QXDevicePlatform> kModelPrefixes[] = {
    {"iPhone2", QXDevice_iPhone3GS}, {"iPhone3", QXDevice_iPhone4}, {"iPhone4", QXDevice_iPhone4S},
    {"iPhone5", QXDevice_iPhone5},   {"iPhone6", QXDevice_iPhone5S}, {"iPod1", QXDevice_iPod1G},
    {"iPod2", QXDevice_iPod2G},      {"iPod3", QXDevice_iPod3G},     {"iPod4", QXDevice_iPod4G},
    {"iPod5", QXDevice_iPod5G},      {"iPad1", QXDevice_iPad1},      {"iPad2", QXDevice_iPad2},
    {"iPad3", QXDevice_iPad3},       {"iPad4", QXDevice_iPad4},      {"iPad6", QXDevice_iPadPro1},
    {"AppleTV2", QXDeviceAppleTV2},  {"AppleTV3", QXDeviceAppleTV3},
};

constexpr std::pair<std::string_view, QXDevicePlatform> kFamilyPrefixes[] = {
    {"iPhone", QXDevice_iPhone_Unknown}, {"iPod", QXDevice_iPod_Unknown}, {"iPad", QXDevice_iPad_Unknown},
    {"AppleTV", QXDevice_AppleTV_Unknown}};

// `prefix` ends in the model number: a two-digit model (iPad13,4) does not pass for a one-digit one.
bool model_prefix(std::string_view text, std::string_view prefix) {
  // The length is compared before the character after the prefix is read, which keeps the index in
  // range when the text is exactly the prefix. "iPhone3,1" passes for "iPhone3" because a comma
  // follows.
  return text.starts_with(prefix) && (text.size() == prefix.size() || !std::isdigit(static_cast<unsigned char>(text[prefix.size()])));
}

std::string lower(std::string_view text) {
  std::string out;
  for (const char c : text) out += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// An integer at the front of `text`, which moves past it.
std::optional<std::int64_t> scan_integer(std::string_view& text) {
  std::int64_t value = 0;
  // from_chars skips no blanks and reports overflow as an error, so both a leading blank and a
  // number too large for 64 bits give nullopt, with `text` left where it was.
  const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failed != std::errc()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

// Answers true unless the dictionary shows otherwise: an unreadable string, or a family other than
// iphone, ipod and ipad (such as "x86_64"), counts as Pro.
bool compute_ipad_pro(const QXDevice& device) {
  const auto info = device.platformInfoDictionary();
  if (!info) {
    QXErrorLog(__FILE__, __LINE__, "Failed to read QXDevice -platformInfoDictionary ");
    return true;
  }
  const auto family_value = info->find(QXDeviceFamilyKey);
  const std::string* family = family_value != info->end() ? family_value->second.get<std::string>() : nullptr;
  const std::string name = family ? lower(*family) : std::string();
  if (name == "iphone" || name == "ipod") return false;
  if (name != "ipad") return true;
  const auto major_value = info->find(QXDeviceMajorVersionKey);
  const std::int64_t* major = major_value != info->end() ? major_value->second.get<std::int64_t>() : nullptr;
  // Only majors 1 to 5 are ruled out: "iPad5,1" gives false and "iPad6,3" gives true. A missing
  // major also gives true.
  return !(major != nullptr && *major >= 1 && *major <= 5);
}

}  // namespace

std::string QXStringFromDevicePlatform(std::uint32_t platform) {
  if (platform < kNames.size()) return std::string(kNames[platform]);
  return "QXDevice-Unknown(" + std::to_string(platform) + ")";
}

std::optional<PlistDictionary> QXDictionaryPlatformInfoFromString(const std::optional<std::string>& machine) {
  if (!machine) {
    QXAssertionFailure("machineString", "QXDictionaryPlatformInfoFromString", __FILE__, __LINE__, "machineString is nil");
    return std::nullopt;
  }
  // Has to precede the general scan, which would accept "x86_64" as family "x", major 86 and minor
  // 64, since the underscore counts as punctuation.
  if (machine->starts_with("x86_64")) return PlistDictionary{{std::string(QXDeviceFamilyKey), PlistValue(std::string("x86_64"))}};
  std::string_view rest = *machine;
  // Without a digit, find_first_of returns npos and the whole text becomes the family; the major
  // scan then fails on the empty remainder, as it does for "iFPGA".
  const auto digit = rest.find_first_of("0123456789");
  const std::string_view family = rest.substr(0, digit);
  if (family.empty()) {
    QXLog(__FILE__, __LINE__, QXLogLevel::Info, "failed to scan QXDeviceFamilyKey for `{}`", *machine);
    return std::nullopt;
  }
  rest.remove_prefix(family.size());
  const auto major = scan_integer(rest);
  if (!major) {
    QXLog(__FILE__, __LINE__, QXLogLevel::Info, "Failed to scan QXDeviceMajorVersionKey for `{}`", *machine);
    return std::nullopt;
  }
  // Any run of punctuation separates the numbers. For "iPad8,1" the family is "iPad", the major 8,
  // the comma is skipped and the minor is 1. A minus sign here is skipped too, so the minor is
  // never negative. Text after the minor is ignored.
  std::size_t punctuation = 0;
  while (punctuation < rest.size() && std::ispunct(static_cast<unsigned char>(rest[punctuation]))) ++punctuation;
  if (punctuation == 0) {
    QXLog(__FILE__, __LINE__, QXLogLevel::Info, "failed to scan [punctuationCharacterSet] for `{}`", *machine);
    return std::nullopt;
  }
  rest.remove_prefix(punctuation);
  const auto minor = scan_integer(rest);
  if (!minor) {
    QXLog(__FILE__, __LINE__, QXLogLevel::Info, "Failed to scan QXDeviceMinorVersionKey for `{}`", *machine);
    return std::nullopt;
  }
  return PlistDictionary{{std::string(QXDeviceFamilyKey), PlistValue(std::string(family))},
                         {std::string(QXDeviceMajorVersionKey), PlistValue(*major)},
                         {std::string(QXDeviceMinorVersionKey), PlistValue(*minor)}};
}

const QXDevice& QXDevice::sharedDevice() {
  static const QXDevice device(QXStringForSysctlName("hw.machine"));
  return device;
}

QXDevicePlatform QXDevice::platform() const {
  if (!platformString_) return QXDeviceUnknown;
  const std::string_view text = *platformString_;
  if (text == "iFPGA") return QXDevice_IFPGA;
  // These exact matches must come before the tables, where both strings would end as
  // QXDevice_iPhone_Unknown.
  if (text == "iPhone1,1") return QXDevice_iPhone1;
  if (text == "iPhone1,2") return QXDevice_iPhone3G;
  for (const auto& [prefix, value] : kModelPrefixes) {
    if (model_prefix(text, prefix)) return value;
  }
  for (const auto& [prefix, value] : kFamilyPrefixes) {
    if (text.starts_with(prefix)) return value;
  }
  // The suffix covers "i386"; "x86_64" ends in "64" and needs its own comparison.
  if (text.ends_with("86") || text == "x86_64") return QXDeviceSimulator;
  return QXDeviceUnknown;
}

bool QXDevice::iPadPro() const {
  // The cached answer belongs to the shared object, recognised by its address. Without this test
  // the first device asked would fix the answer for all others. A copy of the shared device is
  // computed afresh.
  if (this == &sharedDevice()) {
    static const bool answer = compute_ipad_pro(*this);
    return answer;
  }
  return compute_ipad_pro(*this);
}

PlistDictionary QXDevice::analyticsInfoDictionary() const {
  PlistDictionary out{{"iPad", PlistValue(isIPad())}};
  // A device without a string gets no "platform" entry, and its "iPad" entry is false.
  if (platformString_) out.emplace("platform", PlistValue(*platformString_));
  return out;
}

}  // namespace framework::foundation
