// Device classification by platform string, and its family and version numbers.
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "framework/Foundation/qx_device.h"

namespace framework::foundation {
namespace {

using platform::foundation::PlistValue;

// Models without a number of their own share one per family: iPad5,3, iPad13,4 and iPad30,1 all
// give 27. The minor number may be missing, as in iPad1, while arm64 and a missing string both
// give 0.
TEST(QXDevice, Classification) {
  struct Case {
    std::optional<std::string> text;
    std::uint32_t platform;
  } cases[] = {{"iFPGA", 29},       {"iPhone1,1", 5},    {"iPhone1,2", 6},   {"iPhone2,1", 7},  {"iPhone6,2", 11},
               {"iPod5,1", 16},     {"iPad1,1", 17},     {"iPad3,4", 19},    {"iPad6,7", 21},   {"iPad5,3", 27},
               {"iPad13,4", 27},    {"iPad30,1", 27},    {"iPad1", 17},      {"AppleTV2,1", 22}, {"AppleTV3,2", 23},
               {"AppleTV5,3", 28},  {"iPhone12,1", 25},  {"iPod9,1", 26},    {"x86_64", 1},     {"i386", 1},
               {"arm64", 0},        {std::nullopt, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(QXDevice(c.text).platform(), c.platform) << c.text.value_or("nil");
  }
  EXPECT_EQ(QXStringFromDevicePlatform(19), "QXDevice_iPad3");
  EXPECT_EQ(QXStringFromDevicePlatform(0), "QXDeviceUnknown");
  EXPECT_EQ(QXStringFromDevicePlatform(29), "QXDevice_IFPGA");
  // 29 is the highest number named here; 30 has no name, so the number itself goes into the text.
  EXPECT_EQ(QXStringFromDevicePlatform(30), "QXDevice-Unknown(30)");
}

// A tablet string is split into family, major and minor, so iPad8,1 gives iPad, 8 and 1. A
// simulator string is accepted as well, but its dictionary has a single entry.
TEST(QXDevice, PlatformInfoDictionary) {
  auto ipad = QXDictionaryPlatformInfoFromString("iPad8,1");
  ASSERT_TRUE(ipad);
  EXPECT_EQ(ipad->at("QXDeviceFamily"), PlistValue(std::string("iPad")));
  EXPECT_EQ(ipad->at("QXDeviceMajorVersion"), PlistValue(std::int64_t{8}));
  EXPECT_EQ(ipad->at("QXDeviceMinorVersion"), PlistValue(std::int64_t{1}));
  auto simulator = QXDictionaryPlatformInfoFromString("x86_64");
  ASSERT_TRUE(simulator);
  EXPECT_EQ(simulator->size(), 1u);
  // Family, major, comma and minor must all be present. Dropping any one of them refuses the whole
  // string instead of giving a partial dictionary.
  for (const char* refused : {"8,1", "iPad", "iPad8", "iPad8,", ""}) {
    EXPECT_EQ(QXDictionaryPlatformInfoFromString(std::string(refused)), std::nullopt) << refused;
  }
  EXPECT_EQ(QXDictionaryPlatformInfoFromString(std::nullopt), std::nullopt);
}

// The platform number cannot decide this answer: iPad5,3 and iPad13,4 are both 27, yet only the
// second is true. The answer is also true for strings that name no tablet, such as AppleTV5,3 and
// garbage, so it must not be read as proof of an iPad.
TEST(QXDevice, ProTabletsAndAnalytics) {
  struct Case {
    std::optional<std::string> text;
    bool pro;
  } cases[] = {{"iPad5,3", false}, {"iPad1,1", false}, {"iPad6,7", true}, {"iPad13,4", true},
               {"iPhone9,1", false}, {"iPod7,1", false}, {"AppleTV5,3", true}, {"garbage", true}, {"x86_64", true}};
  for (const auto& c : cases) EXPECT_EQ(QXDevice(c.text).iPadPro(), c.pro) << c.text.value_or("nil");
  const auto analytics = QXDevice("iPad8,1").analyticsInfoDictionary();
  EXPECT_EQ(analytics.at("platform"), PlistValue(std::string("iPad8,1")));
  EXPECT_EQ(analytics.at("iPad"), PlistValue(true));
  // Without a platform string the key is left out altogether, so readers of the dictionary have to
  // allow for its absence.
  EXPECT_EQ(QXDevice(std::nullopt).analyticsInfoDictionary().count("platform"), 0u);
}

}  // namespace
}  // namespace framework::foundation
