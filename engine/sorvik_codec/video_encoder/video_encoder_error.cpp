/*
 * Turns a video encoder error into readable text chosen by its kind; only the internal API kind
 * adds detail, taken from the error it carries.
 */
#include "sorvik_codec/video_encoder/video_encoder_error.h"

#include <fmt/core.h>

namespace sorvik_codec::video_encoder {

std::string VideoEncoderError::to_string() const {
  switch (kind_) {
    case Kind::FailedToInitialize: return "failed to initialize the encoder";
    // This kind relies on api_error_ being set, since it is dereferenced here.
    case Kind::InternalApiError: return fmt::format("error occurred in internal api call - {}", api_error_->to_string());
    case Kind::Unknown: return "unknown error occurred while trying to encode";
    case Kind::RecvDisconnected: return "Recv channel is disconnected";
    case Kind::DroppedFrame: return "Encoder dropped frame";
    case Kind::NonRecoverable: return "Non-recoverable encoder error";
  }
  return "";
}

}  // namespace sorvik_codec::video_encoder
