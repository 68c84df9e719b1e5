// The tile buffer record: a 24-byte header (byte size, side length in pixels, colour model) and
// the pixel data after it, in memory the caller provides. C linkage, kept inside libSorvik.so.
#pragma once

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

enum { QXColorModelRGBA = 0, QXColorModelYCoCg = 1 };

typedef struct QXBuffer {
  uint64_t byteSize;
  uint64_t pixelSize;
  uint32_t colorModel;
  /* pixel data starts 24 bytes after the record's start */
} QXBuffer;

/* Each writes the three header fields and nothing else. */
void QXInitBuffer8x8YCoCg(QXBuffer* buffer);
void QXInitBuffer8x8RGBA(QXBuffer* buffer);
void QXInitBufferTileYCoCg(QXBuffer* buffer);
void QXInitBufferTileRGBA(QXBuffer* buffer);

uint8_t* QXBufferRGBAPlane(QXBuffer* buffer);
uint8_t* QXBufferYPlane(QXBuffer* buffer);
uint8_t* QXBufferCoPlane(QXBuffer* buffer); /* Y plane + side × side bytes */
uint8_t* QXBufferCgPlane(QXBuffer* buffer); /* Y plane + 2 × side × side bytes */
uint64_t QXBufferPixelSize(const QXBuffer* buffer);

#ifdef __cplusplus
}
#endif
