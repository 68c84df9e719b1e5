/*
 * Computes and checks the one-byte sum that closes an EDID block, prints timings, and guards slice
 * sizes. The two checksum functions mirror each other: appending the calculated byte makes the
 * check succeed.
 */
#include "tessa_edid/blocks.h"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

namespace tessa_edid::blocks {

std::uint8_t checksum_calc(std::span<const std::uint8_t> bytes) {
  std::uint8_t sum = 0;
  for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
  // The cast wraps a sum of 0 from 0x100 back to 0; a sum of 0xFE gives 2.
  return static_cast<std::uint8_t>(0x100 - sum);
}

bool checksum_check(std::span<const std::uint8_t> bytes) {
  std::uint8_t sum = 0;
  for (std::uint8_t b : bytes) sum = static_cast<std::uint8_t>(sum + b);
  return sum == 0;
}

std::string debug(const GenericTiming& t) {
  return fmt::format(
      "GenericTiming {{ horz_res: {}, vert_res: {}, refresh_rate: {}, horz_size_mm: {}, vert_size_mm: {} }}",
      t.horz_res, t.vert_res, t.refresh_rate, t.horz_size_mm, t.vert_size_mm);
}

namespace detail {

// Aborting here also works in builds where assert is compiled out.
void require_fill_size(std::span<const std::uint8_t> bytes, std::size_t size) {
  if (bytes.size() < size) {
    std::fputs("Insufficient slice size passed to fill\n", stderr);
    std::abort();
  }
}

void require_parse_size(std::span<const std::uint8_t> bytes, std::size_t size) {
  if (bytes.size() < size) {
    std::fputs("Insufficient slice size passed to parse\n", stderr);
    std::abort();
  }
}

}  // namespace detail
}  // namespace tessa_edid::blocks
