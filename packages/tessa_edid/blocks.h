// Shared pieces of every EDID block: the checksum helpers, the timing form in which timings pass
// between blocks and callers, and the interface of an extension block.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessa_edid::blocks {

using Bytes = std::vector<std::uint8_t>;

// The byte that makes the 8-bit sum of `bytes` plus itself zero (0 for no bytes).
std::uint8_t checksum_calc(std::span<const std::uint8_t> bytes);
// Whether the 8-bit sum of `bytes` is zero (true for no bytes).
bool checksum_check(std::span<const std::uint8_t> bytes);

// A timing by its active size, refresh rate and image size; the blanking is derived when written.
struct GenericTiming {
  std::uint32_t horz_res = 0;
  std::uint32_t vert_res = 0;
  double refresh_rate = 0.0;
  std::uint32_t horz_size_mm = 0;
  std::uint32_t vert_size_mm = 0;

  bool operator==(const GenericTiming&) const = default;
};

std::string debug(const GenericTiming& timing);

// One extension block of an EDID. Owned by its `Edid`; not shared between threads while mutated.
class ExtBlock {
 public:
  virtual ~ExtBlock() = default;
  virtual std::string_view name() const = 0;
  // The block's 128 bytes.
  virtual Bytes generate_bytes() const = 0;
  virtual void add_timing(const GenericTiming& timing) = 0;
  virtual std::optional<GenericTiming> get_timing() const = 0;
};

namespace detail {
// Writers and readers stop the program when handed a slice shorter than their field: that is a
// programming error of the caller, never a property of outside input.
void require_fill_size(std::span<const std::uint8_t> bytes, std::size_t size);
void require_parse_size(std::span<const std::uint8_t> bytes, std::size_t size);
}  // namespace detail

}  // namespace tessa_edid::blocks
