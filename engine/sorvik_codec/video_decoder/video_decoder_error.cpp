/*
 * Turns each decoder error kind into the text used in logs.
 */
#include "sorvik_codec/video_decoder/video_decoder_error.h"

#include <fmt/core.h>

namespace sorvik_codec::video_decoder {

std::string VideoDecoderError::to_string() const {
  switch (kind_) {
    case Kind::FailedToInitialize: return "failed to initialize the decoder";
    case Kind::EmptyDataStream: return "data stream is empty";
    case Kind::NoCompleteFrame: return "no complete frame is ready";
    // Relies on internal_api_error having made the object, since that factory fills api_error_
    // together with this kind.
    case Kind::InternalApiError: return fmt::format("error occurred in internal api call - {}", api_error_->to_string());
    case Kind::Unknown: return "unknown error occurred while trying to decode";
  }
  return "";
}

}  // namespace sorvik_codec::video_decoder
