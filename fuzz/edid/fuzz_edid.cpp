/*
 * Parses each input both as an EDID and as a DisplayID block, writes back whatever parses and
 * requires the result to be a 128-byte block that parses again. The input is tried first as it
 * came, then as a copy whose checksums are recomputed step by step, each step followed by the
 * check that needs it.
 */
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <span>
#include <vector>

#include "../require.h"
#include "tessa_edid/blocks/display_id.h"
#include "tessa_edid/edid.h"

namespace {

using sorvik_fuzz::require;

// A refused block is no failure. The rewritten block need only parse again; its fields are not
// compared with the first reading.
void check_display_id(std::span<const std::uint8_t> bytes) {
  const auto id = tessa_edid::blocks::display_id::DisplayId::parse_from_bytes(bytes);
  if (!id) return;
  const auto out = id->generate_bytes();
  require(out.size() == 128, "DisplayID block is 128 bytes");
  require(tessa_edid::blocks::checksum_check(out), "DisplayID block checksum");
  require(tessa_edid::blocks::display_id::DisplayId::parse_from_bytes(out).has_value(), "DisplayID reparses");
  (void)id->get_timing();
}

void check_edid(std::span<const std::uint8_t> bytes) {
  if (auto edid = tessa_edid::Edid::parse_from_bytes(bytes)) {
    const auto out = edid->generate_bytes();
    require(out.size() == 128, "parsed EDID regenerates one block");
    const auto again = tessa_edid::Edid::parse_from_bytes(out);
    require(again.has_value(), "regenerated EDID parses");
    require(again->base.manufacturer_product_code == edid->base.manufacturer_product_code, "product code kept");
    (void)edid->get_timing();
    (void)edid->get_name();
    (void)edid->to_string();
    (void)tessa_edid::debug(*edid);
  }
}

}  // namespace

// Random bytes rarely carry right checksums, so each input is also tried with its checksum bytes
// mended, which lets the mutations reach the field readers behind the checks.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  check_edid(bytes);
  check_display_id(bytes);
  // Whatever follows the first 128 bytes is tried too, even when it is shorter than a block.
  if (size > 128) check_display_id(bytes.subspan(128));
  if (size >= 128) {
    std::vector<std::uint8_t> mended(bytes.begin(), bytes.end());
    const std::span<std::uint8_t> m(mended);
    // m views mended, so this write is what check_edid sees next. It must run before byte 126 is
    // overwritten below.
    m[127] = tessa_edid::blocks::checksum_calc(m.first(127));
    check_edid(mended);
    // The inner checksum covers bytes 1 to 125 and goes first, because the outer one at byte 127
    // also sums byte 126.
    m[126] = tessa_edid::blocks::checksum_calc(m.subspan(1, 125));
    m[127] = tessa_edid::blocks::checksum_calc(m.first(127));
    check_display_id(mended);
    if (size >= 256) {
      const auto ext = m.subspan(128, 128);
      // The inner checksum sits right behind the data: a length of 10 puts it at byte 15, covering
      // bytes 1 to 14. The cap of 121 keeps it at byte 126 or below, clear of the outer checksum.
      const std::size_t len = ext[2] <= 121 ? ext[2] : 121;
      ext[5 + len] = tessa_edid::blocks::checksum_calc(ext.subspan(1, 4 + len));
      ext[127] = tessa_edid::blocks::checksum_calc(ext.first(127));
      check_display_id(ext);
    }
  }
  return 0;
}
