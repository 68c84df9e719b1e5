/*
 * Checks the error types of the crate by feeding OSStatus and CVReturn numbers, or hand-built
 * variants, into them and comparing tag, display text and debug text with table rows. Errors nest:
 * a code becomes a kind inside a framework error, and that error becomes a variant of AppleError.
 * Display text passes the inner text up, while debug text wraps it in the variant names, so both
 * are compared. The tests share no state and can run in any order.
 */
#include <gtest/gtest.h>

#include "apple_api/error/apple_error.h"

namespace apple_api {
namespace {

using video_toolbox::CompressedFrameProcessorError;

// Tags are dense although the codes are not: -12900 to -12919 give 0 to 19, -12210 and -12219 give
// 20 and 29, -17690 gives 30, and an unlisted code gives 31. The row for -12920 sits one step past
// the end of the first range, so an off-by-one in the range check shows up there.
TEST(VideoToolboxError, EveryCodeMapsToItsVariantAndUnknownKeepsTheCode) {
  const struct {
    std::int32_t code;
    std::size_t tag;
    const char* text;
  } cases[] = {
      {-12900, 0, "PropertyNotSupportedErr"},  {-12902, 2, "ParameterErr"},
      {-12908, 8, "CouldNotFindVideoEncoderErr"}, {-12909, 9, "VideoDecoderBadDataErr"},
      {-12912, 12, "VideoEncoderMalfunctionErr"}, {-12919, 19, "ColorSyncTransformConvertFailedErr"},
      {-12210, 20, "VideoDecoderAuthorizationErr"}, {-12219, 29, "ColorCorrectionImageRotationFailedErr"},
      {-17690, 30, "VideoDecoderRemovedErr"},   {-1, 31, "unknown OSStatus passed to VideoToolboxError - -1"},
      {-12920, 31, "unknown OSStatus passed to VideoToolboxError - -12920"},
  };
  for (const auto& c : cases) {
    const auto e = VideoToolboxError::from(c.code);
    EXPECT_EQ(e.tag(), c.tag) << c.code;
    EXPECT_EQ(e.to_string(), c.text) << c.code;
    // The original number has to survive the mapping for named variants as well as for the unknown
    // one.
    EXPECT_EQ(e.code(), c.code);
  }
  EXPECT_EQ(VideoToolboxError::from(-1).debug(), "Unknown(-1)");
  // The whole -12900 range is contiguous and in order.
  for (std::int32_t code = -12900; code >= -12919; --code) {
    // The tag is the distance from -12900, so -12912 must give 12. The table above only samples
    // this range; the loop catches two swapped neighbours.
    EXPECT_EQ(VideoToolboxError::from(code).tag(), static_cast<std::size_t>(-12900 - code));
  }
}

// The code ranges have gaps. -6673 is still a display link code and -6680 a buffer code, but -6674
// lies between them and must end in the outer Unknown rather than in the unknown variant of a
// nested kind.
TEST(CoreVideoError, CodesLandInTheirNestedKindsAndUnlistedCodesInTheOuterUnknown) {
  const struct {
    std::int32_t code;
    CoreVideoError::Kind kind;
    const char* text;
    const char* debug;
  } cases[] = {
      {-6661, CoreVideoError::Kind::InvalidArgument, "InvalidArgument", "InvalidArgument"},
      {-6662, CoreVideoError::Kind::AllocationFailed, "AllocationFailed", "AllocationFailed"},
      {-6663, CoreVideoError::Kind::Unsupported, "Unsupported", "Unsupported"},
      {-6670, CoreVideoError::Kind::DisplayLink, "InvalidDisplay", "DisplayLink(InvalidDisplay)"},
      {-6673, CoreVideoError::Kind::DisplayLink, "DisplayLinkCallbacksNotSet", "DisplayLink(DisplayLinkCallbacksNotSet)"},
      {-6680, CoreVideoError::Kind::Buffer, "InvalidPixelFormat", "Buffer(InvalidPixelFormat)"},
      {-6684, CoreVideoError::Kind::Buffer, "PixelBufferNotMetalCompatible", "Buffer(PixelBufferNotMetalCompatible)"},
      {-6689, CoreVideoError::Kind::BufferPool, "WouldExceedAllocationThreshold", "BufferPool(WouldExceedAllocationThreshold)"},
      {-6692, CoreVideoError::Kind::BufferPool, "Retry", "BufferPool(Retry)"},
      {-6674, CoreVideoError::Kind::Unknown, "unknown CVReturn passed to CoreVideoError - -6674", "Unknown(-6674)"},
  };
  for (const auto& c : cases) {
    const auto e = CoreVideoError::from(c.code);
    EXPECT_EQ(e.kind(), c.kind) << c.code;
    EXPECT_EQ(e.to_string(), c.text);
    EXPECT_EQ(e.debug(), c.debug);
  }
  // The nested unknown variants are built directly here, because an unlisted code given to
  // CoreVideoError::from ends in the outer Unknown. The text names the nested type, which tells
  // the two cases apart.
  EXPECT_EQ(CoreVideoError(DisplayLinkError::unknown(7)).to_string(), "unknown CVReturn passed to DisplayLinkError - 7");
  EXPECT_EQ(CoreVideoError(BufferError::unknown(7)).to_string(), "unknown CVReturn passed to BufferError - 7");
  EXPECT_EQ(CoreVideoError(BufferPoolError::unknown(7)).to_string(), "unknown CVReturn passed to BufferPoolError - 7");
}

// Format description tags do not follow the numeric order of the codes: -12718 has tag 2 while
// -12712 has tag 3. The tag therefore cannot be computed by one subtraction, as it can for the
// -12900 range of VideoToolboxError.
TEST(CoreMediaError, NestedTextsAndFormatDescriptionCodes) {
  const struct {
    std::int32_t code;
    std::size_t tag;
    const char* text;
  } format_cases[] = {
      {-12710, 0, "InvalidParameter"},          {-12711, 1, "AllocationFailed"},
      {-12718, 2, "ValueNotAvailable"},         {-12712, 3, "BridgeInvalidParameter"},
      {-12717, 8, "BridgeUnsupportedSampleDescriptionFlavor"}, {-12719, 9, "BridgeInvalidSlice"},
      {-5, 10, "unknown OSStatus passed to FormatDescriptionError - -5"},
  };
  for (const auto& c : format_cases) {
    const auto e = FormatDescriptionError::from(c.code);
    EXPECT_EQ(e.tag(), c.tag) << c.code;
    // Wrapping in CoreMediaError leaves the display text as it was; only the debug text gains the
    // outer name, as the block buffer case below shows.
    EXPECT_EQ(CoreMediaError(e).to_string(), c.text);
  }
  const CoreMediaError block{BlockBufferError(BlockBufferError::Kind::EmptyBBufErr)};
  EXPECT_EQ(block.tag(), 0U);
  EXPECT_EQ(block.to_string(), "EmptyBBufErr");
  EXPECT_EQ(block.debug(), "BlockBuffer(EmptyBBufErr)");
  EXPECT_EQ(CoreMediaError(BufferQueueError(BufferQueueError::Kind::QueueIsFull)).tag(), 1U);
  EXPECT_EQ(CoreMediaError(SampleBufferError(SampleBufferError::Kind::DataCanceled)).tag(), 3U);
  // These constants are pinned to literal numbers, so a change to one of them has to be made here
  // too.
  EXPECT_EQ(SampleBufferError::kNamed, 17U);
  EXPECT_EQ(BufferQueueError::kNamed, 10U);
  EXPECT_EQ(BlockBufferError::kNamed, 9U);
  EXPECT_EQ(CoreMediaError(SampleBufferError::unknown(3)).to_string(), "unknown OSStatus passed to SampleBufferError - 3");
  EXPECT_EQ(CoreMediaError(BufferQueueError::unknown(3)).to_string(), "unknown OSStatus passed to BufferQueueError - 3");
  EXPECT_EQ(CoreMediaError(BlockBufferError::unknown(3)).to_string(), "unknown OSStatus passed to BlockBufferError - 3");
}

// The first three texts end in a space after the nested message, and that space is part of the
// comparison. The compressed frame row differs from the others: its display text embeds the debug
// form of the inner error, not the display form.
TEST(AppleError, DisplayAndDebugOfEveryTag) {
  // Used twice, once as a row of its own and once inside non_recoverable, which wraps a complete
  // AppleError. The wrapped text is therefore the fixed sentence followed by the whole text of
  // this error, trailing space included.
  const auto vt = AppleError(VideoToolboxError(VideoToolboxError::Kind::ParameterErr));
  const struct {
    AppleError error;
    std::size_t tag;
    const char* text;
    const char* debug;
  } cases[] = {
      {AppleError(CoreVideoError::from(-6661)), 0, "there was an error in a Core-Video call - InvalidArgument ",
       "CoreVideo(InvalidArgument)"},
      {AppleError(CoreMediaError(FormatDescriptionError::from(-12710))), 1,
       "there was an error in a Core-Media call - InvalidParameter ", "CoreMedia(FormatDescription(InvalidParameter))"},
      {vt, 2, "there was an error in a Video-Toolbox call - ParameterErr ", "VideoToolbox(ParameterErr)"},
      {AppleError::non_recoverable(vt), 3,
       "A non-recoverable error occured. The codec should be restarted or disabled. there was an error in a "
       "Video-Toolbox call - ParameterErr ",
       "NonRecoverableError(VideoToolbox(ParameterErr))"},
      {AppleError::invalid_size_zero(), 4, "CVPixelBuffer has an invalid size of zero.", "CVPixelBufferInvalidSizeZero"},
      {AppleError(CompressedFrameProcessorError::status(-12909)), 5,
       "Compressed frame processor error Status(Status(-12909))", "CompressedFrameProcessorError(Status(Status(-12909)))"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.tag(), c.tag);
    EXPECT_EQ(c.error.to_string(), c.text);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

// Kinds come from four factories according to what they carry: nothing, a status, a status with a
// chosen kind, or a conversion error. Status 0 and -50 have known descriptions, while 7 has none
// and falls back to a text that repeats the number.
TEST(CompressedFrameProcessorError, DisplayAndDebugOfEveryKind) {
  using Kind = CompressedFrameProcessorError::Kind;
  using video_toolbox::status_error_helper::Status;
  const struct {
    CompressedFrameProcessorError error;
    const char* text;
    const char* debug;
  } cases[] = {
      {CompressedFrameProcessorError::status(0), "OSStatus error: os_status_to_string: No error.", "Status(Status(0))"},
      {CompressedFrameProcessorError::plain(Kind::SampleBufferDataNotReady), "CMSampleBuffer data is not yet ready",
       "SampleBufferDataNotReady"},
      {CompressedFrameProcessorError::plain(Kind::SampleBufferInvalid), "CMSampleBuffer data is invalid",
       "SampleBufferInvalid"},
      {CompressedFrameProcessorError::plain(Kind::DroppedFrame), "Encoder dropped the frame", "DroppedFrame"},
      {CompressedFrameProcessorError::plain(Kind::ParameterExtractionFailedNoFormatDescription),
       "Parameter set extraction failed because there is no video format description",
       "ParameterExtractionFailedNoFormatDescription"},
      {CompressedFrameProcessorError::with_status(Kind::ParameterExtractionFailed, Status{-50}),
       "Parameter set extraction failed with status error: os_status_to_string: One or more parameters passed to a "
       "function were not valid.",
       "ParameterExtractionFailed(Status(-50))"},
      {CompressedFrameProcessorError::with_status(Kind::SampleBufferError, Status{7}),
       "CMSampleBuffer error: Unknown OSStatus error: 7, try https://www.osstatus.com/search/results?search=7",
       "SampleBufferError(Status(7))"},
      {CompressedFrameProcessorError::nal_unit_conversion(video_toolbox::nalu::NalUnitConversionError::InsufficentData),
       "Error during NAL unit conversion: Insufficent data", "NalUnitConversionError(InsufficentData)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.error.to_string(), c.text);
    EXPECT_EQ(c.error.debug(), c.debug);
  }
}

// Bit 0 gives "Async" and bit 1 gives "Frame Dropped", with the higher bit printed first, so 3
// yields both words. A value with neither bit set prints "None", which is why 4 reads the same as
// 0.
TEST(CompressedFrameFlags, WordsInOrder) {
  using video_toolbox::status_error_helper::CompressedFrameFlags;
  EXPECT_EQ(CompressedFrameFlags{3}.to_string(), "Frame Dropped, Async");
  EXPECT_EQ(CompressedFrameFlags{2}.to_string(), "Frame Dropped");
  EXPECT_EQ(CompressedFrameFlags{1}.to_string(), "Async");
  EXPECT_EQ(CompressedFrameFlags{0}.to_string(), "None");
  EXPECT_EQ(CompressedFrameFlags{4}.to_string(), "None");
}

}  // namespace
}  // namespace apple_api
