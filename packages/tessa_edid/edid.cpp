/*
 * Turns an `Edid` into bytes and text, and reads its base block back. `generate_bytes` is the root
 * of the output side: `to_string` dumps what it returns, so the dump shows the encoded form and
 * not the stored fields. Parsing fills the base block alone, so extensions come in through
 * `add_extension`.
 */
#include "tessa_edid/edid.h"

#include <fmt/format.h>

namespace tessa_edid {

std::expected<Edid, EdidError> Edid::parse_from_bytes(std::span<const std::uint8_t> bytes) {
  if (bytes.size() < blocks::base::kBlockSize) return std::unexpected(EdidError::wrong_size(bytes.size()));
  Edid edid;
  if (auto ok = edid.base.parse_from_bytes(bytes.first(blocks::base::kBlockSize)); !ok) {
    return std::unexpected(ok.error());
  }
  return edid;
}

Bytes Edid::generate_bytes() const {
  const std::size_t count = extension ? extension->size() : 0;
  // The count goes in before the base block is summed, because its checksum covers the count byte
  // as well.
  Bytes out = base.generate_bytes(count);
  if (extension) {
    for (const auto& ext : *extension) {
      Bytes more = ext->generate_bytes();
      out.insert(out.end(), more.begin(), more.end());
    }
  }
  return out;
}

void Edid::add_extension(std::unique_ptr<ExtBlock> block) {
  // An absent list and an empty one print differently in `debug`: None against Some([]).
  if (!extension) extension.emplace();
  extension->push_back(std::move(block));
}

std::optional<GenericTiming> Edid::get_timing() const {
  if (base.descriptors) {
    for (const auto& d : *base.descriptors) {
      if (const auto* t = std::get_if<blocks::base::descriptor::DetailedTimingDescriptor>(&d.kind)) {
        return t->to_generic();
      }
    }
  }
  if (extension) {
    for (const auto& ext : *extension) {
      // An extension without a timing does not end the search; the next one is asked.
      if (auto t = ext->get_timing()) return t;
    }
  }
  return std::nullopt;
}

std::string Edid::to_string() const {
  const Bytes bytes = generate_bytes();
  std::string out = "Edid: {\n";
  for (std::size_t row = 0; row < bytes.size(); row += 16) {
    if (row != 0) out += '\n';
    out += fmt::format("{:04x}:   ", row);
    for (std::size_t i = row; i < bytes.size() && i < row + 16; ++i) {
      const std::size_t col = i - row;
      // Columns 4, 8 and 12 get a wider gap, giving four groups of four.
      if (col != 0) out += (col % 4 == 0) ? "  " : " ";
      out += fmt::format("{:02x}", bytes[i]);
    }
  }
  out += "\n    ]\n}";
  return out;
}

std::string debug(const Edid& edid) {
  std::string ext = "None";
  if (edid.extension) {
    std::string items;
    for (const auto& e : *edid.extension) {
      if (!items.empty()) items += ", ";
      items += e->name();
    }
    ext = fmt::format("Some([{}])", items);
  }
  return fmt::format("Edid {{ base: {}, extension: {} }}", blocks::base::debug(edid.base), ext);
}

}  // namespace tessa_edid
