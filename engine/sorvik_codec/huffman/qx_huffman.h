/* The Huffman coder of the plane bitstream: baseline-JPEG block coding with the T.81 Annex K
 * tables (component 0: luminance K.3/K.5 for Y; component 1: chrominance K.4/K.6 for Co and Cg),
 * MSB-first, no byte stuffing, no markers, the last byte padded with 0 bits. The code tables are
 * constant and shared read-only; a bit writer or reader state belongs to one plane on one thread.
 * C linkage with these exact names and argument orders, not exported from libSorvik.so. */
#ifndef SORVIK_CODEC_QX_HUFFMAN_H
#define SORVIK_CODEC_QX_HUFFMAN_H

#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A bit writer over [out, end): codes fill `acc` from its most significant bit and leave as 8
 * bytes when it is full. Nothing is written at or past `end`: what does not fit sets `overflow`
 * and is dropped, so a caller tells a stream that did not fit from one that did. */
typedef struct pil_code_tag {
  uint8_t* out;
  uint8_t* end;
  uint32_t held; /* bits in acc, 0–63 between calls */
  uint64_t acc;
  int overflow;
} pil_code_tag;

/* A reader over one input; bits beyond the input read as 0. */
typedef struct QXDecodeState QXDecodeState;

/* The code tables are built at compile time; these keep the C surface and touch nothing. */
void QXHuffInitEncode(void);
void QXHuffInitDecode(void);
void QXHuffTerminate(void);

/* Codes one block (natural order) against `prevDC`; with `dcOnly` only the DC and end-of-block.
 * Returns the DC the decoder will hold after this block: coefs[0], unless the difference lay
 * beyond ±2047 and was clamped to be codable. AC values beyond ±1023 are coded as ±1023. */
int JPEGEncodeMCU(int component, const int16_t* coefs, pil_code_tag* writer, int prevDC, int dcOnly);
/* Writes the held bits as whole bytes, the last padded with 0 bits, and empties the writer. */
void FlushCode(pil_code_tag* writer);

/* A new reader at the first bit of `input` (heap-allocated; release with QXDeprimeDecode). */
QXDecodeState* QXPrimeDecode(const uint8_t* input, size_t length);
/* Decodes one block into `coefs` (natural order; only coded positions are written). Returns 0,
 * or −4 for a code the table lacks, the reader then back where the block started. */
int JPEGDecodeMCU(QXDecodeState* state, int16_t* coefs, int32_t* dcPredictor, int component);
/* Input bytes consumed, a partly used last byte counted whole; never more than the input. */
size_t QXBytesProcessed(const QXDecodeState* state, const uint8_t* inputStart);
void QXDeprimeDecode(QXDecodeState* state);

#ifdef __cplusplus
}
#endif

#endif
