// Block decoding from the plane bitstream through a 64-bit big-endian window that refills by
// whole bytes once 48 of its bits are used; bits beyond the input read as 0.
#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "sorvik_codec/block/zigzag.h"
#include "sorvik_codec/huffman/annex_k.h"
#include "sorvik_codec/huffman/decode_tables.h"
#include "sorvik_codec/huffman/qx_huffman.h"

struct QXDecodeState {
  const uint8_t* input;
  size_t length;
  size_t pos;         // input byte of the window's first bit
  uint64_t window;
  unsigned consumed;  // window bits used, below 48 after every refill
};

namespace {

using namespace sorvik_codec::huffman;

// JPEG's sign extension of an s-bit additional value.
constexpr int32_t extend(uint32_t v, unsigned size) {
  return v < (1u << (size - 1)) ? static_cast<int32_t>(v) - static_cast<int32_t>((1u << size) - 1)
                                : static_cast<int32_t>(v);
}

// An AC coefficient whose code and additional bits together fit the kFastBits look-ahead, read in
// one step: what most coefficients of a text or photo block are. `bits` 0: not such a code.
struct FastAc {
  int16_t value = 0;
  uint8_t bits = 0;
  uint8_t run = 0;
};
using FastAcTable = std::array<FastAc, 1u << kFastBits>;

constexpr FastAcTable make_fast_ac(const DecodeTable& t) {
  FastAcTable fast{};
  for (uint32_t ahead = 0; ahead < fast.size(); ++ahead) {
    const uint16_t entry = t.fast[ahead];
    const unsigned length = entry >> 8, run = (entry & 0xFF) >> 4, size = entry & 15;
    if (entry == 0 || size == 0 || length + size > kFastBits) continue;  // end of block and runs of 16 too
    const uint32_t extra = (ahead >> (kFastBits - length - size)) & ((1u << size) - 1);
    fast[ahead] = {static_cast<int16_t>(extend(extra, size)), static_cast<uint8_t>(length + size),
                   static_cast<uint8_t>(run)};
  }
  return fast;
}

struct ComponentTables {
  DecodeTable dc, ac;
  FastAcTable fast_ac;
};

constexpr ComponentTables tables_of(int table) {
  ComponentTables tables{make_decode_table(dc_table(table)), make_decode_table(ac_table(table)), {}};
  tables.fast_ac = make_fast_ac(tables.ac);
  return tables;
}

constexpr std::array<ComponentTables, 2> kTables = {tables_of(0), tables_of(1)};

void load(QXDecodeState* s) {
  if (s->pos + 8 <= s->length) {
    uint64_t w;
    std::memcpy(&w, s->input + s->pos, 8);
    s->window = std::endian::native == std::endian::little ? std::byteswap(w) : w;
    return;
  }
  std::array<uint8_t, 8> bytes{};
  if (s->pos < s->length) std::memcpy(bytes.data(), s->input + s->pos, s->length - s->pos);
  uint64_t w = 0;
  for (uint8_t b : bytes) w = (w << 8) | b;
  s->window = w;
}

inline void refill(QXDecodeState* s) {
  if (s->consumed < 48) return;
  s->pos += s->consumed / 8;
  s->consumed %= 8;
  load(s);
}

// n in 1–16; at most 16 bits are read between refills, and a refill leaves at least 17.
inline uint32_t peek(const QXDecodeState* s, unsigned n) {
  return static_cast<uint32_t>((s->window << s->consumed) >> (64 - n));
}

inline uint32_t take(QXDecodeState* s, unsigned n) {
  refill(s);
  const uint32_t v = peek(s, n);
  s->consumed += n;
  return v;
}

// The next symbol, or −1 when the 16 bits ahead start no code of the table.
int decode_symbol(QXDecodeState* s, const DecodeTable& t) {
  refill(s);
  const uint16_t fast = t.fast[peek(s, kFastBits)];
  if (fast) {
    s->consumed += fast >> 8;
    return fast & 0xFF;
  }
  const uint32_t ahead = peek(s, 16);
  for (unsigned length = kFastBits + 1; length <= 16; ++length) {
    const auto code = static_cast<int32_t>(ahead >> (16 - length));
    if (code <= t.maxcode[length]) {
      s->consumed += length;
      return t.symbols[static_cast<size_t>(t.offset[length] + code)];
    }
  }
  return -1;
}

}  // namespace

extern "C" {

QXDecodeState* QXPrimeDecode(const uint8_t* input, size_t length) {
  auto* s = new QXDecodeState{input, length, 0, 0, 0};
  load(s);
  return s;
}

int JPEGDecodeMCU(QXDecodeState* state, int16_t* coefs, int32_t* dcPredictor, int component) {
  const ComponentTables& tables = kTables[component == 0 ? 0 : 1];
  // The reader in a local for the block, so that coefficient stores cannot force its fields back
  // to memory between symbols; a bad code leaves *state where the block started.
  QXDecodeState s = *state;
  const int dc = decode_symbol(&s, tables.dc);
  if (dc < 0) return -4;
  if (dc > 0) *dcPredictor += extend(take(&s, static_cast<unsigned>(dc)), static_cast<unsigned>(dc));
  coefs[0] = static_cast<int16_t>(*dcPredictor);
  for (int k = 1; k < 64; ++k) {
    refill(&s);
    if (const FastAc& fast = tables.fast_ac[peek(&s, kFastBits)]; fast.bits != 0) {
      s.consumed += fast.bits;
      k += fast.run;
      if (k <= 63) coefs[sorvik_codec::block::zigzag[static_cast<size_t>(k)]] = fast.value;
      continue;
    }
    const int symbol = decode_symbol(&s, tables.ac);
    if (symbol < 0) return -4;
    const unsigned run = static_cast<unsigned>(symbol) >> 4, size = static_cast<unsigned>(symbol) & 15;
    if (size == 0 && run != 15) break;  // end of block
    k += static_cast<int>(run);
    if (size == 0) continue;  // sixteen zeros
    const int32_t v = extend(take(&s, size), size);
    if (k <= 63) coefs[sorvik_codec::block::zigzag[static_cast<size_t>(k)]] = static_cast<int16_t>(v);
  }
  *state = s;
  return 0;
}

size_t QXBytesProcessed(const QXDecodeState* state, const uint8_t* inputStart) {
  const size_t used = static_cast<size_t>(state->input - inputStart) + state->pos + (state->consumed + 7) / 8;
  const size_t end = static_cast<size_t>(state->input - inputStart) + state->length;
  return used < end ? used : end;
}

void QXDeprimeDecode(QXDecodeState* state) { delete state; }

}  // extern "C"
