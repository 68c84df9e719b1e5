// NAL units stored length-prefixed (each unit behind its length as 4 big-endian bytes, the layout
// the platform encoder writes) and their conversion to Annex B (each unit behind 00 00 00 01).
// Every type here is a view or a value; views borrow the caller's bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

namespace apple_api::video_toolbox::nalu {

inline constexpr std::size_t kLengthFieldSize = 4;

enum class NalUnitFormat : std::uint8_t { AnnexB = 2 };

enum class NalUnitConversionError : std::uint8_t {
  NoConversionRequired = 0,
  InsufficentData = 1,
  UnexpectedAnnexBStartCode = 2,
  UnexpectedAvccLengthHeader = 3,
  InvalidHeader = 4,
};
std::string_view to_string(NalUnitConversionError error);
// The variant name.
std::string_view debug(NalUnitConversionError error);

struct NalUnitSlice {
  std::span<const std::uint8_t> unit;     // length field and payload
  std::span<const std::uint8_t> header;   // the 4-byte length field
  std::span<const std::uint8_t> payload;  // the bytes after it
};

// Iterates the units of length-prefixed data. Ends when fewer than 4 bytes remain, or at a unit
// whose length runs past the end (never reading beyond it).
class NalUnitSet {
 public:
  explicit NalUnitSet(std::span<const std::uint8_t> data, std::size_t position = 0) : data_(data), position_(position) {}

  std::optional<NalUnitSlice> next();
  // True when the walk stopped at a unit whose length runs past the end of the data.
  bool truncated() const { return truncated_; }

 private:
  std::span<const std::uint8_t> data_;
  std::size_t position_;
  bool truncated_ = false;
};

struct NalUnitAnnexB {
  std::vector<std::uint8_t> bytes;  // start code and payload
  NalUnitFormat format = NalUnitFormat::AnnexB;

  static std::expected<NalUnitAnnexB, NalUnitConversionError> from(const NalUnitSlice& slice);
};

struct NalUnitSetFormatted {
  std::vector<std::uint8_t> bytes;
  NalUnitFormat format = NalUnitFormat::AnnexB;

  // Converts every unit of `set` in order; the first unit that fails ends the walk with its error,
  // a unit running past the end is `InsufficentData`. Formats other than AnnexB stop the program.
  static std::expected<NalUnitSetFormatted, NalUnitConversionError> create(NalUnitSet set, NalUnitFormat format);
};

}  // namespace apple_api::video_toolbox::nalu
