// Where the decoders made through the C functions open their H.264 sessions: libavcodec, unless a
// test has put its own facility in place.
#pragma once

#include "platform/videotoolbox/decompression_session.h"

namespace sorvik_codec_capi {

platform::videotoolbox::DecompressionSessions& decoder_sessions();
// For tests: decoders made afterwards use `sessions` (which must outlive them); null goes back to
// libavcodec. Not for use while another thread makes a decoder.
void set_decoder_sessions(platform::videotoolbox::DecompressionSessions* sessions);

}  // namespace sorvik_codec_capi
