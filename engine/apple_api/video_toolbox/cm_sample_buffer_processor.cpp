/*
 * Turns one encoder output into H.264 bytes in Annex B form. The checks run in a fixed order and
 * the first that fails decides the error. After them a key frame's parameter sets go into the
 * result, followed by the converted units of the sample.
 */
#include "apple_api/video_toolbox/cm_sample_buffer_processor.h"

#include "apple_api/video_toolbox/format_description.h"
#include "apple_api/video_toolbox/nalu.h"

namespace apple_api::video_toolbox {
namespace {

using Error = CompressedFrameProcessorError;
using Kind = CompressedFrameProcessorError::Kind;

// A sample counts as a key frame unless its first attachment says not_sync, so missing or empty
// attachments also mean a key frame.
bool is_key_frame(const platform::videotoolbox::SampleBuffer& sample) {
  return !(sample.attachments && !sample.attachments->empty() && sample.attachments->front().not_sync);
}

}  // namespace

std::expected<std::vector<std::uint8_t>, CompressedFrameProcessorError> CompressedFrameProcessor::process(
    status_error_helper::CompressedFrameFlags flags, const platform::videotoolbox::SampleBuffer* sample_buffer) {
  // Tested before the sample pointer, so a dropped frame that comes with no sample is reported as
  // DroppedFrame and not as SampleBufferInvalid.
  if (flags.frame_dropped()) return std::unexpected(Error::plain(Kind::DroppedFrame));
  if (!sample_buffer || !sample_buffer->valid) return std::unexpected(Error::plain(Kind::SampleBufferInvalid));
  if (!sample_buffer->data_ready) return std::unexpected(Error::plain(Kind::SampleBufferDataNotReady));
  if (!sample_buffer->data_buffer) return std::unexpected(Error::plain(Kind::SampleBufferInvalid));
  const auto& block = *sample_buffer->data_buffer;
  if (block.contiguous_status != 0) return std::unexpected(Error::status(block.contiguous_status));
  if (!sample_buffer->format_description) {
    return std::unexpected(Error::plain(Kind::ParameterExtractionFailedNoFormatDescription));
  }

  std::vector<std::uint8_t> out;
  if (is_key_frame(*sample_buffer)) {
    // Indexes 0 and 1 are both required: an error on either discards what was gathered and ends
    // the frame with that status.
    for (std::size_t index : {0U, 1U}) {
      auto set = format_description::FormatDescription::h264_parameter_set_at_index(*sample_buffer->format_description, index);
      if (!set) return std::unexpected(Error::status(set.error()));
      set->append_to(out);
    }
  }
  auto converted = nalu::NalUnitSetFormatted::create(nalu::NalUnitSet(block.bytes), nalu::NalUnitFormat::AnnexB);
  if (!converted) return std::unexpected(Error::nal_unit_conversion(converted.error()));
  out.insert(out.end(), converted->bytes.begin(), converted->bytes.end());
  return out;
}

}  // namespace apple_api::video_toolbox
