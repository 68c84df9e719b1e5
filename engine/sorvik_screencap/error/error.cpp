/*
 * Gives the capture errors their texts and lifts them outward, from the builder's Error to
 * OSCaptureError and from there to ScreenCaptureError. The builder's details survive the first
 * step only as text. The text functions visit the variant, so a new alternative without a lambda
 * does not compile; the conversions test alternatives one by one and send the rest to a fallback,
 * so a new one would pass there unnoticed.
 */
#include "sorvik_screencap/error/error.h"

#include <fmt/format.h>

#include "sorvik_utils/debug_text.h"

namespace sorvik_screencap {

namespace {
// Joins one lambda per alternative into a single visitor. The using line puts their call operators
// into one overload set; without it the call would be ambiguous.
template <typename... F>
struct Overloaded : F... {
  using F::operator()...;
};
// Lets Overloaded{...} deduce its bases from the lambdas, whose types cannot be written out.
template <typename... F>
Overloaded(F...) -> Overloaded<F...>;

using sorvik_utils::debug_text::quoted;
}  // namespace

std::string capture::display_stream::Error::to_string() const {
  return std::visit(Overloaded{
                        [](const error_kind::DisplayInfo& e) {
                          return "failed to get info for the selected display: " + e.monitor.to_string();
                        },
                        [](const error_kind::CreateObj& e) { return "failed to create/init obj: " + e.name; },
                        [](const error_kind::Start& e) {
                          return fmt::format("failed to start the display stream: {}", e.code);
                        },
                    },
                    kind);
}

// The code stops being a number here: Start{1001} becomes a GeneralFailure reading "failed to
// start the display stream: 1001".
OSCaptureError OSCaptureError::from(const capture::display_stream::Error& error) {
  using namespace capture::display_stream::error_kind;
  if (std::holds_alternative<Start>(error.kind)) return {os_capture_error::GeneralFailure{error.to_string()}};
  return {os_capture_error::FatalError{error.to_string()}};
}

std::string OSCaptureError::to_string() const {
  using namespace os_capture_error;
  // std::visit needs the same return type from each lambda, so fixed texts are wrapped in
  // std::string.
  return std::visit(Overloaded{
                        [](const GeneralFailure& e) { return "general OS capture failure: " + e.text; },
                        [](const OSNotSupported&) { return std::string("OS not supported"); },
                        [](const GpuCaptureNotSupported&) { return std::string("GPU capture not supported"); },
                        [](const FatalError& e) { return "fatal OS capture error: " + e.text; },
                        [](const Timeout&) { return std::string("OS capture timeout"); },
                    },
                    kind);
}

// Quoting also escapes: the text a "b" is printed as GeneralFailure("a \"b\"").
std::string OSCaptureError::debug() const {
  using namespace os_capture_error;
  return std::visit(Overloaded{
                        [](const GeneralFailure& e) { return "GeneralFailure(" + quoted(e.text) + ")"; },
                        [](const OSNotSupported&) { return std::string("OSNotSupported"); },
                        [](const GpuCaptureNotSupported&) { return std::string("GpuCaptureNotSupported"); },
                        [](const FatalError& e) { return "FatalError(" + quoted(e.text) + ")"; },
                        [](const Timeout&) { return std::string("Timeout"); },
                    },
                    kind);
}

// Taken by value so that the text, or the whole error, can be moved into the result.
ScreenCaptureError ScreenCaptureError::from(OSCaptureError error) {
  using namespace screen_capture_error;
  if (std::holds_alternative<os_capture_error::GpuCaptureNotSupported>(error.kind)) return {GpuNotSupported{}};
  if (auto* fatal = std::get_if<os_capture_error::FatalError>(&error.kind)) return {Fatal{std::move(fatal->text)}};
  if (std::holds_alternative<os_capture_error::Timeout>(error.kind)) return {FrameNotAvailable{}};
  return {OsCapture{std::move(error)}};
}

// A nested OSCaptureError is shown by debug(), so its variant name appears in the public message.
std::string ScreenCaptureError::to_string() const {
  using namespace screen_capture_error;
  return std::visit(
      Overloaded{
          [](const CaptureRegion& e) { return e.error.to_string(); },
          [](const SessionFailedToBegin&) { return std::string("Screen capture session failed to begin"); },
          [](const GpuNotSupported&) { return std::string("The current GPU does not support screen capturing"); },
          [](const FrameNotAvailable&) { return std::string("Screen capture frame not available"); },
          [](const MonitorApi& e) { return "Error with monitor APIs: " + e.error.to_string(); },
          [](const Io& e) { return e.error.to_string(); },
          [](const OsCapture& e) { return "Screen capture error: " + e.error.debug(); },
          [](const Fatal& e) {
            return "Fatal screen capture error. Capture pipeline should be reinitialized: " + quoted(e.text);
          },
      },
      kind);
}

const tessa_monitor::Error* ScreenCaptureError::source() const {
  using namespace screen_capture_error;
  if (auto* region = std::get_if<CaptureRegion>(&kind)) return &region->error.source();
  // Points into this error, so the pointer must not outlive it or a change of its kind.
  if (auto* monitor = std::get_if<MonitorApi>(&kind)) return &monitor->error;
  return nullptr;
}

}  // namespace sorvik_screencap
