// Dotted version strings and byte rates as the application shows them.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace app::orivane {

// Whether `version` ("major[.minor[.patch]]", later parts ignored, a part that is not a number
// reading 0) is at least major.minor.patch.
bool isGreaterThanOrEqualToMajorVersion(std::string_view version, std::uint64_t major, std::uint64_t minor,
                                        std::uint64_t patch);

// Decimal units in file-size style: "Zero KB", "999 bytes", KB whole, MB with one decimal, GB and
// above with two (trailing zeros dropped).
std::string byteCountString(std::int64_t bytes);

// "<bytes>/s\n<bits>" with the bit count's "MB" turned into "Mbps" and "KB" into "Kbps":
// 125000 gives "125 KB/s\n1 Mbps".
std::string bandwidthStringForBytecount(std::int64_t bytes_per_second);

}  // namespace app::orivane
