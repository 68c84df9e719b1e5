// VideoDecoderError: the error of the H.264 decoder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "apple_api/error/apple_error.h"

namespace sorvik_codec::video_decoder {

class VideoDecoderError {
 public:
  enum class Kind : std::uint8_t { FailedToInitialize, EmptyDataStream, NoCompleteFrame, InternalApiError, Unknown };

  VideoDecoderError(Kind kind) : kind_(kind) {}  // NOLINT: implicit, like the payload-free variants
  static VideoDecoderError internal_api_error(apple_api::AppleError error) {
    VideoDecoderError e(Kind::InternalApiError);
    e.api_error_ = std::move(error);
    return e;
  }

  Kind kind() const { return kind_; }
  // The platform error of InternalApiError.
  const std::optional<apple_api::AppleError>& api_error() const { return api_error_; }
  std::string to_string() const;

 private:
  Kind kind_;
  std::optional<apple_api::AppleError> api_error_;
};

}  // namespace sorvik_codec::video_decoder
