// VideoToolboxError: the status codes of the compression and decompression sessions.
#pragma once

#include "apple_api/error/status_enum.h"

namespace apple_api {

// The tag is the position in this list and has nothing to do with the code:
// PropertyNotSupportedErr is 0, VideoDecoderRemovedErr 30 and the added Unknown 31. An entry put
// in the middle shifts the tags after it. The codes need no sorting, as find() scans from the
// start.
#define APPLE_API_VIDEO_TOOLBOX_ERRORS(X)       \
  X(PropertyNotSupportedErr, -12900)            \
  X(PropertyReadOnlyErr, -12901)                \
  X(ParameterErr, -12902)                       \
  X(InvalidSessionErr, -12903)                  \
  X(AllocationFailedErr, -12904)                \
  X(PixelTransferNotSupportedErr, -12905)       \
  X(CouldNotFindVideoDecoderErr, -12906)        \
  X(CouldNotCreateInstanceErr, -12907)          \
  X(CouldNotFindVideoEncoderErr, -12908)        \
  X(VideoDecoderBadDataErr, -12909)             \
  X(VideoDecoderUnsupportedDataFormatErr, -12910) \
  X(VideoDecoderMalfunctionErr, -12911)         \
  X(VideoEncoderMalfunctionErr, -12912)         \
  X(VideoDecoderNotAvailableNowErr, -12913)     \
  X(ImageRotationNotSupportedErr, -12914)       \
  X(VideoEncoderNotAvailableNowErr, -12915)     \
  X(FormatDescriptionChangeNotSupportedErr, -12916) \
  X(InsufficientSourceColorDataErr, -12917)     \
  X(CouldNotCreateColorCorrectionDataErr, -12918) \
  X(ColorSyncTransformConvertFailedErr, -12919) \
  X(VideoDecoderAuthorizationErr, -12210)       \
  X(VideoEncoderAuthorizationErr, -12211)       \
  X(ColorCorrectionPixelTransferFailedErr, -12212) \
  X(MultiPassStorageIdentifierMismatchErr, -12213) \
  X(MultiPassStorageInvalidErr, -12214)         \
  X(FrameSiloInvalidTimeStampErr, -12215)       \
  X(FrameSiloInvalidTimeRangeErr, -12216)       \
  X(CouldNotFindTemporalFilterErr, -12217)      \
  X(PixelTransferNotPermittedErr, -12218)       \
  X(ColorCorrectionImageRotationFailedErr, -12219) \
  X(VideoDecoderRemovedErr, -17690)

// The prefix ends in a space because the number is appended directly: -1 reads "unknown OSStatus
// passed to VideoToolboxError - -1". Zero is not in the table either and would become Unknown(0),
// so a success status has to be told apart before from() is called.
APPLE_API_STATUS_TRAITS(VideoToolboxErrorTraits, APPLE_API_VIDEO_TOOLBOX_ERRORS,
                        "unknown OSStatus passed to VideoToolboxError - ");

// Built from a status with `VideoToolboxError::from`.
using VideoToolboxError = StatusEnum<VideoToolboxErrorTraits>;

}  // namespace apple_api
