// The ways one compressed output can fail to become Annex B bytes.
#pragma once

#include <cstdint>
#include <string>
#include <variant>

#include "apple_api/video_toolbox/nalu.h"
#include "apple_api/video_toolbox/status_error_helper.h"

namespace apple_api::video_toolbox {

// Holds a failure as a kind plus a payload whose type depends on that kind: nothing, a status or a
// NAL conversion error. The constructor is private, so errors are built through the static
// factories, which do the pairing. The factories do not check the kind they are given, so a caller
// of plain or with_status must pass one from the matching group.
class CompressedFrameProcessorError {
 public:
  // The values double as indexes into the name table behind debug(), so adding or reordering a
  // kind means changing that table too.
  enum class Kind : std::uint8_t {
    Status = 0,
    SampleBufferDataNotReady = 1,
    SampleBufferInvalid = 2,
    DroppedFrame = 3,
    ParameterExtractionFailedNoFormatDescription = 4,
    ParameterExtractionFailed = 5,
    SampleBufferError = 6,
    NalUnitConversionError = 7,
  };
  using Status = status_error_helper::Status;

  // The payload-free kinds (1–4).
  static CompressedFrameProcessorError plain(Kind kind) { return CompressedFrameProcessorError(kind, {}); }
  // Kinds 0, 5 and 6.
  static CompressedFrameProcessorError with_status(Kind kind, Status status) {
    return CompressedFrameProcessorError(kind, status);
  }
  static CompressedFrameProcessorError status(std::int32_t code) { return with_status(Kind::Status, Status{code}); }
  static CompressedFrameProcessorError nal_unit_conversion(nalu::NalUnitConversionError error) {
    return CompressedFrameProcessorError(Kind::NalUnitConversionError, error);
  }

  Kind kind() const { return kind_; }
  std::size_t tag() const { return static_cast<std::size_t>(kind_); }
  const std::variant<std::monostate, Status, nalu::NalUnitConversionError>& payload() const { return payload_; }

  std::string to_string() const;
  // The name, with the payload's Debug form in parentheses for kinds 0, 5, 6 and 7.
  std::string debug() const;

  // Two errors are equal when both the kind and the payload match.
  friend bool operator==(const CompressedFrameProcessorError&, const CompressedFrameProcessorError&) = default;

 private:
  CompressedFrameProcessorError(Kind kind, std::variant<std::monostate, Status, nalu::NalUnitConversionError> payload)
      : kind_(kind), payload_(payload) {}

  Kind kind_;
  std::variant<std::monostate, Status, nalu::NalUnitConversionError> payload_;
};

}  // namespace apple_api::video_toolbox
