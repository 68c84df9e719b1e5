/*
 * Pins two pure functions with tables of cases: a dotted version string compared against three
 * numbers, and a byte count turned into a two-line rate text. Each table runs under a scoped
 * trace, so a failure names the row it came from.
 */
#include "app/Orivane/Orivane/bundle_version.h"

#include <gtest/gtest.h>

namespace app::orivane {
namespace {

// Parts compare as numbers from the left, so "2.10" passes 2.9, where a text comparison would not.
// A missing part, or one without leading digits, counts as 0: "1.x.3" reads as 1.0.3.
TEST(BundleVersion, ComparesDottedVersionsPartByPart) {
  struct Case {
    const char* version;
    std::uint64_t major, minor, patch;
    bool at_least;
  };
  const Case cases[] = {
      {"2.1", 2, 1, 0, true},      {"2", 2, 0, 1, false},      {"10.0.0", 9, 9, 9, true},
      {"1.6.7", 1, 6, 7, true},    {"1.x.3", 1, 0, 3, true},   {"1.x.3", 1, 0, 4, false},
      {"1.x.3", 1, 1, 0, false},   {"1.6.7.9", 1, 6, 8, false}, {"3.0", 2, 99, 99, true},
      {"2.10", 2, 9, 0, true},     {"", 0, 0, 0, true},        {"", 0, 0, 1, false},
      {"4beta.2", 4, 2, 0, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.version << " >= " << c.major << "." << c.minor << "." << c.patch);
    EXPECT_EQ(isGreaterThanOrEqualToMajorVersion(c.version, c.major, c.minor, c.patch), c.at_least);
  }
}

// The second line is the count times eight, rounded: 999 bytes are 7992 bits, shown as 8 Kbps.
TEST(BundleVersion, BandwidthShowsBytesAndBitsPerSecond) {
  struct Case {
    std::int64_t bytes;
    const char* text;
  };
  const Case cases[] = {
      {0, "Zero KB/s\nZero Kbps"},
      {999, "999 bytes/s\n8 Kbps"},
      {125000, "125 KB/s\n1 Mbps"},
      {1500000, "1.5 MB/s\n12 Mbps"},
      {1000000000, "1 GB/s\n8 GB"},
      {999999, "1 MB/s\n8 Mbps"},
      {1, "1 byte/s\n8 bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    EXPECT_EQ(bandwidthStringForBytecount(c.bytes), c.text);
  }
}

}  // namespace
}  // namespace app::orivane
