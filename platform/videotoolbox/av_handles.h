// Owning handles for the libavcodec and libswscale objects both session backends hold.
#pragma once

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include <memory>

namespace platform::videotoolbox::av {

// These deleters let unique_ptr release each object with its library's own free call. The
// libavcodec functions take the address of a pointer and set it to null, which here clears only
// the deleter's parameter; sws_freeContext takes the pointer itself.
struct CodecContextFree {
  void operator()(AVCodecContext* ctx) const { avcodec_free_context(&ctx); }
};
struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketFree {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
struct SwsFree {
  void operator()(SwsContext* sws) const { sws_freeContext(sws); }
};

using CodecContext = std::unique_ptr<AVCodecContext, CodecContextFree>;
using Frame = std::unique_ptr<AVFrame, FrameFree>;
using Packet = std::unique_ptr<AVPacket, PacketFree>;
using Sws = std::unique_ptr<SwsContext, SwsFree>;

}  // namespace platform::videotoolbox::av
