// One frame step of the GPU module's engine on the CPU device (diff against the reference, the
// flags read back, the dirty rectangle copied into a pooled buffer and mapped) beside its
// baseline in the same run: memcmp over the same two frames, one call per tile row, skipping a
// tile once it differs, which yields the same flags. Changes: none, one tile, 10 % of the tiles
// scattered, every tile; sampling: every pixel or the 4 × 4 block corners.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "platform/iosurface/frame_buffer.h"
#include "sorvik_image_processing/gpu/compute_engine.h"
#include "sorvik_screencap/io_surface.h"
#include "sorvik_utils/log.h"

namespace {

using platform::iosurface::FrameBuffer;
using platform::metal::Sampling;
using sorvik_image_processing::gpu::ComputeEngine;
using sorvik_image_processing::gpu::Diff;
using sorvik_image_processing::gpu::RunningProfile;
namespace io_surface = sorvik_screencap::io_surface;

// The engine announces its device at info level each time a case builds one.
const bool quiet = (sorvik_utils::log::set_max_level(sorvik_utils::log::Level::Warn), true);

enum Change : int { kNone, kOneTile, kTenPercent, kFull };
const char* const kChangeNames[] = {"none", "one tile", "10% tiles", "full"};

std::shared_ptr<FrameBuffer> random_frame(std::size_t width, std::size_t height) {
  auto frame = FrameBuffer::create(width, height);
  std::mt19937 rng(7);
  for (std::size_t i = 0; i < frame->byte_size(); i += 4) {
    const std::uint32_t value = rng() | 0xFF000000u;
    std::memcpy(frame->data() + i, &value, 4);
  }
  return frame;
}

// A copy of `frame` in which the chosen tiles differ in one pixel at a block corner, so both
// samplings see the same tiles.
std::shared_ptr<FrameBuffer> changed_copy(const FrameBuffer& frame, Change change) {
  auto copy = FrameBuffer::create(frame.width(), frame.height());
  std::memcpy(copy->data(), frame.data(), frame.byte_size());
  const std::size_t tiles_x = (frame.width() + 63) / 64, tiles_y = (frame.height() + 63) / 64;
  std::mt19937 rng(11);
  for (std::size_t ty = 0; ty < tiles_y; ++ty) {
    for (std::size_t tx = 0; tx < tiles_x; ++tx) {
      const bool chosen = change == kFull || (change == kTenPercent && rng() % 10 == 0) ||
                          (change == kOneTile && tx == tiles_x / 2 && ty == tiles_y / 2);
      if (!chosen) continue;
      const std::size_t x = std::min(tx * 64 + 32, frame.width() - 1) & ~std::size_t{3};
      const std::size_t y = std::min(ty * 64 + 32, frame.height() - 1) & ~std::size_t{3};
      copy->row(y)[x * 4] ^= 0xFF;
    }
  }
  return copy;
}

struct Frames {
  explicit Frames(const benchmark::State& state)
      : a(random_frame(state.range(0), state.range(1))), b(changed_copy(*a, static_cast<Change>(state.range(2)))) {}
  std::shared_ptr<FrameBuffer> a, b;
};

void set_label(benchmark::State& state) {
  std::string label = kChangeNames[state.range(2)];
  if (state.range(3) >= 0) label += state.range(3) == 0 ? ", every pixel" : ", block corners";
  state.SetLabel(label);
}

void BM_FrameStep(benchmark::State& state) {
  Frames frames(state);
  const auto sampling = state.range(3) == 0 ? Sampling::EveryPixel : Sampling::BlockCorners;
  auto engine = ComputeEngine::with_target_size(frames.a->width(), frames.a->height(), sampling);
  if (!engine) {
    state.SkipWithError(engine.error().message().c_str());
    return;
  }
  auto step = [&](const std::shared_ptr<FrameBuffer>& frame) {
    RunningProfile profile;
    auto texture = engine->create_texture_from_resource(io_surface::IoSurfaceRef::from_surface(frame),
                                                        io_surface::TextureFormat::Rgba8Uint,
                                                        std::uint32_t{io_surface::kCopySrc | io_surface::kTextureBinding});
    return engine->run_diff_kernel(std::move(texture), profile);
  };
  step(frames.b);  // the reference: with no change every step then compares a with itself
  const bool alternate = state.range(2) != kNone;
  bool next_is_a = true;
  for (auto _ : state) {
    auto result = step(next_is_a ? frames.a : frames.b);  // released here: flags unmapped, buffer back
    benchmark::DoNotOptimize(result);
    if (alternate) next_is_a = !next_is_a;
  }
  set_label(state);
  state.SetBytesProcessed(state.iterations() * frames.a->byte_size() * 2);
}

void BM_MemcmpTileRows(benchmark::State& state) {
  Frames frames(state);
  if (state.range(2) == kNone) frames.b = frames.a;
  const std::size_t width = frames.a->width(), height = frames.a->height();
  const std::size_t tiles_x = (width + 63) / 64;
  std::vector<std::uint32_t> flags(tiles_x * ((height + 63) / 64));
  for (auto _ : state) {
    std::fill(flags.begin(), flags.end(), 0u);
    for (std::size_t y = 0; y < height; ++y) {
      std::uint32_t* row_flags = flags.data() + (y / 64) * tiles_x;
      for (std::size_t tx = 0; tx < tiles_x; ++tx) {
        if (row_flags[tx] != 0) continue;
        const std::size_t x = tx * 64, pixels = std::min<std::size_t>(64, width - x);
        row_flags[tx] = std::memcmp(frames.a->row(y) + x * 4, frames.b->row(y) + x * 4, pixels * 4) != 0;
      }
    }
    benchmark::DoNotOptimize(flags.data());
  }
  set_label(state);
  state.SetBytesProcessed(state.iterations() * frames.a->byte_size() * 2);
}

void Cases(benchmark::internal::Benchmark* b, bool with_sampling) {
  for (auto size : {std::pair{1280, 720}, std::pair{1920, 1080}, std::pair{2880, 1800}}) {
    for (int change : {kNone, kOneTile, kTenPercent, kFull}) {
      if (!with_sampling) {
        b->Args({size.first, size.second, change, -1});
        continue;
      }
      for (int sampling : {0, 1}) b->Args({size.first, size.second, change, sampling});
    }
  }
}

BENCHMARK(BM_MemcmpTileRows)->Apply([](auto* b) { Cases(b, false); })->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FrameStep)->Apply([](auto* b) { Cases(b, true); })->Unit(benchmark::kMicrosecond);

}  // namespace
