/*
 * Converts the 128-byte EDID base block to and from its fields. Parsing checks size, checksum and
 * header before it stores anything, then hands fixed byte ranges to the parsers of the parts.
 * Generating starts from zeroed bytes, lets each part fill its own range, and adds the extension
 * count and checksum last. Both directions share the header and the table of descriptor positions,
 * so a change to either affects reading and writing alike.
 */
#include "tessa_edid/blocks/base.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <cctype>

namespace tessa_edid::blocks::base {
namespace {

constexpr std::array<std::uint8_t, 8> kHeader = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
// Each slot is 18 bytes, so the last one ends at 126, right before the extension count.
constexpr std::array<std::size_t, 4> kDescriptorSlots = {54, 72, 90, 108};

// Three 5-bit codes are packed high byte first, with 1 standing for "A". Bytes 0x04 0x43 hold the
// codes 1, 2 and 3 and give "ABC"; a code of 0 reads as "@".
std::string read_manufacturer_id(std::uint8_t hi, std::uint8_t lo) {
  const unsigned word = (static_cast<unsigned>(hi) << 8) | lo;
  std::string id;
  for (int shift : {10, 5, 0}) id.push_back(static_cast<char>(64 + ((word >> shift) & 0x1F)));
  return id;
}

// Codes outside 0…31 are masked to their 5 bits: an id that is not three letters never spills
// into its neighbours' codes or bit 15.
void write_manufacturer_id(const std::string& id, std::span<std::uint8_t> out) {
  // A shorter id leaves the two bytes as they were, which is zero when called from generate_bytes.
  // Characters after the third are ignored.
  if (id.size() < 3) return;
  unsigned word = 0;
  for (std::size_t i = 0; i < 3; ++i) {
    const auto c = static_cast<unsigned char>(std::toupper(static_cast<unsigned char>(id[i])));
    // Characters below "@", such as digits, become code 0; without this test the subtraction would
    // wrap around.
    const unsigned code = c < 64 ? 0 : (c - 64u) & 0x1F;
    word = (word << 5) | code;
  }
  out[0] = static_cast<std::uint8_t>(word >> 8);
  out[1] = static_cast<std::uint8_t>(word);
}

}  // namespace

std::expected<void, EdidError> BaseBlock::parse_from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < kBlockSize) return std::unexpected(EdidError::wrong_size(bytes.size()));
  // The sum covers the whole span and not just its first 128 bytes, so callers should pass exactly
  // one block.
  if (!checksum_check(bytes)) return std::unexpected(EdidError::checksum_error());
  if (!std::equal(kHeader.begin(), kHeader.end(), bytes.begin())) {
    return std::unexpected(EdidError::invalid_data());
  }
  // All checks that can return an error are done by now, so a rejected input leaves the object
  // unchanged.
  manufacturer_id = read_manufacturer_id(bytes[8], bytes[9]);
  // Product code and serial number are stored low byte first, unlike the manufacturer id above.
  manufacturer_product_code = bytes[10] | (static_cast<std::uint64_t>(bytes[11]) << 8);
  serial_number = bytes[12] | (static_cast<std::uint64_t>(bytes[13]) << 8) |
                  (static_cast<std::uint64_t>(bytes[14]) << 16) | (static_cast<std::uint64_t>(bytes[15]) << 24);
  manufacture_week = bytes[16];
  manufacture_year = bytes[17] + 1990u;
  edid_version = EdidVersion::parse(bytes.subspan(18, 2));
  disp_parameters = DisplayParameters::parse(bytes.subspan(20, 5));
  color_characteristics = ColorChars::parse(bytes.subspan(25, 10));
  std::vector<Descriptor> parsed;
  parsed.reserve(4);
  // All four slots are read in order, so index i in the list always belongs to slot i.
  for (std::size_t slot : kDescriptorSlots) parsed.push_back(Descriptor::parse(bytes.subspan(slot, 18)));
  descriptors = std::move(parsed);
  return {};
}

Bytes BaseBlock::generate_bytes(std::size_t extension_count) const {
  Bytes out(kBlockSize, 0);
  std::span<std::uint8_t> b(out);
  std::copy(kHeader.begin(), kHeader.end(), out.begin());
  write_manufacturer_id(manufacturer_id, b.subspan(8, 2));
  b[10] = static_cast<std::uint8_t>(manufacturer_product_code);
  b[11] = static_cast<std::uint8_t>(manufacturer_product_code >> 8);
  for (int i = 0; i < 4; ++i) b[12 + i] = static_cast<std::uint8_t>(serial_number >> (8 * i));
  b[16] = static_cast<std::uint8_t>(manufacture_week % 52);
  // The byte counts years from 1990, so 2020 is written as 30; earlier years are held at 0 because
  // the unsigned subtraction would wrap.
  b[17] = static_cast<std::uint8_t>(manufacture_year < 1990 ? 0 : manufacture_year - 1990);
  edid_version.fill(b.subspan(18, 2));
  disp_parameters.fill(b.subspan(20, 5));
  color_characteristics.fill(b.subspan(25, 10));
  if (established_timings) {
    // Every timing is given the same three bytes, so fill has to add to what is already there.
    for (EstablishedTiming t : *established_timings) established_timing::fill(t, b.subspan(35, 3));
  }
  // The pair 01 01 marks an unused standard timing. All eight pairs are set first, and the given
  // timings then overwrite the leading ones.
  for (std::size_t i = 38; i < 54; ++i) b[i] = 0x01;
  if (standard_timings) {
    const std::size_t n = std::min<std::size_t>(standard_timings->size(), 8);
    for (std::size_t i = 0; i < n; ++i) (*standard_timings)[i].fill(b.subspan(38 + 2 * i, 2));
  }
  if (!descriptors) {
    for (std::size_t slot : kDescriptorSlots) Descriptor::fill_dummy(b.subspan(slot, 18));
  } else {
    // Slots beyond a shorter list stay zero here; add_descriptors avoids that by padding the list
    // to four.
    const std::size_t n = std::min<std::size_t>(descriptors->size(), 4);
    for (std::size_t i = 0; i < n; ++i) (*descriptors)[i].fill(b.subspan(kDescriptorSlots[i], 18));
  }
  b[126] = static_cast<std::uint8_t>(extension_count);
  // This must stay the last write, as the sum covers the 127 bytes before it, including the
  // extension count.
  b[127] = checksum_calc(b.first(127));
  return out;
}

// Longer lists are kept whole, but only their first four entries are written.
void BaseBlock::add_descriptors(std::vector<Descriptor> list) {
  while (list.size() < 4) list.emplace_back(descriptor::Dummy{});
  descriptors = std::move(list);
}

std::optional<std::string> BaseBlock::get_name() const {
  if (!descriptors) return std::nullopt;
  // The first name descriptor in slot order wins.
  for (const Descriptor& d : *descriptors) {
    if (const auto* n = std::get_if<descriptor::Name>(&d.kind)) return n->text;
  }
  return std::nullopt;
}

// An absent list prints as None and an empty one as Some([]), so the two can be told apart.
std::string debug(const BaseBlock& b) {
  std::string established = "None";
  if (b.established_timings) {
    std::string items;
    for (EstablishedTiming t : *b.established_timings) {
      if (!items.empty()) items += ", ";
      items += established_timing::name(t);
    }
    established = fmt::format("Some([{}])", items);
  }
  std::string standard = "None";
  if (b.standard_timings) {
    std::string items;
    for (const auto& t : *b.standard_timings) {
      if (!items.empty()) items += ", ";
      items += standard_timing::debug(t);
    }
    standard = fmt::format("Some([{}])", items);
  }
  std::string descs = "None";
  if (b.descriptors) {
    std::string items;
    for (const auto& d : *b.descriptors) {
      if (!items.empty()) items += ", ";
      items += descriptor::debug(d);
    }
    descs = fmt::format("Some([{}])", items);
  }
  return fmt::format(
      "BaseBlock {{ manufacturer_id: {:?}, manufacturer_product_code: {}, serial_number: {}, "
      "manufacture_week: {}, manufacture_year: {}, edid_version: {}, disp_parameters: {}, "
      "color_characteristics: {}, established_timings: {}, standard_timings: {}, descriptors: {} }}",
      b.manufacturer_id, b.manufacturer_product_code, b.serial_number, b.manufacture_week,
      b.manufacture_year, edid_version::debug(b.edid_version), display_parameters::debug(b.disp_parameters),
      color_chars::debug(b.color_characteristics), established, standard, descs);
}

}  // namespace tessa_edid::blocks::base
