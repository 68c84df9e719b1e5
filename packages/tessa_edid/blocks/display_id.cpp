/*
 * Writes and reads a 128-byte DisplayID extension block holding lists of 20-byte timings.
 * generate_bytes lays out a header, then data blocks as far as they fit, then one checksum for the
 * section and one for the whole block; parse_from_bytes checks both before it walks the data
 * blocks. The blanking comes from the same reduced_blanking rule as the base block's detailed
 * timings. Data blocks of other types are skipped on reading and so are absent from regenerated
 * bytes.
 */
#include "tessa_edid/blocks/display_id.h"

#include <algorithm>

#include "sorvik_utils/log.h"
#include "tessa_edid/blocks/base/descriptor.h"

namespace tessa_edid::blocks::display_id {
namespace {

constexpr std::uint8_t kExtensionTag = 0x70;
constexpr std::uint8_t kTypeITiming = 0x03;
constexpr std::size_t kBlockSize = 128;
constexpr std::size_t kFirstDataByte = 5;
constexpr std::size_t kDescriptorSize = 20;
constexpr std::size_t kBlockHeaderSize = 3;

std::uint8_t version_byte(DisplayIdVersion v) {
  switch (v) {
    case DisplayIdVersion::V1_2: return 0x12;
    case DisplayIdVersion::V1_3: return 0x13;
    // V2_0 leaves the switch for the final return, which also serves values outside the
    // enumeration.
    case DisplayIdVersion::V2_0: break;
  }
  return 0x20;
}

std::optional<DisplayIdVersion> version_from_byte(std::uint8_t b) {
  switch (b) {
    case 0x12: return DisplayIdVersion::V1_2;
    case 0x13: return DisplayIdVersion::V1_3;
    case 0x20: return DisplayIdVersion::V2_0;
    default: return std::nullopt;
  }
}

// Compares the ratio times 100, cut to an integer, so near matches share a code: 1920x1080 and
// 1366x768 both give 177 and code 4. 3440x1440 gives 238, which matches nothing and becomes 8.
std::uint8_t aspect_code(std::uint32_t h, std::uint32_t v) {
  const double a = static_cast<double>(h) / static_cast<double>(v) * 100.0;
  if (!(a >= 0.0) || a >= 1000.0) return 8;  // also catches a zero height
  switch (static_cast<unsigned>(a)) {
    case 100: return 0;
    case 125: return 1;
    case 133: return 2;
    case 166: return 3;
    case 177: return 4;
    case 160: return 5;
    case 237: return 6;
    case 189: return 7;
    default: return 8;
  }
}

void put_u16(std::span<std::uint8_t> d, std::size_t at, std::uint32_t v) {
  d[at] = static_cast<std::uint8_t>(v);
  d[at + 1] = static_cast<std::uint8_t>(v >> 8);
}

// Sizes and blanking are stored minus one, so 1920 is written as 1919 and 79 stands for 80
// blanking pixels, the number reduced_blanking assumes. Both resolutions must be at least 1, or
// the unsigned subtraction wraps. The physical size has no place in these bytes.
void write_descriptor(const GenericTiming& t, std::span<std::uint8_t> d) {
  const auto rb = base::descriptor::reduced_blanking(t.horz_res, t.vert_res, t.refresh_rate);
  d[0] = static_cast<std::uint8_t>(rb.pixel_clock);
  d[1] = static_cast<std::uint8_t>(rb.pixel_clock >> 8);
  d[2] = static_cast<std::uint8_t>(rb.pixel_clock >> 16);
  d[3] = static_cast<std::uint8_t>(0x80 | aspect_code(t.horz_res, t.vert_res));
  put_u16(d, 4, t.horz_res - 1);
  put_u16(d, 6, 79);
  put_u16(d, 8, 0x8007);
  put_u16(d, 10, 31);
  put_u16(d, 12, t.vert_res - 1);
  put_u16(d, 14, rb.vblank - 1);
  // A front porch of 0 lines cannot be written minus one; the smallest one, 1 line, stands in.
  const std::uint32_t front = rb.vblank < 14 ? 0 : rb.vblank - 14;
  put_u16(d, 16, (front == 0 ? 0 : front - 1) & 0x7FFF);
  put_u16(d, 18, 7);
}

std::uint32_t get_u16(std::span<const std::uint8_t> d, std::size_t at) {
  return d[at] | (static_cast<std::uint32_t>(d[at + 1]) << 8);
}

// Undoes the minus-one storage, which makes both totals at least 2 and rules out a division by
// zero. The rate follows from the clock and the stored blanking; the physical size keeps
// GenericTiming's initial value.
GenericTiming read_descriptor(std::span<const std::uint8_t> d) {
  GenericTiming t;
  const std::uint64_t clock = d[0] | (static_cast<std::uint64_t>(d[1]) << 8) | (static_cast<std::uint64_t>(d[2]) << 16);
  t.horz_res = get_u16(d, 4) + 1;
  const std::uint32_t hblank = get_u16(d, 6) + 1;
  t.vert_res = get_u16(d, 12) + 1;
  const std::uint32_t vblank = get_u16(d, 14) + 1;
  t.refresh_rate = static_cast<double>(clock * 10000u) / static_cast<double>(t.vert_res + vblank) /
                   static_cast<double>(t.horz_res + hblank);
  return t;
}

}  // namespace

Bytes DisplayId::generate_bytes() const {
  Bytes out(kBlockSize, 0);
  std::span<std::uint8_t> b(out);
  b[0] = kExtensionTag;
  b[1] = version_byte(version);
  // parse_from_bytes looks for the section checksum directly after this many data bytes, at 5 +
  // length. It is written to byte 126 below, so kDataBlockRoom has to be 121.
  b[2] = static_cast<std::uint8_t>(kDataBlockRoom);
  b[3] = 0;
  b[4] = 0;
  std::size_t at = kFirstDataByte;
  const std::size_t end = kFirstDataByte + kDataBlockRoom;
  std::size_t written = 0, total = 0;
  if (blocks) {
    for (const DisplayIdBlock& block : *blocks) {
      // Counted before the skips below, so timings of skipped blocks show up in the warning.
      total += block.timings.size();
      // Keeps the subtraction in the next step from wrapping below zero.
      if (end - at < kBlockHeaderSize) continue;
      // A block may be written in part: of six timings in a first block, (121 - 3) / 20 = 5 are
      // kept and the sixth is reported.
      const std::size_t fit = std::min(block.timings.size(), (end - at - kBlockHeaderSize) / kDescriptorSize);
      // An empty block is still written as a bare header, but one whose timings all fail to fit
      // leaves no header behind.
      if (fit == 0 && !block.timings.empty()) continue;
      b[at] = kTypeITiming;
      b[at + 1] = 0;
      b[at + 2] = static_cast<std::uint8_t>(kDescriptorSize * fit);
      at += kBlockHeaderSize;
      for (std::size_t i = 0; i < fit; ++i) {
        write_descriptor(block.timings[i], b.subspan(at, kDescriptorSize));
        at += kDescriptorSize;
      }
      written += fit;
    }
  }
  if (written < total) {
    sorvik_utils::log::warn("tessa_edid::blocks::display_id",
                            "DisplayID data does not fit its block: {} of {} timings written", written, total);
  }
  // The section checksum must come first, because byte 127 covers it.
  b[126] = checksum_calc(b.subspan(1, 125));
  b[127] = checksum_calc(b.first(127));
  return out;
}

// Only takes effect while there is no list; an existing one, even if empty, is left as it is.
void DisplayId::add_timing(const GenericTiming& timing) {
  if (blocks) return;
  blocks = std::vector<DisplayIdBlock>{DisplayIdBlock{{timing}}};
}

// Returns the first timing in block order, passing over empty blocks.
std::optional<GenericTiming> DisplayId::get_timing() const {
  if (!blocks) return std::nullopt;
  for (const DisplayIdBlock& block : *blocks) {
    if (!block.timings.empty()) return block.timings.front();
  }
  return std::nullopt;
}

std::expected<DisplayId, EdidError> DisplayId::parse_from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kBlockSize) return std::unexpected(EdidError::wrong_size(bytes.size()));
  const auto block = bytes.first(kBlockSize);
  if (!checksum_check(block)) return std::unexpected(EdidError::checksum_error());
  if (block[0] != kExtensionTag) return std::unexpected(EdidError::invalid_data());
  const auto version = version_from_byte(block[1]);
  const std::size_t section_len = block[2];
  // The section (bytes 1 to 5 + length) must leave room for its checksum inside the block.
  if (!version || section_len > kDataBlockRoom || block[4] != 0) {
    return std::unexpected(EdidError::invalid_data());
  }
  // The length was limited just above, so this range, which includes the section checksum, stays
  // inside the block.
  if (!checksum_check(block.subspan(1, 4 + section_len + 1))) {
    return std::unexpected(EdidError::checksum_error());
  }
  DisplayId id(*version);
  std::vector<DisplayIdBlock> timing_blocks;
  std::size_t at = kFirstDataByte;
  const std::size_t end = kFirstDataByte + section_len;
  while (at < end) {
    const auto rest = block.subspan(at, end - at);
    // A remainder of zeros is padding and ends the walk; generate_bytes leaves such a tail when
    // the timings do not fill the room.
    if (std::all_of(rest.begin(), rest.end(), [](std::uint8_t v) { return v == 0; })) break;
    if (rest.size() < kBlockHeaderSize) return std::unexpected(EdidError::invalid_data());
    const std::size_t payload = rest[2];
    // Has to come before the payload is sliced, since a subspan beyond the end is undefined.
    if (payload > rest.size() - kBlockHeaderSize) return std::unexpected(EdidError::invalid_data());
    if (rest[0] == kTypeITiming) {
      if (payload % kDescriptorSize != 0) return std::unexpected(EdidError::invalid_data());
      DisplayIdBlock out;
      for (std::size_t off = 0; off < payload; off += kDescriptorSize) {
        out.timings.push_back(read_descriptor(rest.subspan(kBlockHeaderSize + off, kDescriptorSize)));
      }
      timing_blocks.push_back(std::move(out));
    }
    // Advances by the declared length whatever the type, which is how other data blocks are passed
    // over. Two timings have a payload of 40 and move on by 43.
    at += kBlockHeaderSize + payload;
  }
  // Set even when no timing block was found, so a parsed object then holds an empty list rather
  // than none.
  id.blocks = std::move(timing_blocks);
  return id;
}

}  // namespace tessa_edid::blocks::display_id
