/*
 * Builds firmware image sets in memory. image_info() fills one information block, image_set() lays
 * out the images and stamps the blocks into them, and plain_image_set() combines the two for a
 * boot image and two main images.
 */
#include "vexa/testing/firmware_images.h"

#include <algorithm>

namespace vexa::testing {

firmware::decrypted::Info image_info(std::uint32_t fw_length, std::uint8_t major, std::uint32_t build,
                                     std::string_view firmware_id) {
  firmware::decrypted::Info info;
  info.git_sha1 = 0x00c0ffee;
  info.major = major;
  info.minor = 2;
  info.revision = 3;
  info.build = build;
  info.magic = {'V', 'X', 'F', 'W'};
  info.reserved = 0x5a;
  // An id longer than the field is cut to fit.
  std::copy_n(firmware_id.begin(), std::min(firmware_id.size(), info.firmware_id.size()), info.firmware_id.begin());
  info.fw_length = fw_length;
  return info;
}

firmware::Bytes image_set(const std::vector<firmware::decrypted::Info>& infos, std::size_t trailing) {
  constexpr std::size_t kBlockEnd = firmware::decrypted::kInfoOffset + firmware::decrypted::kInfoLength;
  firmware::Bytes out;
  std::size_t last_start = 0;
  for (std::size_t n = 0; n < infos.size(); ++n) {
    last_start = out.size();
    // The pattern differs by image, so misplaced content shows: image 0 starts with byte 1, image
    // 1 with byte 32.
    for (std::uint32_t i = 0; i < infos[n].fw_length; ++i) out.push_back(static_cast<std::uint8_t>(i * 7 + n * 31 + 1));
  }
  // A last image too short for its own block still carries one past its end.
  out.resize(std::max(out.size() + trailing, last_start + kBlockEnd), 0xee);
  // Blocks go in only after all content exists, because a short image's block reaches into the
  // next one. Lengths 256 and 4096 put them at 192 and 448.
  std::size_t start = 0;
  for (const auto& info : infos) {
    const firmware::Bytes block = info.to_bytes();
    std::copy(block.begin(), block.end(), out.begin() + static_cast<std::ptrdiff_t>(start + firmware::decrypted::kInfoOffset));
    start += info.fw_length;
  }
  return out;
}

firmware::Bytes plain_image_set(std::uint32_t l0, std::uint32_t l1, std::uint32_t l2) {
  return image_set({image_info(l0, 1, 7), image_info(l1, 10, 42), image_info(l2, 10, 42)});
}

}  // namespace vexa::testing
