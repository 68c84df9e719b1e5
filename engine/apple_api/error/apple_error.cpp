/*
 * Turns an AppleError into a readable message or a debug form by switching on the variant index.
 * Each case number must match its std::get index and the order of alternatives in Value, so
 * reordering them means changing both switches.
 */
#include "apple_api/error/apple_error.h"

#include <fmt/core.h>

namespace apple_api {

std::string AppleError::to_string() const {
  switch (tag()) {
    case 0: return fmt::format("there was an error in a Core-Video call - {} ", std::get<0>(value_).to_string());
    case 1: return fmt::format("there was an error in a Core-Media call - {} ", std::get<1>(value_).to_string());
    case 2: return fmt::format("there was an error in a Video-Toolbox call - {} ", std::get<2>(value_).to_string());
    case 3:
      // Recurses into the wrapped error, so inner must not be null; nested wrappers repeat this
      // sentence once per level.
      return fmt::format("A non-recoverable error occured. The codec should be restarted or disabled. {}",
                         std::get<3>(value_).inner->to_string());
    case 4: return "CVPixelBuffer has an invalid size of zero.";
    default: return fmt::format("Compressed frame processor error {}", std::get<5>(value_).debug());
  }
}

std::string AppleError::debug() const {
  switch (tag()) {
    case 0: return fmt::format("CoreVideo({})", std::get<0>(value_).debug());
    case 1: return fmt::format("CoreMedia({})", std::get<1>(value_).debug());
    case 2: return fmt::format("VideoToolbox({})", std::get<2>(value_).debug());
    // Wrapping the zero-size error gives "NonRecoverableError(CVPixelBufferInvalidSizeZero)".
    case 3: return fmt::format("NonRecoverableError({})", std::get<3>(value_).inner->debug());
    case 4: return "CVPixelBufferInvalidSizeZero";
    default: return fmt::format("CompressedFrameProcessorError({})", std::get<5>(value_).debug());
  }
}

}  // namespace apple_api
