// Block coding into the plane bitstream: a 64-bit MSB-first accumulator written 8 bytes at a time.
// A block's non-zero coefficients are found as one bit mask in zig-zag order, so the coding loop
// visits only the values it codes, and each code leaves with its magnitude bits.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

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

// The writer's fields in locals for one block, so that byte stores cannot force them back to
// memory between codes.
struct Bits {
  std::uint8_t* out;
  std::uint8_t* end;
  std::uint64_t acc;
  unsigned held;
  int overflow;

  explicit Bits(const pil_code_tag& w) : out(w.out), end(w.end), acc(w.acc), held(w.held), overflow(w.overflow) {}
  void store(pil_code_tag& w) const {
    w.out = out;
    w.acc = acc;
    w.held = held;
    w.overflow = overflow;
  }

  // Up to n bytes of `word`'s top, never at or past the end.
  void emit(std::uint64_t word, std::size_t n) {
    const auto room = static_cast<std::size_t>(end - out);
    if (n == 8 && room >= 8) {
      const std::uint64_t be = std::byteswap(word);
      std::memcpy(out, &be, 8);
      out += 8;
      return;
    }
    std::array<std::uint8_t, 8> bytes;
    for (std::size_t i = 0; i < 8; ++i) bytes[i] = static_cast<std::uint8_t>(word >> (56 - 8 * i));
    const std::size_t take = std::min(n, room);
    if (take < n) overflow = 1;
    if (take == 0) return;  // an empty output may have no address
    std::memcpy(out, bytes.data(), take);
    out += take;
  }

  // n ≤ 32; `value` holds exactly n significant bits.
  void put(std::uint32_t value, unsigned n) {
    const unsigned free = 64 - held;
    if (n < free) {
      acc |= static_cast<std::uint64_t>(value) << (free - n);
      held += n;
      return;
    }
    const unsigned rest = n - free;
    emit(acc | (static_cast<std::uint64_t>(value) >> rest), 8);
    acc = rest == 0 ? 0 : static_cast<std::uint64_t>(value) << (64 - rest);
    held = rest;
  }

  // A code followed by the magnitude's `size` low bits of `bits`.
  void put(const Code& c, std::uint32_t bits, unsigned size) {
    put((static_cast<std::uint32_t>(c.bits) << size) | bits, c.length + size);
  }
};

// For each row byte of a natural-order bit mask, the same bits at their zig-zag positions.
constexpr auto kZigzagBits = [] {
  std::array<std::uint8_t, 64> position{};
  for (std::size_t k = 0; k < 64; ++k) position[sorvik_codec::block::zigzag[k]] = static_cast<std::uint8_t>(k);
  std::array<std::array<std::uint64_t, 256>, 8> t{};
  for (std::size_t row = 0; row < 8; ++row) {
    for (std::size_t byte = 0; byte < 256; ++byte) {
      for (std::size_t c = 0; c < 8; ++c) {
        if (byte & (1u << c)) t[row][byte] |= std::uint64_t{1} << position[row * 8 + c];
      }
    }
  }
  return t;
}();

// Bit k set when the coefficient at zig-zag position k is not zero.
inline std::uint64_t zigzag_nonzero(const std::int16_t* coefs) {
  std::uint64_t natural = 0;
#if defined(__SSE2__)
  const __m128i zero = _mm_setzero_si128();
  for (int r = 0; r < 8; r += 2) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefs + 8 * r));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(coefs + 8 * r + 8));
    const __m128i zeros = _mm_packs_epi16(_mm_cmpeq_epi16(a, zero), _mm_cmpeq_epi16(b, zero));
    natural |= static_cast<std::uint64_t>(~_mm_movemask_epi8(zeros) & 0xFFFF) << (8 * r);
  }
#else
  for (int i = 0; i < 64; ++i) natural |= static_cast<std::uint64_t>(coefs[i] != 0) << i;
#endif
  std::uint64_t zz = 0;
  for (std::size_t row = 0; row < 8; ++row) zz |= kZigzagBits[row][(natural >> (8 * row)) & 0xFF];
  return zz;
}

// The AC loop's lookups, one word each: (code << 8) | length, and (bits << 8) | size for
// −1023…+1023.
struct PackedCodes {
  std::array<std::uint32_t, 256> ac;
};
constexpr std::array<PackedCodes, 2> kPackedCodes = [] {
  std::array<PackedCodes, 2> t{};
  for (std::size_t c = 0; c < 2; ++c) {
    for (std::size_t s = 0; s < 256; ++s) t[c].ac[s] = (std::uint32_t{kCodes[c].ac[s].bits} << 8) | kCodes[c].ac[s].length;
  }
  return t;
}();
constexpr auto kPackedMagnitudes = [] {
  std::array<std::uint32_t, 2 * 1023 + 1> t{};
  for (std::int32_t v = -1023; v <= 1023; ++v) {
    const Magnitude m = magnitude(v);
    t[static_cast<std::size_t>(v + 1023)] = (std::uint32_t{m.bits} << 8) | m.size;
  }
  return t;
}();

#if defined(__x86_64__)
// kPackedMagnitudes of all 64 coefficients (natural order) at once, for blocks with many codes:
// the clamp, then the size from the exponent of |v| as a float (exact below 2^24).
__attribute__((target("avx2"))) void packed_magnitudes_avx2(const std::int16_t* coefs, std::uint32_t* out) {
  const __m256i lo = _mm256_set1_epi32(-kAcLimit), hi = _mm256_set1_epi32(kAcLimit);
  const __m256i one = _mm256_set1_epi32(1), bias = _mm256_set1_epi32(126), zero = _mm256_setzero_si256();
  for (int i = 0; i < 64; i += 8) {
    const __m256i v = _mm256_min_epi32(
        _mm256_max_epi32(_mm256_cvtepi16_epi32(_mm_loadu_si128(reinterpret_cast<const __m128i*>(coefs + i))), lo), hi);
    const __m256i sign = _mm256_srai_epi32(v, 31);
    const __m256i exponent = _mm256_srli_epi32(_mm256_castps_si256(_mm256_cvtepi32_ps(_mm256_abs_epi32(v))), 23);
    const __m256i size = _mm256_max_epi32(_mm256_sub_epi32(exponent, bias), zero);
    const __m256i mask = _mm256_sub_epi32(_mm256_sllv_epi32(one, size), one);
    const __m256i bits = _mm256_and_si256(_mm256_add_epi32(v, sign), mask);
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + i), _mm256_or_si256(_mm256_slli_epi32(bits, 8), size));
  }
}

bool has_avx2() {
  static const bool yes = [] {
    __builtin_cpu_init();
    return __builtin_cpu_supports("avx2") != 0;
  }();
  return yes;
}
#endif

// Blocks with at least this many AC codes take the vector magnitudes.
constexpr int kVectorCodes = 12;

// std::popcount becomes a library call on processors not known to have the instruction.
inline int count_bits(std::uint64_t v) {
  v -= (v >> 1) & 0x5555555555555555ull;
  v = (v & 0x3333333333333333ull) + ((v >> 2) & 0x3333333333333333ull);
  v = (v + (v >> 4)) & 0x0F0F0F0F0F0F0F0Full;
  return static_cast<int>((v * 0x0101010101010101ull) >> 56);
}

// The AC codes of the positions in `nonzero`; `magnitude(k)` gives position k's packed magnitude.
template <typename MagnitudeOf>
inline int code_ac(Bits& w, const PackedCodes& packed, std::uint64_t nonzero, MagnitudeOf magnitude_of) {
  int previous = 0;
  while (nonzero != 0) {
    const int k = std::countr_zero(nonzero);
    nonzero &= nonzero - 1;
    int run = k - previous - 1;
    previous = k;
    for (; run >= 16; run -= 16) w.put(packed.ac[0xF0] >> 8, packed.ac[0xF0] & 0xFF);
    const std::uint32_t m = magnitude_of(k);
    const std::uint32_t size = m & 0xFF;
    const std::uint32_t code = packed.ac[(static_cast<std::uint32_t>(run) << 4) | size];
    w.put(((code >> 8) << size) | (m >> 8), (code & 0xFF) + size);
  }
  return previous;
}

inline Magnitude table_magnitude(std::int32_t v) { return ulMagnitudeFix[static_cast<std::size_t>(v + 1024)]; }

}  // namespace

extern "C" {

void QXHuffInitEncode(void) {}
void QXHuffInitDecode(void) {}
void QXHuffTerminate(void) {}

int JPEGEncodeMCU(int component, const int16_t* coefs, pil_code_tag* writer, int prevDC, int dcOnly) {
  const ComponentCodes& codes = kCodes[component == 0 ? 0 : 1];
  const PackedCodes& packed = kPackedCodes[component == 0 ? 0 : 1];
  Bits w(*writer);
  const std::int32_t diff = std::clamp<std::int32_t>(coefs[0] - prevDC, -kDcLimit, kDcLimit);
  const Magnitude dc = diff >= -1024 && diff <= 1023 ? table_magnitude(diff) : magnitude(diff);
  w.put(codes.dc[dc.size], dc.bits, dc.size);
  const Code& eob = codes.ac[0x00];
  if (dcOnly) {
    w.put(eob.bits, eob.length);
    w.store(*writer);
    return prevDC + diff;
  }
  std::uint64_t nonzero = zigzag_nonzero(coefs) & ~std::uint64_t{1};
  int previous;
#if defined(__x86_64__)
  if (count_bits(nonzero) >= kVectorCodes && has_avx2()) {
    std::array<std::uint32_t, 64> magnitudes;
    packed_magnitudes_avx2(coefs, magnitudes.data());
    previous = code_ac(w, packed, nonzero, [&](int k) { return magnitudes[sorvik_codec::block::zigzag[k]]; });
  } else
#endif
  {
    previous = code_ac(w, packed, nonzero, [&](int k) {
      const std::int32_t v = std::clamp<std::int32_t>(coefs[sorvik_codec::block::zigzag[k]], -kAcLimit, kAcLimit);
      return kPackedMagnitudes[static_cast<std::size_t>(v + kAcLimit)];
    });
  }
  if (previous < 63) w.put(eob.bits, eob.length);
  w.store(*writer);
  return prevDC + diff;
}

void FlushCode(pil_code_tag* writer) {
  Bits w(*writer);
  w.emit(w.acc, (w.held + 7) / 8);
  w.acc = 0;
  w.held = 0;
  w.store(*writer);
}

}  // extern "C"
