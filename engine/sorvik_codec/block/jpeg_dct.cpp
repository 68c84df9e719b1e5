#include "sorvik_codec/block/jpeg_dct.h"

#include <array>

namespace sorvik_codec::block {

namespace {

constexpr int kMax = MAXJSAMPLE + 1;  // 256

// [−256, 0): 0; [0, 256): x; then, from centre 128 on, the post-IDCT table that
// jpeg_idct_islow indexes with (value & 1023): 255 up to +383, 0 for the wrapped negative
// overflow, and the last 128 entries repeating 0…127 for −128…−1.
struct RangeLimit {
  std::array<JSAMPLE, 5 * kMax + CENTERJSAMPLE> table{};
  RangeLimit() {
    JSAMPLE* t = table.data() + kMax;
    for (int i = 0; i < kMax; ++i) t[i] = static_cast<JSAMPLE>(i);
    t += CENTERJSAMPLE;
    for (int i = CENTERJSAMPLE; i < 2 * kMax; ++i) t[i] = MAXJSAMPLE;
    for (int i = 0; i < CENTERJSAMPLE; ++i) t[4 * kMax - CENTERJSAMPLE + i] = static_cast<JSAMPLE>(i);
  }
};

struct Record {
  RangeLimit limit;
  jpeg_decompress_struct cinfo{};
  Record() { cinfo.sample_range_limit = limit.table.data() + kMax; }
};

const Record& record() {
  static const Record r;
  return r;
}

}  // namespace

void idct_islow(const short* coefs, const short* steps, std::uint8_t* out) {
  jpeg_component_info component{};
  component.dct_table = const_cast<short*>(steps);
  std::array<JSAMPROW, 8> rows{};
  for (int r = 0; r < 8; ++r) rows[r] = out + r * 8;
  // The library only reads the record and the coefficients through these pointers.
  jpeg_idct_islow(const_cast<jpeg_decompress_struct*>(&record().cinfo), &component, const_cast<JCOEF*>(coefs),
                  rows.data(), 0);
}

}  // namespace sorvik_codec::block
