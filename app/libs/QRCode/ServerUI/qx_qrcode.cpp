/*
 * Draws a module matrix as black squares on a white RGBA bitmap and wraps the buffer in a QImage.
 * The module count per row comes from the matrix length, and the optional-returning function adds
 * the logging and the high-density scaling.
 */
#include "app/libs/QRCode/ServerUI/qx_qrcode.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

namespace app::qrcode {
namespace {

std::size_t integerSquareRoot(std::size_t value) {
  auto root = static_cast<std::size_t>(std::sqrt(static_cast<double>(value)));
  // The floating root may be one off for large values.
  while (root * root > value) --root;
  while ((root + 1) * (root + 1) <= value) ++root;
  return root;
}

// QImage calls this when its last copy goes away; free matches the malloc below.
void releaseBuffer(void* buffer) { std::free(buffer); }

}  // namespace

QImage QXQRCodeCreateCGImage(std::span<const std::uint8_t> matrix, int pixelSide) {
  const std::size_t n = integerSquareRoot(matrix.size());
  if (n == 0) return {};
  // The side is never below n, so each module gets at least one pixel. For n = 25 and pixelSide =
  // 1024, scale is 40, the modules cover 1000 pixels, and half of the remaining 24 gives an offset
  // of 12.
  const std::size_t side = std::max<std::size_t>(pixelSide > 0 ? static_cast<std::size_t>(pixelSide) : 0, n);
  const std::size_t scale = side / n;
  const std::size_t offset = (side % n) / 2;
  const std::size_t rowBytes = side * 4;
  auto* pixels = static_cast<std::uint8_t*>(std::malloc(rowBytes * side));
  if (pixels == nullptr) return {};
  // Sets every byte to 255, opaque white, so only dark modules need drawing.
  std::memset(pixels, 255, rowBytes * side);
  for (std::size_t j = 0; j < n * n; ++j) {
    if ((matrix[j] & 1U) == 0) continue;  // white on white
    const std::size_t top = offset + scale * (j / n);
    const std::size_t left = offset + scale * (j % n);
    for (std::size_t y = top; y < top + scale; ++y) {
      std::uint8_t* pixel = pixels + y * rowBytes + left * 4;
      for (std::size_t x = 0; x < scale; ++x, pixel += 4) {
        pixel[0] = pixel[1] = pixel[2] = 0;
        pixel[3] = 255;
      }
    }
  }
  const int sideInt = static_cast<int>(side);
  return QImage(pixels, sideInt, sideInt, static_cast<qsizetype>(rowBytes), QImage::Format_RGBA8888, &releaseBuffer,
                pixels);
}

std::optional<QImage> QXQRCodeImage(std::span<const std::uint8_t> matrix, int points,
                                    const framework::foundation::QXLogWriter& log) {
  QImage bitmap = QXQRCodeCreateCGImage(matrix, points * 4);
  if (bitmap.isNull()) {
    log.write(framework::foundation::QXLogLevel::Error, "srcImageRef image");
    return std::nullopt;
  }
  // Drawn at `points` logical pixels wide, like an image of that size in points.
  bitmap.setDevicePixelRatio(4.0);
  return bitmap;
}

}  // namespace app::qrcode
