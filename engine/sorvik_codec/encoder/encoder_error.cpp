/*
 * Turns a submission error into log text or into the small signed code that callers of the
 * exported function receive.
 */
#include "sorvik_codec/encoder/encoder_error.h"

#include <fmt/core.h>

namespace sorvik_codec::encoder {

std::string debug(const EncoderError& error) {
  using namespace encoder_error;
  struct Visitor {
    std::string operator()(const DroppedFrame&) const { return "DroppedFrame"; }
    std::string operator()(const IllFormedFrameData& e) const {
      return fmt::format("IllFormedFrameData {{ frame_length: {}, frame_format: {} }}", e.frame_length,
                         e.frame_format.debug());
    }
    std::string operator()(const FrameDataMismatch& e) const {
      return fmt::format("FrameDataMismatch {{ encoder_ff: {}, passed_ff: {} }}", e.encoder_ff.debug(),
                         e.passed_ff.debug());
    }
    std::string operator()(const Error& e) const { return fmt::format("Error({})", e.code); }
  };
  return std::visit(Visitor{}, error);
}

std::int8_t submit_code(const std::expected<void, EncoderError>& result) {
  if (result) return 0;
  // The code is derived from the variant's position: FrameDataMismatch has index 2 and gives -1 -
  // 2 = -3. Reordering EncoderError's alternatives would therefore change the exported codes.
  return static_cast<std::int8_t>(-1 - static_cast<int>(result.error().index()));
}

}  // namespace sorvik_codec::encoder
