/*
 * Unwraps the framed record of a factory slot and builds the same frame for writing. Reading
 * checks the length before it looks at either sentinel, which keeps the indexes inside the data,
 * and answers a view that lives no longer than the caller's buffer.
 */
#include "vexa/device/factory_slot.h"

#include "sorvik_utils/log.h"

namespace vexa::device::factory_slot {

namespace {
constexpr std::string_view kTarget = "vexa::device::factory_slot";
constexpr std::uint8_t kSentinel = 0xFF;

std::unexpected<sorvik_utils::io::IoError> invalid(std::string text) {
  return std::unexpected(sorvik_utils::io::IoError::custom(sorvik_utils::io::ErrorKind::InvalidData, std::move(text)));
}
}  // namespace

std::expected<std::span<const std::uint8_t>, sorvik_utils::io::IoError> factory_slot_vec(
    std::span<const std::uint8_t> data, bool full_len_variant) {
  namespace log = sorvik_utils::log;
  if (data.empty()) return invalid("Empty data provided");
  std::size_t length = data[0];
  if (full_len_variant) {
    // `length` is unsigned, so subtracting 3 from a smaller value would wrap to a huge one. A
    // length byte of 8 leaves 5 content bytes.
    if (length < 3) {
      log::error(kTarget, "Unexpectedly small full_len_variant length byte: {}", length);
      return invalid("Factory data len too small for full_len_variant style slot");
    }
    length -= 3;
  }
  if (length == 0) {
    log::warn(kTarget, "No data found at given factory slot, len byte was 0");
    return invalid("Factory data len byte was 0");
  }
  // The closing sentinel sits at index `length + 2`, which must exist: 5 content bytes need at
  // least 8 bytes of data.
  if (length + 2 >= data.size()) {
    log::error(kTarget, "{} bytes can't contain payload of {} bytes & sentinel", data.size(), length);
    return invalid("Factory data len too large for given data slice");
  }
  if (data[1] != kSentinel) {
    log::warn(kTarget, "Invalid data found at given factory slot, wrong sentinel value: {}", data[1]);
    return invalid("Factory data opening sentinel value wrong");
  }
  if (data[length + 2] != kSentinel) {
    log::error(kTarget, "Factory slot closing sentinel wrong value: {}", data[length + 2]);
    return invalid("Factory data closing sentinel value wrong");
  }
  return data.subspan(2, length);
}

std::vector<std::uint8_t> factory_slot_record(std::span<const std::uint8_t> content) {
  std::vector<std::uint8_t> record;
  record.reserve(content.size() + 3);
  // The cast keeps the low eight bits, hence the caller's size limit. Empty content gives 0, 0xFF,
  // 0xFF, which `factory_slot_vec` rejects as no data.
  record.push_back(static_cast<std::uint8_t>(content.size()));
  record.push_back(kSentinel);
  record.insert(record.end(), content.begin(), content.end());
  record.push_back(kSentinel);
  return record;
}

}  // namespace vexa::device::factory_slot
