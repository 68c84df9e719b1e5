// libjpeg-turbo's exported islow DCTs, declared here because jdct.h is not installed. The
// library is built WITH_SIMD, so both work on 16-bit elements (its DCTELEM and ISLOW_MULT_TYPE).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>

#include <jpeglib.h>

namespace sorvik_codec::block {

using DctElem = short;
#ifndef WITH_SIMD
#error "the islow DCTs are declared for libjpeg-turbo's WITH_SIMD build (16-bit elements)"
#endif

// Runs jpeg_idct_islow on one block with `steps` as its dct_table, into a packed 8×8 block. The
// decompressor record it reads holds only the range-limit table, laid out as the library's own
// start-up builds it (so the clamp and the +128 are the library's).
void idct_islow(const short* coefs, const short* steps, std::uint8_t* out);

}  // namespace sorvik_codec::block

extern "C" {
void jpeg_fdct_islow(sorvik_codec::block::DctElem* data);
void jpeg_idct_islow(j_decompress_ptr cinfo, jpeg_component_info* compptr, JCOEFPTR coef_block,
                     JSAMPARRAY output_buf, JDIMENSION output_col);
}
