// Cuts an H.264 Annex B byte stream into NAL units (views into the caller's buffer) and classifies
// each by its header byte. Pure functions; the units borrow the buffer, which must outlive them.
#pragma once

#include <fmt/core.h>

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace sorvik_utils::nal_reader {

// The five-bit nal_unit_type values of H.264 Table 7-1 that have a name; every other value
// (16, 17, 18, 22 to 31) is Unspecified.
enum class NalUnitType : std::uint8_t {
  Unspecified = 0,
  CodedSliceNonIdr = 1,
  CodedSlicePartA = 2,
  CodedSlicePartB = 3,
  CodedSlicePartC = 4,
  CodedSliceIdr = 5,
  SupplementalEnhancementInfo = 6,
  SequenceParameterSet = 7,
  PictureParameterSet = 8,
  AccessUnitDelimiter = 9,
  EndOfSequence = 10,
  EndOfStream = 11,
  FillerData = 12,
  SequenceParameterSetExt = 13,
  PrefixNalUnit = 14,
  SubsetSequenceParameterSet = 15,
  CodedSliceAuxNoPartitioning = 19,
  CodedSliceExt = 20,
  CodedSliceExtDepthView = 21,
};

// The type of a NAL header byte (or a bare type value): its low five bits; the forbidden-zero and
// reference-indicator bits are ignored.
NalUnitType from_raw_u8(std::uint8_t byte);

// The debug text of a type: its name.
std::string_view debug_name(NalUnitType type);

struct NalUnit {
  // The whole unit: its start code (if any), header byte and payload, up to the byte before the
  // next unit's start code or the end of the buffer.
  std::span<const std::uint8_t> bytes;
  // Bytes of start code at the front of `bytes` (3, 4, or more with extra leading zeros; 0 for
  // bytes before the buffer's first start code), i.e. the offset of the header byte.
  std::size_t start_code_len = 0;
  NalUnitType unit_type = NalUnitType::Unspecified;

  // The unit without its start code.
  std::span<const std::uint8_t> payload() const { return bytes.subspan(start_code_len); }
};

// The units of `buffer`, in order. Every byte of a non-empty buffer belongs to exactly one unit.
// An empty buffer gives no unit. A unit that has no header byte (a start code that ends the buffer
// or is directly followed by the next start code) is returned with its start code as its only
// bytes and type Unspecified.
std::vector<NalUnit> get_nal_units(std::span<const std::uint8_t> buffer);

}  // namespace sorvik_utils::nal_reader

template <>
struct fmt::formatter<sorvik_utils::nal_reader::NalUnitType> {
  constexpr auto parse(fmt::format_parse_context& ctx) { return ctx.begin(); }
  template <typename FormatContext>
  auto format(sorvik_utils::nal_reader::NalUnitType type, FormatContext& ctx) const {
    return fmt::format_to(ctx.out(), "{}", sorvik_utils::nal_reader::debug_name(type));
  }
};
