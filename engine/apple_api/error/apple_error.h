// AppleError: the one error of every platform media call, in both directions of the H.264 path.
// A value type; the error a NonRecoverableError wraps is shared and immutable.
#pragma once

#include <memory>
#include <string>
#include <variant>

#include "apple_api/error/core_media_error.h"
#include "apple_api/error/core_video_error.h"
#include "apple_api/error/video_toolbox_error.h"
#include "apple_api/video_toolbox/compressed_frame_processor_error.h"

namespace apple_api {

class AppleError {
 public:
  struct NonRecoverableError {
    std::shared_ptr<const AppleError> inner;
  };
  struct CVPixelBufferInvalidSizeZero {};
  // Tags 0 to 5, the variant index.
  using Value = std::variant<CoreVideoError, CoreMediaError, VideoToolboxError, NonRecoverableError,
                             CVPixelBufferInvalidSizeZero, video_toolbox::CompressedFrameProcessorError>;

  AppleError(CoreVideoError e) : value_(std::move(e)) {}  // NOLINT: implicit, like the wrapping variant
  AppleError(CoreMediaError e) : value_(std::move(e)) {}  // NOLINT
  AppleError(VideoToolboxError e) : value_(e) {}  // NOLINT
  AppleError(video_toolbox::CompressedFrameProcessorError e) : value_(std::move(e)) {}  // NOLINT
  static AppleError non_recoverable(AppleError inner) {
    return AppleError(NonRecoverableError{std::make_shared<const AppleError>(std::move(inner))});
  }
  static AppleError invalid_size_zero() { return AppleError(CVPixelBufferInvalidSizeZero{}); }

  std::size_t tag() const { return value_.index(); }
  const Value& value() const { return value_; }
  bool is_non_recoverable() const { return tag() == 3; }

  // Tags 0–2 end with one blank after the carried text; tag 5 shows the carried error's Debug form.
  std::string to_string() const;
  // The variant name with the carried value's Debug form in parentheses.
  std::string debug() const;

 private:
  explicit AppleError(Value value) : value_(std::move(value)) {}

  Value value_;
};

}  // namespace apple_api
