// Block coding into the plane bitstream: a 64-bit MSB-first accumulator written 8 bytes at a time.
#include <algorithm>
#include <array>
#include <cstring>

#include "sorvik_codec/block/zigzag.h"
#include "sorvik_codec/huffman/annex_k.h"
#include "sorvik_codec/huffman/magnitude.h"
#include "sorvik_codec/huffman/qx_huffman.h"

namespace {

using namespace sorvik_codec::huffman;

struct ComponentCodes {
  std::array<Code, 256> dc, ac;
};

constexpr std::array<ComponentCodes, 2> kCodes = {
    ComponentCodes{canonical_codes(dc_table(0)), canonical_codes(ac_table(0))},
    ComponentCodes{canonical_codes(dc_table(1)), canonical_codes(ac_table(1))}};

constexpr std::int32_t kDcLimit = 2047;  // category 11, the largest the DC tables code
constexpr std::int32_t kAcLimit = 1023;  // category 10, the largest the AC tables code

// Writes up to n bytes of the accumulator's top, never at or past the end.
void emit(pil_code_tag* w, std::uint64_t acc, std::size_t n) {
  std::array<std::uint8_t, 8> bytes;
  for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(acc >> (56 - 8 * i));
  const auto room = static_cast<std::size_t>(w->end - w->out);
  const std::size_t take = std::min(n, room);
  if (take < n) w->overflow = 1;
  if (take == 0) return;  // an empty output may have no address
  std::memcpy(w->out, bytes.data(), take);
  w->out += take;
}

// n ≤ 16; `value` holds exactly n significant bits.
inline void put(pil_code_tag* w, std::uint32_t value, unsigned n) {
  const unsigned free = 64 - w->held;
  if (n < free) {
    w->acc |= static_cast<std::uint64_t>(value) << (free - n);
    w->held += n;
    return;
  }
  const unsigned rest = n - free;
  const std::uint64_t full = w->acc | (static_cast<std::uint64_t>(value) >> rest);
  emit(w, full, 8);
  w->acc = rest == 0 ? 0 : static_cast<std::uint64_t>(value) << (64 - rest);
  w->held = rest;
}

inline void put_code(pil_code_tag* w, const Code& c) { put(w, c.bits, c.length); }

inline void put_magnitude(pil_code_tag* w, const Magnitude& m) {
  if (m.size) put(w, m.bits, m.size);
}

inline Magnitude table_magnitude(std::int32_t v) { return ulMagnitudeFix[static_cast<std::size_t>(v + 1024)]; }

}  // namespace

extern "C" {

void QXHuffInitEncode(void) {}
void QXHuffInitDecode(void) {}
void QXHuffTerminate(void) {}

int JPEGEncodeMCU(int component, const int16_t* coefs, pil_code_tag* writer, int prevDC, int dcOnly) {
  const ComponentCodes& codes = kCodes[component == 0 ? 0 : 1];
  const std::int32_t diff = std::clamp<std::int32_t>(coefs[0] - prevDC, -kDcLimit, kDcLimit);
  const Magnitude dc = diff >= -1024 && diff <= 1023 ? table_magnitude(diff) : magnitude(diff);
  put_code(writer, codes.dc[dc.size]);
  put_magnitude(writer, dc);
  const Code& eob = codes.ac[0x00];
  if (dcOnly) {
    put_code(writer, eob);
    return prevDC + diff;
  }
  int last = 63;
  while (last > 0 && coefs[sorvik_codec::block::zigzag[last]] == 0) --last;
  int run = 0;
  for (int k = 1; k <= last; ++k) {
    const std::int32_t v = coefs[sorvik_codec::block::zigzag[k]];
    if (v == 0) {
      ++run;
      continue;
    }
    for (; run >= 16; run -= 16) put_code(writer, codes.ac[0xF0]);
    const Magnitude m = table_magnitude(std::clamp(v, -kAcLimit, kAcLimit));
    put_code(writer, codes.ac[(run << 4) | m.size]);
    put_magnitude(writer, m);
    run = 0;
  }
  if (last < 63) put_code(writer, eob);
  return prevDC + diff;
}

void FlushCode(pil_code_tag* writer) {
  emit(writer, writer->acc, (writer->held + 7) / 8);
  writer->acc = 0;
  writer->held = 0;
}

}  // extern "C"
