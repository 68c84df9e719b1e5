// A 1080p frame captured (copied out of the screen's buffer), diffed against the previous frame,
// read back and encoded by the exported encoder until its render marker has come out. Two frames
// alternate so that every iteration has the same change: all tiles, or a block of 30 of the 510
// tiles (about 5 %). The grab alone (the capture copy) runs in the same program as the baseline;
// after the run each time is printed as a share of the 16.7 ms frame period (period / time).
// Captures go into three buffers used in turn, as the capture path reuses its buffers, and the
// cases run as interleaved repetitions (medians reported).
// Run pinned to two cores: taskset -c 2-3 bench_capture_encode
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>

#include "framework/GPU/metal_compute_engine.h"
#include "frame_period.h"
#include "interleaved_repetitions.h"
#include "sorvik/qxcodec.h"
#include "sorvik_codec_capi/handles.h"

namespace {

using platform::iosurface::FrameBuffer;

using frame_period::kHeight;
using frame_period::kPeriodNs;
using frame_period::kWidth;
using frame_period::screens;

void grab(const FrameBuffer& screen, FrameBuffer& into) { std::memcpy(into.data(), screen.data(), screen.byte_size()); }

void BM_GrabOnly(benchmark::State& state) {
  auto [a, b] = screens(true);
  auto into = FrameBuffer::create(kWidth, kHeight);
  bool odd = false;
  for (auto _ : state) {
    grab(odd ? *b : *a, *into);
    benchmark::DoNotOptimize(into->data());
    odd = !odd;
  }
}

void BM_CaptureDiffEncode(benchmark::State& state) {
  const bool full = state.range(0) != 0;
  auto [a, b] = screens(full);
  const ::FrameFormat format = qxcodec_frame_format_new(kWidth, kHeight, true);
  Encoder* encoder = qxcodec_encoder_new(&format, nullptr, 1, 0, true, false, 1'000'000'000, 0, 0);
  OutputMessageReceiver* rx = qxcodec_encoder_get_output_receiver(encoder);
  ComputeEngine::MetalComputeEngine engine(nullptr, kWidth, kHeight, "");
  const std::uint32_t columns = (kWidth + 63) / 64, rows = (kHeight + 63) / 64;
  std::shared_ptr<FrameBuffer> buffers[3] = {FrameBuffer::create(kWidth, kHeight), FrameBuffer::create(kWidth, kHeight),
                                             FrameBuffer::create(kWidth, kHeight)};
  std::size_t turn = 0;
  bool odd = false;
  std::size_t bytes = 0;
  for (auto _ : state) {
    const auto& captured = buffers[turn++ % 3];
    grab(odd ? *b : *a, *captured);
    odd = !odd;
    engine.setDiffKernelArguments(captured);
    engine.runDiffKernel();
    if (engine.dirtyRectFound()) {
      engine.copyDirtyRectToHostBuffer();
      const auto bounds = engine.getDirtyRectBounds();
      const std::size_t w = bounds.right - bounds.left, h = bounds.bottom - bounds.top;
      const ::FrameFormat source{w, h, 4, engine.referenceBytesPerRow(), false};
      qxcodec_encoder_submit_frame_from_subrect(encoder, engine.dirtyRectInReference(), &source, columns, rows,
                                                engine.hostDiffResultsPtr(), bounds.minTileX, bounds.minTileY, w, h,
                                                nullptr);
      for (int markers = 0; markers < 2;) {
        OutputMessage m = qxcodec_output_message_receiver_get_message(rx);
        if (m.kind == H264Bytes) ++markers;
        if (m.kind == NoMessage) break;
        bytes += qxcodec_output_message_get_length(&m);
        qxcodec_output_message_free_internals(&m);
      }
    }
    engine.resetDeviceBuffers();
  }
  state.counters["out_bytes_per_frame"] =
      benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(state.iterations()));
  qxcodec_encoder_free(encoder);
  delete rx;
}

class PeriodReporter : public frame_period::TimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\nframe period (16.7 ms) / time per frame (>= 1.0 keeps up with 60 Hz):\n");
    for (const auto& [name, ns] : times()) std::printf("  %-40s %8.2f  (%.3f ms)\n", name.c_str(), kPeriodNs / ns, ns / 1e6);
  }

};

BENCHMARK(BM_GrabOnly)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_CaptureDiffEncode)->Arg(1)->Arg(0)->ArgName("full")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  PeriodReporter reporter;
  return run_interleaved(argc, argv, 5, &reporter);
}
