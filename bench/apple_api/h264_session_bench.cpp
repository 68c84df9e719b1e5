// The compression session (BGRA in, Annex B out, over libavcodec's libx264 wrapper) against
// libx264 called directly with the same settings: preset ultrafast, tune zerolatency, Main
// profile, constant quality, the same thread count. Both convert each BGRA frame to I420 with
// libswscale (bilinear) inside the timed region, as the session must, and both hand back one byte
// vector per frame. The 60 test frames are built before anything is timed, each encoder first
// encodes them once untimed (its first IDR frame and thread start-up), and the two run as
// interleaved repetitions.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdio>
#include <memory>
#include <vector>

extern "C" {
#include <x264.h>
#include <libavutil/pixfmt.h>
#include <libswscale/swscale.h>
}

#include "apple_api/test_support/test_pattern.h"
#include "apple_api/video_toolbox/compression.h"
#include "platform/videotoolbox/libavcodec_compression_sessions.h"
#include "interleaved_repetitions.h"
#include "sorvik_codec/ratio_reporter.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
namespace compression = apple_api::video_toolbox::compression;
namespace types = apple_api::video_toolbox::compression_types;

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr int kFrames = 60;
constexpr int kThreads = 2;
constexpr const char* kDirect = "libx264_direct";
constexpr const char* kSession = "compression_session";
// The names results are reported under (real time, since both encoders run threads).
constexpr const char* kDirectRun = "libx264_direct/real_time";
constexpr const char* kSessionRun = "compression_session/real_time";

const std::vector<Bytes>& frames() {
  static const std::vector<Bytes> all = [] {
    std::vector<Bytes> f;
    for (int i = 0; i < kFrames; ++i) f.push_back(apple_api::test_support::test_pattern(kWidth, kHeight, i));
    return f;
  }();
  return all;
}

void report(benchmark::State& state, std::uint64_t bytes) {
  state.SetItemsProcessed(state.iterations());
  state.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}

void BM_CompressionSession(benchmark::State& state) {
  platform::videotoolbox::LibavcodecCompressionSessions sessions({.threads = kThreads});
  auto session = compression::CompressionSession::create(sessions, kWidth, kHeight, platform::videotoolbox::kPixelFormat32BGRA);
  if (!session) return state.SkipWithError(session.error().to_string().c_str());
  if (!session->set_bool_property(types::CompressionProperty::RealTime, true) ||
      !session->set_bool_property(types::CompressionProperty::AllowFrameReordering, false) ||
      !session->set_profile_level(types::CompressionProperty::ProfileLevel, types::CompressionProfileLevel::H264_Main_AutoLevel)) {
    return state.SkipWithError("session properties");
  }
  std::uint64_t bytes = 0;
  bool failed = false;
  session->set_callback([&](compression::EncodeResult result) {
    if (result) {
      bytes += result->size();
      benchmark::DoNotOptimize(result->data());
    } else {
      failed = true;
    }
  });
  for (const Bytes& frame : frames()) {
    if (!session->encode(kWidth, kHeight, kWidth * 4, frame) || failed) return state.SkipWithError("encode");
  }
  bytes = 0;
  std::size_t index = 0;
  for (auto _ : state) {
    if (!session->encode(kWidth, kHeight, kWidth * 4, frames()[index++ % kFrames]) || failed) {
      return state.SkipWithError("encode");
    }
  }
  report(state, bytes);
}

struct EncoderClose {
  void operator()(x264_t* encoder) const { x264_encoder_close(encoder); }
};
struct SwsFree {
  void operator()(SwsContext* sws) const { sws_freeContext(sws); }
};

void BM_Libx264Direct(benchmark::State& state) {
  x264_param_t param;
  if (x264_param_default_preset(&param, "ultrafast", "zerolatency") < 0) return state.SkipWithError("preset");
  param.i_threads = kThreads;
  param.i_width = kWidth;
  param.i_height = kHeight;
  param.i_csp = X264_CSP_I420;
  param.i_fps_num = 60;
  param.i_fps_den = 1;
  param.i_timebase_num = 1;
  param.i_timebase_den = 60;
  param.i_bframe = 0;
  param.i_log_level = X264_LOG_ERROR;
  param.b_cabac = 1;  // as the session sets it, so that the stream is Main and not Constrained Baseline
  if (x264_param_apply_profile(&param, "main") < 0) return state.SkipWithError("profile");
  std::unique_ptr<x264_t, EncoderClose> encoder(x264_encoder_open(&param));
  if (!encoder) return state.SkipWithError("x264_encoder_open");
  std::unique_ptr<SwsContext, SwsFree> sws(sws_getContext(kWidth, kHeight, AV_PIX_FMT_BGRA, kWidth, kHeight,
                                                          AV_PIX_FMT_YUV420P, SWS_BILINEAR, nullptr, nullptr, nullptr));
  if (!sws) return state.SkipWithError("sws_getContext");
  x264_picture_t picture;
  if (x264_picture_alloc(&picture, X264_CSP_I420, kWidth, kHeight) < 0) return state.SkipWithError("x264_picture_alloc");
  x264_picture_t out;
  std::uint64_t bytes = 0;
  std::int64_t pts = 0;
  auto encode = [&](const Bytes& frame) {
    const std::uint8_t* src[1] = {frame.data()};
    const int src_stride[1] = {kWidth * 4};
    sws_scale(sws.get(), src, src_stride, 0, kHeight, picture.img.plane, picture.img.i_stride);
    picture.i_pts = pts++;
    x264_nal_t* nals = nullptr;
    int count = 0;
    const int size = x264_encoder_encode(encoder.get(), &nals, &count, &picture, &out);
    if (size < 0) return false;
    // Without a NAL callback the units lie back to back, start codes included.
    const Bytes annex_b(nals ? nals[0].p_payload : nullptr, nals ? nals[0].p_payload + size : nullptr);
    benchmark::DoNotOptimize(annex_b.data());
    bytes += annex_b.size();
    return true;
  };
  for (const Bytes& frame : frames()) {
    if (!encode(frame)) return state.SkipWithError("x264_encoder_encode");
  }
  bytes = 0;
  std::size_t index = 0;
  for (auto _ : state) {
    if (!encode(frames()[index++ % kFrames])) return state.SkipWithError("x264_encoder_encode");
  }
  x264_picture_clean(&picture);
  report(state, bytes);
}

BENCHMARK(BM_Libx264Direct)->Name(kDirect)->UseRealTime();
BENCHMARK(BM_CompressionSession)->Name(kSession)->UseRealTime();

class SpeedReporter : public RatioReporter {
 public:
  SpeedReporter() : RatioReporter(kDirectRun, "Time per 1080p frame") {}
  void Finalize() override {
    RatioReporter::Finalize();
    const auto& t = times();
    const auto direct = t.find(kDirectRun);
    const auto session = t.find(kSessionRun);
    if (direct == t.end() || session == t.end() || session->second <= 0) return;
    std::printf("\nSession throughput / direct libx264 throughput: %.3f (target >= 0.9)\n", direct->second / session->second);
  }
};

}  // namespace

int main(int argc, char** argv) {
  frames();  // built once, before anything is timed
  SpeedReporter reporter;
  return run_interleaved(argc, argv, 5, &reporter);
}
