/*
 * Turns a numeric status into a fixed English sentence by searching a constant table from the top,
 * and returns nothing for a code the table does not hold.
 */
#include "platform/videotoolbox/os_status_text.h"

#include <array>
#include <utility>

#include "platform/videotoolbox/status_codes.h"

namespace platform::videotoolbox {
namespace {

// The row count is part of the type, so raise it when adding a row, or the initializer no longer
// compiles. The texts are string literals, so a returned view stays valid for the whole run.
constexpr std::array<std::pair<std::int32_t, std::string_view>, 10> kTexts = {{
    {kNoErr, "No error."},
    {kParamErr, "One or more parameters passed to a function were not valid."},
    {kPropertyNotSupportedErr, "The compression session does not support this property."},
    {kParameterErr, "A property or frame parameter is outside what the encoder accepts."},
    {kInvalidSessionErr, "The compression session is no longer valid."},
    {kAllocationFailedErr, "Memory for the frame or the session could not be allocated."},
    {kCouldNotCreateInstanceErr, "The H.264 encoder could not be opened."},
    {kCouldNotFindVideoEncoderErr, "No H.264 encoder is available on this system."},
    {kVideoEncoderMalfunctionErr, "The H.264 encoder failed while encoding a frame."},
    {kCvReturnAllocationFailed, "The pixel buffer could not be allocated."},
}};

}  // namespace

std::optional<std::string_view> os_status_message(std::int32_t status) {
  for (const auto& [code, text] : kTexts) {
    if (code == status) return text;
  }
  return std::nullopt;
}

}  // namespace platform::videotoolbox
