/*
 * Converts between the descriptor variant and its 18-byte slot. Descriptor::fill and
 * Descriptor::parse dispatch to helpers for detailed timings, range limits and 13-byte texts,
 * while the remaining kinds are carried by their tag alone. A nonzero byte among the first three
 * marks a detailed timing; otherwise byte 3 is the tag. Tagged kinds do not write those three
 * bytes, so the caller must hand fill a slot where they are already zero. A detailed timing holds
 * no blanking or clock of its own; reduced_blanking derives them on writing.
 */
#include "tessa_edid/blocks/base/descriptor.h"

#include <fmt/format.h>

#include <cmath>

namespace tessa_edid::blocks::base::descriptor {
namespace {

constexpr std::uint8_t kTagSerial = 0xFF;
constexpr std::uint8_t kTagText = 0xFE;
constexpr std::uint8_t kTagRange = 0xFD;
constexpr std::uint8_t kTagName = 0xFC;
constexpr std::uint8_t kTagWhitePoint = 0xFB;
constexpr std::uint8_t kTagStdTimings = 0xFA;
constexpr std::uint8_t kTagColor = 0xF9;
constexpr std::uint8_t kTagCvt = 0xF8;
constexpr std::uint8_t kTagStdTiming3 = 0xF7;
constexpr std::uint8_t kTagDummy = 0x10;

// Converting an out-of-range double to an integer is undefined, so the limits are applied first.
// The negated comparison also turns NaN into 0.
std::uint32_t saturate_u32(double v) {
  if (!(v > 0.0)) return 0;
  if (v >= 4294967295.0) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

// A UTF-8 text cut to at most 13 bytes without splitting a character, then a line feed and space
// padding when shorter than the field.
void write_text(std::span<std::uint8_t> field, const std::string& text) {
  std::size_t n = text.size();
  if (n > 13) {
    // text[n] is the first byte left out. While it is a UTF-8 continuation byte (10xxxxxx) the cut
    // moves back: 12 ASCII letters and a two-byte character make 14 bytes, n goes from 13 to 12,
    // and the whole character is dropped.
    n = 13;
    while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  }
  for (std::size_t i = 0; i < n; ++i) field[i] = static_cast<std::uint8_t>(text[i]);
  // A text of exactly 13 bytes fills the field and gets no line feed.
  if (n < 13) {
    field[n] = 0x0A;
    for (std::size_t i = n + 1; i < 13; ++i) field[i] = 0x20;
  }
}

// Keeps the ASCII bytes and then strips trailing white space, which removes the line feed and
// padding added by write_text. Trailing spaces that belonged to the text go too, and non-ASCII
// characters do not survive a round trip.
std::string read_text(std::span<const std::uint8_t> field) {
  std::string out;
  for (std::uint8_t b : field) {
    if (b < 0x80) out.push_back(static_cast<char>(b));
  }
  while (!out.empty()) {
    const char c = out.back();
    if (c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r' || c == ' ') {
      out.pop_back();
    } else {
      break;
    }
  }
  return out;
}

// Stores the active sizes and millimetre sizes as 12-bit values split over a low byte and a
// nibble, and the clock as 16 bits. For 1920x1080 at 60 Hz the clock is 13332 (0x3414), so bytes 0
// and 1 are 0x14 and 0x34; 1920 (0x780) becomes 0x80 in byte 2 and 0x70 in byte 4.
void fill_detailed(const DetailedTimingDescriptor& t, std::span<std::uint8_t> d) {
  const auto rb = reduced_blanking(t.horz_res, t.vert_res, t.refresh_rate);
  const std::uint32_t h = t.horz_res, v = t.vert_res, b = rb.vblank, o = rb.vsync_offset;
  d[0] = static_cast<std::uint8_t>(rb.pixel_clock);
  d[1] = static_cast<std::uint8_t>(rb.pixel_clock >> 8);
  d[2] = static_cast<std::uint8_t>(h);
  // The 80 blanking pixels must equal the 80 that reduced_blanking adds to the width, or the clock
  // no longer yields the requested rate.
  d[3] = 80;
  d[4] = static_cast<std::uint8_t>(((h >> 8) & 0x0F) << 4);
  d[5] = static_cast<std::uint8_t>(v);
  d[6] = static_cast<std::uint8_t>(b);
  d[7] = static_cast<std::uint8_t>((((v >> 8) & 0x0F) << 4) | ((b >> 8) & 0x0F));
  d[8] = 8;
  d[9] = 32;
  // The vertical sync offset has six bits: the low four share this byte with the sync width of 8
  // lines, and the upper two go into bits 3 and 2 of the next byte.
  d[10] = static_cast<std::uint8_t>(((o & 0x0F) << 4) | 8);
  d[11] = static_cast<std::uint8_t>(((o >> 4) & 0x03) << 2);
  d[12] = static_cast<std::uint8_t>(t.horz_size_mm);
  d[13] = static_cast<std::uint8_t>(t.vert_size_mm);
  d[14] = static_cast<std::uint8_t>((((t.horz_size_mm >> 8) & 0x0F) << 4) | ((t.vert_size_mm >> 8) & 0x0F));
  d[15] = 0;
  d[16] = 0;
  d[17] = 0x1A;
}

// Recovers the refresh rate from the clock and the blanking found in the bytes, so timings with
// other blanking than fill_detailed writes are read correctly too. With clock 13332, 1111 total
// lines and 2000 total pixels, 133320000 / 1111 / 2000 gives 60 Hz.
DetailedTimingDescriptor parse_detailed(std::span<const std::uint8_t> d) {
  DetailedTimingDescriptor t;
  t.horz_res = d[2] + 256u * (d[4] >> 4);
  t.vert_res = d[5] + 256u * (d[7] >> 4);
  const std::uint32_t hblank = d[3] + 256u * (d[4] & 0x0F);
  const std::uint32_t vblank = d[6] + 256u * (d[7] & 0x0F);
  t.horz_size_mm = d[12] + 256u * (d[14] >> 4);
  t.vert_size_mm = d[13] + 256u * (d[14] & 0x0F);
  const std::uint64_t clock_hz = (d[0] | (static_cast<std::uint64_t>(d[1]) << 8)) * 10000u;
  t.refresh_rate = static_cast<double>(clock_hz) / static_cast<double>(t.vert_res + vblank) /
                   static_cast<double>(t.horz_res + hblank);
  return t;
}

void fill_range(const RangeLimitsDescriptor& r, std::span<std::uint8_t> d) {
  d[3] = kTagRange;
  // Bits 0 to 3 flag the offsets of vertical min, vertical max, horizontal min and horizontal max;
  // parse_range tests the same bits. The rate bytes hold the value without the offset, so a 300 Hz
  // maximum is max = 45 with max_offset set.
  d[4] = static_cast<std::uint8_t>(r.vert_field_rate.min_offset | (r.vert_field_rate.max_offset << 1) |
                                   (r.horz_field_rate.min_offset << 2) | (r.horz_field_rate.max_offset << 3));
  d[5] = static_cast<std::uint8_t>(r.vert_field_rate.min);
  d[6] = static_cast<std::uint8_t>(r.vert_field_rate.max);
  d[7] = static_cast<std::uint8_t>(r.horz_field_rate.min);
  d[8] = static_cast<std::uint8_t>(r.horz_field_rate.max);
  d[9] = static_cast<std::uint8_t>(r.max_pixel_clock);
  d[10] = 0x01;
  d[11] = 0x0A;
  for (std::size_t i = 12; i < 18; ++i) d[i] = 0x20;
}

RangeLimitsDescriptor parse_range(std::span<const std::uint8_t> d) {
  RangeLimitsDescriptor r;
  r.vert_field_rate = {d[5], d[6], (d[4] & 0x01) != 0, (d[4] & 0x02) != 0};
  r.horz_field_rate = {d[7], d[8], (d[4] & 0x04) != 0, (d[4] & 0x08) != 0};
  r.max_pixel_clock = d[9];
  return r;
}

// Merges several lambdas into one overload set for std::visit. Since a visitor must accept each
// alternative, adding a kind to DescriptorKind fails to compile until both fill and debug handle
// it.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};

}  // namespace

GenericTiming DetailedTimingDescriptor::to_generic() const {
  return GenericTiming{horz_res, vert_res, refresh_rate, horz_size_mm, vert_size_mm};
}

DetailedTimingDescriptor DetailedTimingDescriptor::from_generic(const GenericTiming& t) {
  // Members are matched by position, here and in to_generic. Reordering the integer fields of
  // either struct would still compile but swap values.
  return DetailedTimingDescriptor{t.horz_res, t.vert_res, t.refresh_rate, t.horz_size_mm, t.vert_size_mm};
}

// Derives the vertical blanking, sync offset and clock that the writers need from size and rate
// alone. 1920x1080 at 60 Hz gives 31 blanking lines, an offset of 17 and a clock of 2000 * 1111 *
// 60 / 10000 = 13332.
ReducedBlanking reduced_blanking(std::uint32_t horz_res, std::uint32_t vert_res, double refresh_rate) {
  const double h = horz_res, v = vert_res, r = refresh_rate;
  // Counts the lines that fit into 0.00046 s, plus one. The line time is the frame period less
  // that interval, divided by the active lines: about 15.006 microseconds in the example, so 30.65
  // + 1 is cut to 31. A rate of 0 makes the line time infinite and yields 1 line.
  const std::uint32_t b = saturate_u32(0.00046 / ((1.0 / r - 0.00046) / v) + 1.0);
  // The 14 lines kept back are the 8 of sync width and 6 behind it. With less blanking than that
  // the offset stays 0, as the unsigned subtraction would wrap.
  const std::uint32_t o = b < 14 ? 0 : b - 14;
  const std::uint32_t p = saturate_u32((h + 80.0) * ((v + b) * r) / 10000.0);
  return ReducedBlanking{b, o, p};
}

void Descriptor::fill(std::span<std::uint8_t> bytes) const {
  detail::require_fill_size(bytes, 18);
  // Kinds without contents write byte 3 only, so whatever the slot held in its other bytes
  // remains.
  std::visit(Overloaded{
                 [&](const Dummy&) { bytes[3] = kTagDummy; },
                 [&](const DetailedTimingDescriptor& t) { fill_detailed(t, bytes); },
                 [&](const SerialNumber& s) {
                   bytes[3] = kTagSerial;
                   write_text(bytes.subspan(5, 13), s.text);
                 },
                 [&](const UnspecifiedText& s) {
                   bytes[3] = kTagText;
                   write_text(bytes.subspan(5, 13), s.text);
                 },
                 [&](const RangeLimitsDescriptor& r) { fill_range(r, bytes); },
                 [&](const Name& s) {
                   bytes[3] = kTagName;
                   write_text(bytes.subspan(5, 13), s.text);
                 },
                 [&](const AdditionalWhitePointData&) { bytes[3] = kTagWhitePoint; },
                 [&](const AdditionalStandardTimings&) { bytes[3] = kTagStdTimings; },
                 [&](const ColorManagement&) { bytes[3] = kTagColor; },
                 [&](const Cvt3ByteTimingCodes&) { bytes[3] = kTagCvt; },
                 [&](const AdditionalStandardTiming3&) { bytes[3] = kTagStdTiming3; },
             },
             kind);
}

void Descriptor::fill_dummy(std::span<std::uint8_t> bytes) {
  detail::require_fill_size(bytes, 18);
  bytes[3] = kTagDummy;
}

Descriptor Descriptor::parse(std::span<const std::uint8_t> bytes) {
  detail::require_parse_size(bytes, 18);
  // This test must precede the switch: in a detailed timing byte 3 is part of the horizontal
  // blanking, not a tag.
  if (bytes[0] != 0 || bytes[1] != 0 || bytes[2] != 0) return Descriptor(parse_detailed(bytes));
  const auto text = bytes.subspan(5, 13);
  switch (bytes[3]) {
    case kTagSerial: return Descriptor(SerialNumber{read_text(text)});
    case kTagText: return Descriptor(UnspecifiedText{read_text(text)});
    case kTagRange: return Descriptor(parse_range(bytes));
    case kTagName: return Descriptor(Name{read_text(text)});
    case kTagWhitePoint: return Descriptor(AdditionalWhitePointData{});
    case kTagStdTimings: return Descriptor(AdditionalStandardTimings{});
    case kTagColor: return Descriptor(ColorManagement{});
    case kTagCvt: return Descriptor(Cvt3ByteTimingCodes{});
    case kTagStdTiming3: return Descriptor(AdditionalStandardTiming3{});
    // Takes the Dummy tag and unknown ones alike, so an unknown descriptor is written back as a
    // Dummy.
    default: return Descriptor(Dummy{});
  }
}

std::string debug(const Descriptor& d) {
  auto rate = [](const RangeLimitFieldRate& r) {
    return fmt::format("RangeLimitFieldRate {{ min: {}, max: {}, min_offset: {}, max_offset: {} }}", r.min,
                       r.max, r.min_offset, r.max_offset);
  };
  // The {:?} format quotes and escapes texts, so control characters inside them stay visible;
  // doubled braces print as single ones.
  return std::visit(
      Overloaded{
          [](const Dummy&) -> std::string { return "Dummy"; },
          [](const DetailedTimingDescriptor& t) -> std::string {
            return fmt::format(
                "DetailedTiming(DetailedTimingDescriptor {{ horz_res: {}, vert_res: {}, refresh_rate: {}, "
                "horz_size_mm: {}, vert_size_mm: {} }})",
                t.horz_res, t.vert_res, t.refresh_rate, t.horz_size_mm, t.vert_size_mm);
          },
          [](const SerialNumber& s) -> std::string { return fmt::format("SerialNumber({:?})", s.text); },
          [](const UnspecifiedText& s) -> std::string { return fmt::format("UnspecifiedText({:?})", s.text); },
          [&](const RangeLimitsDescriptor& r) -> std::string {
            return fmt::format(
                "RangeLimits(RangeLimitsDescriptor {{ vert_field_rate: {}, horz_field_rate: {}, "
                "max_pixel_clock: {} }})",
                rate(r.vert_field_rate), rate(r.horz_field_rate), r.max_pixel_clock);
          },
          [](const Name& s) -> std::string { return fmt::format("Name({:?})", s.text); },
          [](const AdditionalWhitePointData&) -> std::string { return "AdditionalWhitePointData"; },
          [](const AdditionalStandardTimings&) -> std::string { return "AdditionalStandardTimings"; },
          [](const ColorManagement&) -> std::string { return "ColorManagement"; },
          [](const Cvt3ByteTimingCodes&) -> std::string { return "Cvt3ByteTimingCodes"; },
          [](const AdditionalStandardTiming3&) -> std::string { return "AdditionalStandardTiming3"; },
      },
      d.kind);
}

}  // namespace tessa_edid::blocks::base::descriptor
