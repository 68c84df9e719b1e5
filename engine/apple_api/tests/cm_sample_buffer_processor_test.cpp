/*
 * Checks how a compressed sample is turned into Annex B bytes: when parameter sets go in front,
 * which error each broken sample gives, and how missing sync information is read. Samples are
 * built with make_sample and then altered one property at a time before being passed to the
 * processor with their flags.
 */
#include <gtest/gtest.h>

#include "apple_api/video_toolbox/cm_sample_buffer_processor.h"
#include "platform/videotoolbox/scripted_compression_sessions.h"

namespace apple_api::video_toolbox {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = CompressedFrameProcessorError::Kind;
using platform::videotoolbox::make_sample;
using platform::videotoolbox::SampleBuffer;

const std::vector<Bytes> kSets = {{0x67, 0x42}, {0x68, 0xCE}};
const std::vector<Bytes> kUnits = {{0x65, 1, 2}, {0x65, 3}};

TEST(CompressedFrameProcessor, KeyFrameStartsWithParameterSetsAndOtherFramesDoNot) {
  const auto key = make_sample(kUnits, true, kSets);
  auto out = CompressedFrameProcessor::process({0}, &key);
  ASSERT_TRUE(out);
  // Both parameter sets come first, in their stored order, then the two units, each behind its own
  // four-byte start code: 6 + 6 + 7 + 6 = 25 bytes.
  EXPECT_EQ(*out, (Bytes{0, 0, 0, 1, 0x67, 0x42, 0, 0, 0, 1, 0x68, 0xCE, 0, 0, 0, 1, 0x65, 1, 2, 0, 0, 0, 1, 0x65, 3}));

  // The same parameter sets are attached here, so their absence from the output shows that the key
  // frame state decides, not their presence.
  const auto delta = make_sample({{0x41, 9}}, false, kSets);
  out = CompressedFrameProcessor::process({1}, &delta);
  ASSERT_TRUE(out);
  EXPECT_EQ(*out, (Bytes{0, 0, 0, 1, 0x41, 9}));
}

TEST(CompressedFrameProcessor, FailuresInTheOrderTheyAreChecked) {
  const auto good = make_sample(kUnits, true, kSets);
  auto invalid = good;
  invalid.valid = false;
  auto not_ready = good;
  not_ready.data_ready = false;
  auto no_data = good;
  no_data.data_buffer.reset();
  // The cases rely on copies being independent. If the data buffer were shared, this status would
  // reach `good` and then `bad_unit`, which is copied from it further down.
  auto not_contiguous = good;
  not_contiguous.data_buffer->contiguous_status = -12702;
  auto no_description = good;
  no_description.format_description.reset();
  auto one_set = make_sample(kUnits, true, {kSets[0]});
  auto bad_unit = good;
  // Read as a length prefix, 0, 0, 0, 1 would be a valid one-byte unit 0x65. The expected error
  // shows that the start code is recognised before that reading is accepted.
  bad_unit.data_buffer->bytes = {0, 0, 0, 1, 0x65};
  auto not_ready_and_dropped = not_ready;

  const struct {
    const char* name;
    std::uint32_t flags;
    const SampleBuffer* sample;
    CompressedFrameProcessorError error;
  } cases[] = {
      {"dropped even with a sample", 2, &not_ready_and_dropped, CompressedFrameProcessorError::plain(Kind::DroppedFrame)},
      {"no sample", 0, nullptr, CompressedFrameProcessorError::plain(Kind::SampleBufferInvalid)},
      {"invalid", 0, &invalid, CompressedFrameProcessorError::plain(Kind::SampleBufferInvalid)},
      {"not ready", 0, &not_ready, CompressedFrameProcessorError::plain(Kind::SampleBufferDataNotReady)},
      {"no data buffer", 0, &no_data, CompressedFrameProcessorError::plain(Kind::SampleBufferInvalid)},
      {"not contiguous", 0, &not_contiguous, CompressedFrameProcessorError::status(-12702)},
      {"no description", 0, &no_description,
       CompressedFrameProcessorError::plain(Kind::ParameterExtractionFailedNoFormatDescription)},
      {"missing picture parameter set", 0, &one_set, CompressedFrameProcessorError::status(-50)},
      {"unit already Annex B", 0, &bad_unit,
       CompressedFrameProcessorError::nal_unit_conversion(nalu::NalUnitConversionError::UnexpectedAnnexBStartCode)},
  };
  for (const auto& c : cases) {
    auto out = CompressedFrameProcessor::process({c.flags}, c.sample);
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error(), c.error) << c.name << ": " << out.error().debug();
  }
}

TEST(CompressedFrameProcessor, AttachmentsWithoutNotSyncAreAKeyFrame) {
  auto sample = make_sample(kUnits, true, kSets);
  sample.attachments = std::vector<platform::videotoolbox::SampleAttachments>{{.not_sync = false}};
  auto out = CompressedFrameProcessor::process({0}, &sample);
  ASSERT_TRUE(out);
  // Index 4 is the first byte after the start code: 0x67 means the parameter sets were put in
  // front, while a frame not taken as a key frame would begin with 0x65.
  EXPECT_EQ((*out)[4], 0x67);
  // An empty attachment list, unlike the single entry above, has no sync information at all and
  // must lead to the same result.
  sample.attachments = std::vector<platform::videotoolbox::SampleAttachments>{};
  out = CompressedFrameProcessor::process({0}, &sample);
  ASSERT_TRUE(out);
  EXPECT_EQ((*out)[4], 0x67);
}

}  // namespace
}  // namespace apple_api::video_toolbox
