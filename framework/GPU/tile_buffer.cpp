/*
 * Fills in tile headers and computes where the planes start inside the caller's memory. The Co and
 * Cg accessors read the side length from the header, so it must have been initialised before they
 * are called.
 */
#include "framework/GPU/tile_buffer.h"

#include <cstddef>

namespace {

constexpr std::size_t kPixelDataOffset = 24;
// The fields need 20 bytes, usually padded to 24; a larger record would overlap the pixel data.
static_assert(sizeof(QXBuffer) <= kPixelDataOffset);

void init(QXBuffer* buffer, uint64_t byte_size, uint64_t side, uint32_t colour_model) {
  buffer->byteSize = byte_size;
  buffer->pixelSize = side;
  buffer->colorModel = colour_model;
}

uint8_t* pixel_data(QXBuffer* buffer) { return reinterpret_cast<uint8_t*>(buffer) + kPixelDataOffset; }

}  // namespace

extern "C" {

void QXInitBuffer8x8YCoCg(QXBuffer* buffer) { init(buffer, 192, 8, QXColorModelYCoCg); }
void QXInitBuffer8x8RGBA(QXBuffer* buffer) { init(buffer, 256, 8, QXColorModelRGBA); }
void QXInitBufferTileYCoCg(QXBuffer* buffer) { init(buffer, 12288, 64, QXColorModelYCoCg); }
void QXInitBufferTileRGBA(QXBuffer* buffer) { init(buffer, 16384, 64, QXColorModelRGBA); }

uint8_t* QXBufferRGBAPlane(QXBuffer* buffer) { return pixel_data(buffer); }
uint8_t* QXBufferYPlane(QXBuffer* buffer) { return pixel_data(buffer); }
uint8_t* QXBufferCoPlane(QXBuffer* buffer) { return pixel_data(buffer) + buffer->pixelSize * buffer->pixelSize; }
// For a 64-pixel tile this is 24 + 2 × 4096 = 8216 bytes after the record's start.
uint8_t* QXBufferCgPlane(QXBuffer* buffer) { return pixel_data(buffer) + 2 * buffer->pixelSize * buffer->pixelSize; }
uint64_t QXBufferPixelSize(const QXBuffer* buffer) { return buffer->pixelSize; }

}  // extern "C"
