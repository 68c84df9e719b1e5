// The display-size record of the framework object API and the capture-size agreement of the
// display stream's configure: plain values, no state.
#pragma once

#include <cstdint>

#include "platform/coregraphics/display_list.h"

namespace framework::gpu {

struct QXSize64 {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  bool operator==(const QXSize64&) const = default;
};

struct QXDisplaySize {
  QXSize64 size;
  QXSize64 nativeSize;  // size × scale, truncated
  float scale = 0.0f;
  bool operator==(const QXDisplaySize&) const = default;
};

QXDisplaySize QXDisplaySizeMake(std::uint64_t width, std::uint64_t height, float scale);

struct CGSize {
  double width = 0.0;
  double height = 0.0;
  bool operator==(const CGSize&) const = default;
};

struct AgreedCaptureSize {
  QXDisplaySize answer;  // what configure answers: the base size and the factor
  CGSize agreedSize;     // the capture size in pixels: factor × base size
};

// Base size = the smaller of requested and source per axis; the factor is 2 for a requested
// scale above 1 when the screen is a high-density one or the source is over 1.25 times the
// requested area, else 1.
AgreedCaptureSize agreeCaptureSize(const QXDisplaySize& requested, double backingScaleFactor,
                                   const platform::coregraphics::Rect& sourceRect);

}  // namespace framework::gpu
