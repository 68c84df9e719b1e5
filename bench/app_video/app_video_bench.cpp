// One 1920 × 1080 frame captured (copied out of the screen's buffer), diffed against the previous
// one and encoded until the last output of the frame (the last segment of its render marker) has
// come out: on the application's path (framework/GPU's engine into the exported qxcodec encoder,
// modes 1 and 0) and on the framework's own path (sorvik_image_processing's engine into the
// sorvik_codec encoder, mode 1, the server runner's video path). Two frames alternate so every
// iteration has the same change: all tiles, or a 6 × 5 block of the 510 tiles (about 5 %). After
// the run each case is printed as a share of the 16.7 ms frame period and the application path
// as a ratio to the framework path.
// Run pinned to two cores: taskset -c 2-3 bench_app_video
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <random>
#include <string>
#include <tuple>

#include "framework/GPU/metal_compute_engine.h"
#include "frame_period.h"
#include "interleaved_repetitions.h"
#include "sorvik/qxcodec.h"
#include "sorvik_codec/encoder/engine.h"
#include "sorvik_codec_capi/handles.h"
#include "sorvik_image_processing/frame_update.h"
#include "sorvik_image_processing/gpu/compute_engine.h"
#include "sorvik_screencap/io_surface.h"
#include "sorvik_utils/log.h"

namespace {

using platform::iosurface::FrameBuffer;
namespace enc = sorvik_codec::encoder;
namespace outbound = enc::encoder_inner::outbound;
namespace io_surface = sorvik_screencap::io_surface;

using frame_period::kHeight;
using frame_period::kPeriodNs;
using frame_period::kWidth;
const bool quiet = (sorvik_utils::log::set_max_level(sorvik_utils::log::Level::Warn), true);

struct Screens {
  explicit Screens(bool full) { std::tie(a, b) = frame_period::screens(full); }
  // The next capture, into the next of three buffers (the capture path reuses its buffers).
  const std::shared_ptr<FrameBuffer>& capture() {
    const auto& into = buffers[turn++ % 3];
    const auto& screen = odd ? b : a;
    std::memcpy(into->data(), screen->data(), screen->byte_size());
    odd = !odd;
    return into;
  }
  std::shared_ptr<FrameBuffer> a, b;
  std::shared_ptr<FrameBuffer> buffers[3] = {FrameBuffer::create(kWidth, kHeight), FrameBuffer::create(kWidth, kHeight),
                                             FrameBuffer::create(kWidth, kHeight)};
  std::size_t turn = 0;
  bool odd = false;
};

// Takes the encoder's output until the last segment of a render marker; the bytes taken.
std::size_t drainFrame(const enc::encoder_inner::OutboundReceiver& rx) {
  std::size_t bytes = 0;
  for (;;) {
    auto item = rx.recv();
    if (!item) return bytes;
    if (auto* tile = std::get_if<outbound::Tile>(&*item)) bytes += tile->tile.bytes().size();
    if (auto* segment = std::get_if<outbound::H264Segment>(&*item)) bytes += segment->segment.raw_bytes.size();
    if (auto* marker = std::get_if<outbound::RenderFrame>(&*item)) {
      const auto& raw = marker->segment.raw_bytes;
      bytes += raw.size();
      if (raw.size() < 6 || raw[4] + 1 >= raw[5]) return bytes;
    }
  }
}

void label(benchmark::State& state, const char* path, std::size_t bytes) {
  state.SetLabel(fmt::format("{}, mode {}, {}", path, state.range(1), state.range(0) != 0 ? "full" : "5%"));
  state.counters["out_bytes_per_frame"] =
      benchmark::Counter(static_cast<double>(bytes) / static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1)));
}

// The application's: framework/GPU's diff engine into the exported encoder.
void BM_Application(benchmark::State& state) {
  Screens screens(state.range(0) != 0);
  const ::FrameFormat format = qxcodec_frame_format_new(kWidth, kHeight, true);
  Encoder* encoder = qxcodec_encoder_new(&format, nullptr, static_cast<std::uint32_t>(state.range(1)), 0, true, false,
                                         1'000'000'000, 0, 0);
  if (encoder == nullptr) {
    state.SkipWithError("no encoder");
    return;
  }
  const auto rx = encoder->engine.outbound_queue_rx_clone();
  ComputeEngine::MetalComputeEngine engine(nullptr, kWidth, kHeight, "");
  const std::uint32_t columns = (kWidth + 63) / 64, rows = (kHeight + 63) / 64;
  std::size_t bytes = 0;
  for (auto _ : state) {
    engine.setDiffKernelArguments(screens.capture());
    engine.runDiffKernel();
    if (engine.dirtyRectFound()) {
      engine.copyDirtyRectToHostBuffer();
      const auto bounds = engine.getDirtyRectBounds();
      const std::size_t w = bounds.right - bounds.left, h = bounds.bottom - bounds.top;
      const ::FrameFormat source{w, h, 4, engine.referenceBytesPerRow(), false};
      qxcodec_encoder_submit_frame_from_subrect(encoder, engine.dirtyRectInReference(), &source, columns, rows,
                                                engine.hostDiffResultsPtr(), bounds.minTileX, bounds.minTileY, w, h,
                                                nullptr);
      bytes += drainFrame(rx);
    }
    engine.resetDeviceBuffers();
  }
  label(state, "application", bytes);
  qxcodec_encoder_free(encoder);
}

// The framework's: the engine's diff engine into the codec engine.
void BM_Framework(benchmark::State& state) {
  Screens screens(state.range(0) != 0);
  auto engine = sorvik_image_processing::gpu::ComputeEngine::with_target_size(kWidth, kHeight);
  if (!engine) {
    state.SkipWithError(engine.error().message().c_str());
    return;
  }
  enc::EncoderBuilder builder(sorvik_codec::frame::FrameFormat::bgra(kWidth, kHeight, true));
  builder.required_codec_config = sorvik_codec::render_proxy::RequiredCodecConfig::TileOnly;
  builder.blocking = true;
  auto encoder = builder.build();
  const auto rx = encoder.outbound_queue_rx_clone();
  std::size_t bytes = 0;
  for (auto _ : state) {
    sorvik_image_processing::gpu::RunningProfile profile;
    auto texture = engine->create_texture_from_resource(
        io_surface::IoSurfaceRef::from_surface(screens.capture()), io_surface::TextureFormat::Rgba8Uint,
        std::uint32_t{io_surface::kCopySrc | io_surface::kTextureBinding});
    auto step = engine->run_diff_kernel(std::move(texture), profile);
    if (auto* diff = std::get_if<sorvik_image_processing::gpu::Diff>(&step)) {
      const auto update = sorvik_image_processing::FrameUpdate::make(std::move(*diff), kWidth, kHeight, profile);
      (void)encoder.submit_submission(update);
      bytes += drainFrame(rx);
    }
  }
  label(state, "framework", bytes);
}

class PeriodReporter : public frame_period::TimesReporter {
 public:
  void Finalize() override {
    ConsoleReporter::Finalize();
    std::printf("\ntime per frame as a share of the 16.7 ms frame period:\n");
    for (const auto& [name, ns] : times()) std::printf("  %-44s %6.1f %%  (%.3f ms)\n", name.c_str(), 100 * ns / kPeriodNs, ns / 1e6);
    std::printf("\napplication path / framework path (mode 1):\n");
    for (const char* full : {"1", "0"}) {
      const auto app = find("BM_Application/full:" + std::string(full) + "/mode:1");
      const auto framework = find("BM_Framework/full:" + std::string(full) + "/mode:1");
      if (app && framework) std::printf("  %-6s %.2f\n", *full == '1' ? "full" : "5%", *app / *framework);
    }
  }

 private:
  std::optional<double> find(const std::string& prefix) const {
    for (const auto& [name, ns] : times()) {
      if (name.starts_with(prefix)) return ns;
    }
    return std::nullopt;
  }
};

BENCHMARK(BM_Framework)->ArgsProduct({{1, 0}, {1}})->ArgNames({"full", "mode"})->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Application)->ArgsProduct({{1, 0}, {1, 0}})->ArgNames({"full", "mode"})->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  PeriodReporter reporter;
  return run_interleaved(argc, argv, 5, &reporter);
}
