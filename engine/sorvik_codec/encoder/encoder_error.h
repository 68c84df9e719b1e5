// Why a frame submission failed, and the code the exported submit function returns for it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <string>
#include <variant>

#include "sorvik_codec/frame/frame_format.h"

namespace sorvik_codec::encoder {

namespace encoder_error {
// The compressor was busy and dropping was allowed.
struct DroppedFrame {
  friend bool operator==(const DroppedFrame&, const DroppedFrame&) = default;
};
// For callers that check a data length against a format.
struct IllFormedFrameData {
  std::size_t frame_length = 0;
  frame::FrameFormat frame_format;
  friend bool operator==(const IllFormedFrameData&, const IllFormedFrameData&) = default;
};
// The caller's format is not the encoder's.
struct FrameDataMismatch {
  frame::FrameFormat encoder_ff;
  frame::FrameFormat passed_ff;
  friend bool operator==(const FrameDataMismatch&, const FrameDataMismatch&) = default;
};
struct Error {
  std::uint8_t code = 0;
  friend bool operator==(const Error&, const Error&) = default;
};
}  // namespace encoder_error

using EncoderError = std::variant<encoder_error::DroppedFrame, encoder_error::IllFormedFrameData,
                                  encoder_error::FrameDataMismatch, encoder_error::Error>;

// The only text form: "DroppedFrame", "IllFormedFrameData { frame_length: …, frame_format: … }", …
std::string debug(const EncoderError& error);

// Success 0, DroppedFrame −1, IllFormedFrameData −2, FrameDataMismatch −3, Error −4.
std::int8_t submit_code(const std::expected<void, EncoderError>& result);

}  // namespace sorvik_codec::encoder
