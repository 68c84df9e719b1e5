// The selection rectangles, in single precision as the capture-region controller computes them.
#include <cmath>
#include <string_view>

#include "sorvik/monitors.h"
#include "sorvik_ffi/core/args.h"
#include "sorvik_ffi/core/result.h"
#include "sorvik_orivane/selection_math.h"

namespace {

constexpr std::string_view kSelectionTarget = "sorvik_ffi_shared::selection";

}  // namespace

extern "C" {

SORVIK_EXPORT SorvikResult sorvik_selection_get_fullscreen_rect(size_t screen_width, size_t screen_height,
                                                                sorvik_rect_t* rect, sorvik_size_t client_size) {
  return sorvik_ffi_core::catch_at_boundary(kSelectionTarget, [&]() -> SorvikResult {
    if (auto bad = sorvik_ffi_core::args::first_null({{rect, "rect"}})) return *bad;
    const auto r = sorvik_orivane::selection_math::fullscreen_selection_rect(
        screen_width, screen_height, sorvik_orivane::selection_math::ClientSize{client_size.width, client_size.height});
    *rect = sorvik_rect_t{r.origin.x, r.origin.y, r.size.width, r.size.height};
    return sorvik_ffi_core::success();
  });
}

SORVIK_EXPORT SorvikResult sorvik_selection_get_zoomed_client_rect(size_t screen_width, size_t screen_height,
                                                                   sorvik_rect_t* rect, sorvik_size_t client_size,
                                                                   float, float zoom) {
  return sorvik_ffi_core::catch_at_boundary(kSelectionTarget, [&]() -> SorvikResult {
    if (auto bad = sorvik_ffi_core::args::first_null({{rect, "rect"}})) return *bad;
    // A zoom of 0 would give infinite sizes, and a negative or NaN one a rectangle that means
    // nothing: refused rather than handed out as a success.
    if (!(zoom > 0.0f) || !std::isfinite(zoom)) {
      return sorvik_ffi_core::make_result(SorvikResultInvalidArgument, "zoom must be positive and finite");
    }
    const float f = 1.0f / zoom;
    const float width = client_size.width * f;
    const float height = client_size.height * f;
    const float x = std::ceil((static_cast<float>(screen_width) - width) * 0.5f);
    const float y = std::ceil((static_cast<float>(screen_height) - height) * 0.5f);
    *rect = sorvik_rect_t{x, y, width, height};
    return sorvik_ffi_core::success();
  });
}

}  // extern "C"
