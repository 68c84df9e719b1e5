/*
 * Computes display sizes in points and pixels, and settles the capture size from the request, the
 * source and the screen.
 */
#include "framework/GPU/qx_display_size.h"

#include <algorithm>

namespace framework::gpu {

// The product is truncated, not rounded: width 101 at scale 1.5 gives 151.
QXDisplaySize QXDisplaySizeMake(std::uint64_t width, std::uint64_t height, float scale) {
  const double s = scale;
  return {{width, height},
          {static_cast<std::uint64_t>(static_cast<double>(width) * s),
           static_cast<std::uint64_t>(static_cast<double>(height) * s)},
          scale};
}

// Requesting 1920 × 1080 at scale 2 from a 2560 × 1440 source on a screen of factor 1 gives factor
// 2, as 3686400 exceeds 1.25 × 2073600 = 2592000; the capture is 3840 × 2160.
AgreedCaptureSize agreeCaptureSize(const QXDisplaySize& requested, double backingScaleFactor,
                                   const platform::coregraphics::Rect& sourceRect) {
  const double requestedWidth = static_cast<double>(requested.size.width);
  const double requestedHeight = static_cast<double>(requested.size.height);
  const CGSize base{std::min(requestedWidth, sourceRect.width), std::min(requestedHeight, sourceRect.height)};
  double factor = 1.0;
  if (requested.scale > 1.0f) {
    if (backingScaleFactor > 1.0)
      factor = 2.0;
    else if (sourceRect.width * sourceRect.height > 1.25 * requestedWidth * requestedHeight)
      factor = 2.0;
  }
  return {QXDisplaySizeMake(static_cast<std::uint64_t>(base.width), static_cast<std::uint64_t>(base.height),
                            static_cast<float>(factor)),
          {factor * base.width, factor * base.height}};
}

}  // namespace framework::gpu
