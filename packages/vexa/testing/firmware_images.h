// Plain firmware image sets built in memory for tests: images back to back, each with its own
// byte pattern and its information block written at its offset 192.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "vexa/firmware/decrypted.h"

namespace vexa::testing {

// git_sha1 0x00c0ffee, minor 2, revision 3, magic "VXFW", reserved 0x5a.
firmware::decrypted::Info image_info(std::uint32_t fw_length, std::uint8_t major, std::uint32_t build,
                                     std::string_view firmware_id = "vexa-hdmi");

// An image shorter than 222 bytes has its block land in the next image's content.
firmware::Bytes image_set(const std::vector<firmware::decrypted::Info>& infos, std::size_t trailing = 0);

// Boot 1.2.3 build 7, images 1 and 2 at 10.2.3 build 42, unsigned.
firmware::Bytes plain_image_set(std::uint32_t l0 = 256, std::uint32_t l1 = 4096, std::uint32_t l2 = 4096);

}  // namespace vexa::testing
