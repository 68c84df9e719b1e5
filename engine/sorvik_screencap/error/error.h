// The errors of the framework capture path: the display-stream builder's (`display_stream::Error`),
// the capturer's (`OSCaptureError`) and the package's public one (`ScreenCaptureError`), with
// their display texts and the conversions from the inner to the outer kinds. Plain values.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "sorvik_orivane/error.h"
#include "sorvik_utils/io_error.h"
#include "tessa_monitor/error.h"

namespace sorvik_screencap {

namespace capture::display_stream {

namespace error_kind {
struct DisplayInfo {
  tessa_monitor::Error monitor;
  bool operator==(const DisplayInfo&) const = default;
};
// The object that could not be made: "CGDisplayStream config", "Color Space" or "Source Rect Dictionary".
struct CreateObj {
  std::string name;
  bool operator==(const CreateObj&) const = default;
};
struct Start {
  std::int32_t code = 0;
  bool operator==(const Start&) const = default;
};
}  // namespace error_kind

struct Error {
  std::variant<error_kind::DisplayInfo, error_kind::CreateObj, error_kind::Start> kind;

  std::string to_string() const;
  bool operator==(const Error&) const = default;
};

}  // namespace capture::display_stream

namespace os_capture_error {
struct GeneralFailure {
  std::string text;
  bool operator==(const GeneralFailure&) const = default;
};
struct OSNotSupported {
  bool operator==(const OSNotSupported&) const = default;
};
struct GpuCaptureNotSupported {
  bool operator==(const GpuCaptureNotSupported&) const = default;
};
struct FatalError {
  std::string text;
  bool operator==(const FatalError&) const = default;
};
struct Timeout {
  bool operator==(const Timeout&) const = default;
};
}  // namespace os_capture_error

struct OSCaptureError {
  std::variant<os_capture_error::GeneralFailure, os_capture_error::OSNotSupported,
               os_capture_error::GpuCaptureNotSupported, os_capture_error::FatalError, os_capture_error::Timeout>
      kind;

  // Start → GeneralFailure; CreateObj and DisplayInfo → FatalError; each with the builder's text.
  static OSCaptureError from(const capture::display_stream::Error& error);

  std::string to_string() const;
  // The variant's name, with its text quoted in parentheses: GeneralFailure("…").
  std::string debug() const;
  bool operator==(const OSCaptureError&) const = default;
};

namespace screen_capture_error {
struct CaptureRegion {
  sorvik_orivane::error::Error error;
  bool operator==(const CaptureRegion&) const = default;
};
struct SessionFailedToBegin {
  bool operator==(const SessionFailedToBegin&) const = default;
};
struct GpuNotSupported {
  bool operator==(const GpuNotSupported&) const = default;
};
struct FrameNotAvailable {
  bool operator==(const FrameNotAvailable&) const = default;
};
struct MonitorApi {
  tessa_monitor::Error error;
  bool operator==(const MonitorApi&) const = default;
};
struct Io {
  sorvik_utils::io::IoError error;
  bool operator==(const Io&) const = default;
};
struct OsCapture {
  OSCaptureError error;
  bool operator==(const OsCapture&) const = default;
};
struct Fatal {
  std::string text;
  bool operator==(const Fatal&) const = default;
};
}  // namespace screen_capture_error

struct ScreenCaptureError {
  std::variant<screen_capture_error::CaptureRegion, screen_capture_error::SessionFailedToBegin,
               screen_capture_error::GpuNotSupported, screen_capture_error::FrameNotAvailable,
               screen_capture_error::MonitorApi, screen_capture_error::Io, screen_capture_error::OsCapture,
               screen_capture_error::Fatal>
      kind;

  // GpuCaptureNotSupported → GpuNotSupported, FatalError → Fatal, Timeout → FrameNotAvailable;
  // the other two are kept inside OsCapture.
  static ScreenCaptureError from(OSCaptureError error);

  std::string to_string() const;
  // The cause: the monitor error behind CaptureRegion and MonitorApi; none for the others (an
  // I/O error has no cause of its own).
  const tessa_monitor::Error* source() const;
  bool operator==(const ScreenCaptureError&) const = default;
};

}  // namespace sorvik_screencap
