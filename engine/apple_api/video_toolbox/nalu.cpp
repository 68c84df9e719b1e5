#include "apple_api/video_toolbox/nalu.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>

#include "sorvik_utils/log.h"

namespace apple_api::video_toolbox::nalu {
namespace {

constexpr std::array<std::uint8_t, 4> kStartCode = {0, 0, 0, 1};

// Why a unit cannot be converted: it is already in Annex B form, or it has no payload.
std::optional<NalUnitConversionError> refusal(const NalUnitSlice& slice) {
  if (slice.header.size() >= kStartCode.size() && std::equal(kStartCode.begin(), kStartCode.end(), slice.header.begin())) {
    return NalUnitConversionError::UnexpectedAnnexBStartCode;
  }
  if (slice.payload.empty()) return NalUnitConversionError::InvalidHeader;
  return std::nullopt;
}

void append_annex_b(std::vector<std::uint8_t>& out, const NalUnitSlice& slice) {
  out.insert(out.end(), kStartCode.begin(), kStartCode.end());
  out.insert(out.end(), slice.payload.begin(), slice.payload.end());
}

}  // namespace

std::string_view to_string(NalUnitConversionError error) {
  switch (error) {
    case NalUnitConversionError::NoConversionRequired: return "Already in the existing format – no conversion required";
    case NalUnitConversionError::InsufficentData: return "Insufficent data";
    case NalUnitConversionError::UnexpectedAnnexBStartCode:
      return "Unexpected Annex-b start code when expecting AVCC header length instead";
    case NalUnitConversionError::UnexpectedAvccLengthHeader:
      return "Unexpected AVCC header length when expecting an Annex-b start code instead";
    case NalUnitConversionError::InvalidHeader: return "Invalid AVCC length header";
  }
  return "";
}

std::string_view debug(NalUnitConversionError error) {
  switch (error) {
    case NalUnitConversionError::NoConversionRequired: return "NoConversionRequired";
    case NalUnitConversionError::InsufficentData: return "InsufficentData";
    case NalUnitConversionError::UnexpectedAnnexBStartCode: return "UnexpectedAnnexBStartCode";
    case NalUnitConversionError::UnexpectedAvccLengthHeader: return "UnexpectedAvccLengthHeader";
    case NalUnitConversionError::InvalidHeader: return "InvalidHeader";
  }
  return "";
}

std::optional<NalUnitSlice> NalUnitSet::next() {
  if (position_ >= data_.size() || data_.size() - position_ < kLengthFieldSize) return std::nullopt;
  const auto at = data_.subspan(position_);
  const std::uint64_t length = (std::uint64_t{at[0]} << 24) | (std::uint64_t{at[1]} << 16) |
                               (std::uint64_t{at[2]} << 8) | std::uint64_t{at[3]};
  if (length > at.size() - kLengthFieldSize) {
    truncated_ = true;
    return std::nullopt;
  }
  const auto unit = at.first(kLengthFieldSize + length);
  position_ += unit.size();
  return NalUnitSlice{unit, unit.first(kLengthFieldSize), unit.subspan(kLengthFieldSize)};
}

std::expected<NalUnitAnnexB, NalUnitConversionError> NalUnitAnnexB::from(const NalUnitSlice& slice) {
  if (auto refused = refusal(slice)) return std::unexpected(*refused);
  NalUnitAnnexB converted;
  converted.bytes.reserve(kStartCode.size() + slice.payload.size());
  append_annex_b(converted.bytes, slice);
  return converted;
}

std::expected<NalUnitSetFormatted, NalUnitConversionError> NalUnitSetFormatted::create(NalUnitSet set,
                                                                                       NalUnitFormat format) {
  if (format != NalUnitFormat::AnnexB) {
    sorvik_utils::log::error("apple_api::video_toolbox::nalu", "unimplemented NAL unit format {}",
                             static_cast<int>(format));
    std::fprintf(stderr, "unimplemented NAL unit format %d\n", static_cast<int>(format));
    std::abort();
  }
  NalUnitSetFormatted formatted;
  formatted.format = format;
  while (auto slice = set.next()) {
    // Written in place rather than through NalUnitAnnexB, so each payload is copied once.
    if (auto refused = refusal(*slice)) return std::unexpected(*refused);
    append_annex_b(formatted.bytes, *slice);
  }
  if (set.truncated()) return std::unexpected(NalUnitConversionError::InsufficentData);
  return formatted;
}

}  // namespace apple_api::video_toolbox::nalu
