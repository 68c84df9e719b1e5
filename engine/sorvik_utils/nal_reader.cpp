/*
 * Splits a byte stream wherever two or more zero bytes are followed by 0x01, and labels each piece
 * by the low five bits of the byte after that marker. get_nal_units makes one forward pass and
 * closes a unit only when the next start code or the buffer's end shows where it stops. It hands
 * each header byte to from_raw_u8, and the results are views, so no payload is copied.
 */
#include "sorvik_utils/nal_reader.h"

namespace sorvik_utils::nal_reader {

NalUnitType from_raw_u8(std::uint8_t byte) {
  // For example, 0x67 & 0x1F is 7, SequenceParameterSet. The range test comes before the cast so
  // that the result is always a named enumerator.
  const std::uint8_t t = byte & 0x1F;
  if ((t >= 1 && t <= 15) || (t >= 19 && t <= 21)) return static_cast<NalUnitType>(t);
  return NalUnitType::Unspecified;
}

std::string_view debug_name(NalUnitType type) {
  switch (type) {
    case NalUnitType::Unspecified: return "Unspecified";
    case NalUnitType::CodedSliceNonIdr: return "CodedSliceNonIdr";
    case NalUnitType::CodedSlicePartA: return "CodedSlicePartA";
    case NalUnitType::CodedSlicePartB: return "CodedSlicePartB";
    case NalUnitType::CodedSlicePartC: return "CodedSlicePartC";
    case NalUnitType::CodedSliceIdr: return "CodedSliceIdr";
    case NalUnitType::SupplementalEnhancementInfo: return "SupplementalEnhancementInfo";
    case NalUnitType::SequenceParameterSet: return "SequenceParameterSet";
    case NalUnitType::PictureParameterSet: return "PictureParameterSet";
    case NalUnitType::AccessUnitDelimiter: return "AccessUnitDelimiter";
    case NalUnitType::EndOfSequence: return "EndOfSequence";
    case NalUnitType::EndOfStream: return "EndOfStream";
    case NalUnitType::FillerData: return "FillerData";
    case NalUnitType::SequenceParameterSetExt: return "SequenceParameterSetExt";
    case NalUnitType::PrefixNalUnit: return "PrefixNalUnit";
    case NalUnitType::SubsetSequenceParameterSet: return "SubsetSequenceParameterSet";
    case NalUnitType::CodedSliceAuxNoPartitioning: return "CodedSliceAuxNoPartitioning";
    case NalUnitType::CodedSliceExt: return "CodedSliceExt";
    case NalUnitType::CodedSliceExtDepthView: return "CodedSliceExtDepthView";
  }
  return "Unspecified";
}

std::vector<NalUnit> get_nal_units(std::span<const std::uint8_t> buffer) {
  std::vector<NalUnit> units;
  if (buffer.empty()) return units;

  auto unit_of = [&](std::size_t begin, std::size_t end, std::size_t header) {
    // A header index at or past the unit's end means the unit is a bare start code.
    NalUnitType type = header < end ? from_raw_u8(buffer[header]) : NalUnitType::Unspecified;
    return NalUnit{buffer.subspan(begin, end - begin), header - begin, type};
  };

  // Three positions carry the scan: the run of zeros just before i, where the open unit begins,
  // and where its header byte should be. With no start code yet, begin and header are both 0,
  // which gives leading bytes a start code length of 0.
  std::size_t zeros = 0;
  std::size_t begin = 0;
  std::size_t header = 0;
  for (std::size_t i = 0; i < buffer.size(); ++i) {
    const std::uint8_t byte = buffer[i];
    if (byte == 0x00) {
      ++zeros;
      continue;
    }
    if (byte == 0x01 && zeros >= 2) {
      // The whole zero run goes to the new unit, even zeros that trailed the previous payload. In
      // 00 00 00 01 67 00 00 01 68, the second marker is at i = 7 with zeros = 2, so start is 5
      // and the first unit is bytes 0 to 4.
      const std::size_t start = i - zeros;
      // A start code at offset 0 has no unit before it; closing one here would emit an empty unit.
      if (start != 0) {
        units.push_back(unit_of(begin, start, header));
        begin = start;
      }
      header = i + 1;
    }
    zeros = 0;
  }
  // No later start code closes the last unit, so the buffer's end does.
  units.push_back(unit_of(begin, buffer.size(), header));
  return units;
}

}  // namespace sorvik_utils::nal_reader
