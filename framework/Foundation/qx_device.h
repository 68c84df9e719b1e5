// A tablet or phone described by its hardware platform string ("iPad8,1"): its product
// classification, its family and version numbers, and whether it counts as a Pro tablet. The
// shared device reads this machine's "hw.machine". Immutable after creation; safe from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/property_list.h"

namespace framework::foundation {

enum QXDevicePlatform : std::uint32_t {
  QXDeviceUnknown = 0, QXDeviceSimulator, QXDevice_iPhoneSimulator, QXDevice_iPadSimulator, QXDevice_AppleTVSimulator,
  QXDevice_iPhone1, QXDevice_iPhone3G, QXDevice_iPhone3GS, QXDevice_iPhone4, QXDevice_iPhone4S, QXDevice_iPhone5,
  QXDevice_iPhone5S, QXDevice_iPod1G, QXDevice_iPod2G, QXDevice_iPod3G, QXDevice_iPod4G, QXDevice_iPod5G,
  QXDevice_iPad1, QXDevice_iPad2, QXDevice_iPad3, QXDevice_iPad4, QXDevice_iPadPro1, QXDeviceAppleTV2,
  QXDeviceAppleTV3, QXDeviceAppleTV4, QXDevice_iPhone_Unknown, QXDevice_iPod_Unknown, QXDevice_iPad_Unknown,
  QXDevice_AppleTV_Unknown, QXDevice_IFPGA
};

inline constexpr std::string_view QXDeviceFamilyKey = "QXDeviceFamily";
inline constexpr std::string_view QXDeviceMajorVersionKey = "QXDeviceMajorVersion";
inline constexpr std::string_view QXDeviceMinorVersionKey = "QXDeviceMinorVersion";
inline constexpr std::string_view QXDevicePlatformStringKey = "QXDevicePlatformString";

// The value's name, or "QXDevice-Unknown(<value>)" above 29.
std::string QXStringFromDevicePlatform(std::uint32_t platform);
// Family, major and minor of "iPad8,1"; only the family for "x86_64..."; none (logged) otherwise.
std::optional<platform::foundation::PlistDictionary> QXDictionaryPlatformInfoFromString(
    const std::optional<std::string>& machine);

class QXDevice {
 public:
  static const QXDevice& sharedDevice();
  explicit QXDevice(std::optional<std::string> platform_string) : platformString_(std::move(platform_string)) {}

  const std::optional<std::string>& platformString() const { return platformString_; }
  std::optional<platform::foundation::PlistDictionary> platformInfoDictionary() const {
    return QXDictionaryPlatformInfoFromString(platformString_);
  }
  QXDevicePlatform platform() const;
  bool isIPad() const { return platformString_ && platformString_->find("iPad") != std::string::npos; }
  // For this device's dictionary; the shared device's answer is computed once.
  bool iPadPro() const;
  platform::foundation::PlistDictionary analyticsInfoDictionary() const;

 private:
  std::optional<std::string> platformString_;
};

}  // namespace framework::foundation
