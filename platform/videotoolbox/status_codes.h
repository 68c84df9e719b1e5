// The status codes the compression- and decompression-session layers return (the platform's own values).
#pragma once

#include <cstdint>

namespace platform::videotoolbox {

using OSStatus = std::int32_t;
using CVReturn = std::int32_t;

// OSStatus and CVReturn are both std::int32_t, so the compiler does not catch one used for the
// other; 0 is success in both.
inline constexpr OSStatus kNoErr = 0;
// Not interchangeable with kParameterErr: this one answers a parameter-set index past the end, the
// other refused session parameters, property values and frames.
inline constexpr OSStatus kParamErr = -50;
inline constexpr OSStatus kPropertyNotSupportedErr = -12900;
inline constexpr OSStatus kParameterErr = -12902;
inline constexpr OSStatus kInvalidSessionErr = -12903;
inline constexpr OSStatus kAllocationFailedErr = -12904;
inline constexpr OSStatus kCouldNotCreateInstanceErr = -12907;
inline constexpr OSStatus kCouldNotFindVideoDecoderErr = -12906;
inline constexpr OSStatus kCouldNotFindVideoEncoderErr = -12908;
inline constexpr OSStatus kVideoDecoderBadDataErr = -12909;
inline constexpr OSStatus kFormatDescriptionInvalidParameterErr = -12710;
inline constexpr OSStatus kVideoEncoderMalfunctionErr = -12912;
inline constexpr CVReturn kCvReturnAllocationFailed = -6662;

}  // namespace platform::videotoolbox
