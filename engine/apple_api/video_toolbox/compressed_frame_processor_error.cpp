/*
 * Gives CompressedFrameProcessorError its two text forms. to_string picks a sentence by kind and
 * relies on the payload type matching it, as the factories pair them. debug takes the name from a
 * table and then goes by the payload that is actually held.
 */
#include "apple_api/video_toolbox/compressed_frame_processor_error.h"

#include <fmt/core.h>

#include <array>
#include <string_view>

namespace apple_api::video_toolbox {
namespace {

// Indexed by tag(), so the order must follow the values of Kind: entry 3 is DroppedFrame because
// Kind::DroppedFrame is 3.
constexpr std::array<std::string_view, 8> kNames = {
    "Status",       "SampleBufferDataNotReady", "SampleBufferInvalid", "DroppedFrame",
    "ParameterExtractionFailedNoFormatDescription", "ParameterExtractionFailed", "SampleBufferError",
    "NalUnitConversionError"};

}  // namespace

std::string CompressedFrameProcessorError::to_string() const {
  // Kept as a lambda so that std::get runs just for the kinds that carry a Status; on the
  // payload-free kinds it would throw std::bad_variant_access.
  const auto status_text = [&] { return std::get<Status>(payload_).to_string(); };
  switch (kind_) {
    case Kind::Status: return fmt::format("OSStatus error: {}", status_text());
    case Kind::SampleBufferDataNotReady: return "CMSampleBuffer data is not yet ready";
    case Kind::SampleBufferInvalid: return "CMSampleBuffer data is invalid";
    case Kind::DroppedFrame: return "Encoder dropped the frame";
    case Kind::ParameterExtractionFailedNoFormatDescription:
      return "Parameter set extraction failed because there is no video format description";
    case Kind::ParameterExtractionFailed:
      return fmt::format("Parameter set extraction failed with status error: {}", status_text());
    case Kind::SampleBufferError: return fmt::format("CMSampleBuffer error: {}", status_text());
    case Kind::NalUnitConversionError:
      return fmt::format("Error during NAL unit conversion: {}",
                         nalu::to_string(std::get<nalu::NalUnitConversionError>(payload_)));
  }
  // Reached just for a kind_ outside the enumerators, since each of them returns above.
  return "";
}

std::string CompressedFrameProcessorError::debug() const {
  const auto name = kNames[tag()];
  if (const auto* status = std::get_if<Status>(&payload_)) return fmt::format("{}({})", name, status->debug());
  if (const auto* nal = std::get_if<nalu::NalUnitConversionError>(&payload_)) {
    return fmt::format("{}({})", name, nalu::debug(*nal));
  }
  return std::string(name);
}

}  // namespace apple_api::video_toolbox
