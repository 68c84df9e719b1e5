/*
 * Wraps the region capturer for the rest of the package, turning its errors into
 * ScreenCaptureError and keeping a display list handle so that monitors can be listed beside the
 * capture.
 */
#include "sorvik_screencap/capture/screen_capturer.h"

namespace sorvik_screencap {

std::expected<ScreenCapturer, ScreenCaptureError> ScreenCapturer::make(const sorvik_orivane::SharedOrivane& region,
                                                                       sorvik_runtime::store::GlobalState state,
                                                                       capture::CapturePlatform platform) {
  { [[maybe_unused]] const auto released = std::move(state); }
  // Taken before `platform` is moved away, so that `displays` and the stream use the same list.
  auto displays = platform.displays;
  auto inner = capture::capture_macos::ScreenCapturer::create(region, std::move(platform));
  if (!inner) return std::unexpected(ScreenCaptureError::from(std::move(inner.error())));
  return ScreenCapturer(std::move(*inner), std::move(displays));
}

std::expected<std::vector<tessa_monitor::Monitor>, ScreenCaptureError> ScreenCapturer::displays() const {
  auto all = tessa_monitor::enum_monitors(displays_);
  if (!all) return std::unexpected(ScreenCaptureError{screen_capture_error::MonitorApi{std::move(all.error())}});
  // `*all` is an lvalue, so the move is what avoids copying the vector.
  return std::move(*all);
}

}  // namespace sorvik_screencap
