// One full 1080p frame of compressed tiles (30 × 17 = 510, at High) pushed to the decoder on 1, 2
// and 8 paste workers, beside CompressedTile::decompress of the same tiles one after another on
// one thread in the same run. Every run records tiles per second; the summary prints each decoder
// frame time as a speed-up over the one-thread decompression.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "platform/videotoolbox/scripted_decompression_sessions.h"
#include "ratio_reporter.h"
#include "sorvik_codec/decoder/decoder.h"
#include "sorvik_codec/frame/frame_format.h"
#include "sorvik_codec/qtables/qtables.h"
#include "sorvik_codec/tiles/compressed_tile.h"
#include "sorvik_codec/tiles/config.h"
#include "sorvik_codec/tiles/tile.h"
#include "sorvik_utils/log.h"

namespace {

namespace frame = sorvik_codec::frame;
using sorvik_codec::tiles::compressed_tile::CompressedTile;
using Bytes = std::vector<std::uint8_t>;

const frame::FrameFormat kFormat = frame::FrameFormat::bgra(1920, 1080, true);
// 30 columns by 17 rows of kFormat's grid; used for the reserve in batch and for the tile rate.
constexpr std::size_t kTiles = 510;

sorvik_codec::qtables::Qtable<sorvik_codec::qtables::JustInverse> inverse_tables() {
  return sorvik_codec::qtables::Qtable<sorvik_codec::qtables::JustInverse>::builtin();
}

// Smooth gradients with a band of noise every few rows, so tiles differ in cost as a screen's do;
// each tile's bytes, compressed once.
const std::vector<Bytes>& frame_tiles() {
  // Compressed on the first call only. Both benchmarks get here through batch, either before their
  // loop or with the timer paused, so this work never lands in a measured time.
  static const std::vector<Bytes> tiles = [] {
    const auto tables = inverse_tables().generate_forward_tables();
    std::mt19937 rng(7);
    std::vector<Bytes> out;
    for (std::uint32_t ty = 0; ty < kFormat.tiles_high(); ++ty) {
      for (std::uint32_t tx = 0; tx < kFormat.tiles_wide(); ++tx) {
        sorvik_codec::tiles::tile::Tile t;
        for (std::uint32_t y = 0; y < 64; ++y) {
          for (std::uint32_t x = 0; x < 64; ++x) {
            // Frame coordinates, so the gradients run on across tile borders. Tile (2, 1) at x =
            // 5, y = 3 gives gx = 133, gy = 67: 67 / 8 = 8 and 8 % 5 = 3, a smooth row with p[0] =
            // 133 / 8 = 16 and p[1] = 67 / 5 = 13.
            const std::uint32_t gx = tx * 64 + x, gy = ty * 64 + y;
            // 256 is the tile's row length in bytes, 64 pixels of four bytes.
            auto* p = &t.pixels[y * 256 + x * 4];
            const bool noisy = (gy / 8) % 5 == 0;
            p[0] = static_cast<std::uint8_t>(noisy ? rng() : gx / 8);
            p[1] = static_cast<std::uint8_t>(noisy ? rng() : gy / 5);
            p[2] = static_cast<std::uint8_t>((gx + gy) / 12);
            p[3] = 255;
          }
        }
        // The casts lose nothing, as tx ends at 29 and ty at 16. The generation id given here is a
        // placeholder that batch overwrites.
        t.header = {.x = static_cast<std::uint8_t>(tx), .y = static_cast<std::uint8_t>(ty),
                    .qfactor = sorvik_codec::tiles::config::QualityLevel::High, .generation_id = 1};
        auto c = t.compress(tables);
        // A missing tile would leave less work than the 510 tiles counted, so the run stops
        // instead.
        if (!c) std::abort();
        out.emplace_back(c->bytes().begin(), c->bytes().end());
      }
    }
    return out;
  }();
  return tiles;
}

// The frame's tiles under a new generation id, so the decoder takes every one again.
std::vector<CompressedTile> batch(std::uint32_t generation) {
  std::vector<CompressedTile> out;
  out.reserve(kTiles);
  // Takes each tile by value on purpose: the copy is patched and moved out, while the cached tiles
  // stay unchanged for the next batch.
  for (Bytes bytes : frame_tiles()) {
    // Writes the id into bytes 4 to 7 of the compressed tile, lowest byte first, sparing a new
    // compression: generation 258 becomes 2, 1, 0, 0. It depends on the header keeping the id at
    // that place.
    for (int i = 0; i < 4; ++i) bytes[4 + i] = static_cast<std::uint8_t>(generation >> (8 * i));
    out.emplace_back(std::move(bytes));
  }
  return out;
}

void count_tiles(benchmark::State& state) {
  state.counters["tiles_per_second"] =
      benchmark::Counter(static_cast<double>(state.iterations() * kTiles), benchmark::Counter::kIsRate);
}

void decompress_one_thread(benchmark::State& state) {
  const auto tables = inverse_tables();
  // One batch serves all iterations, because decompress is called on each tile alone and no
  // decoder remembers which generation it has seen.
  const auto tiles = batch(1);
  for (auto _ : state) {
    for (const auto& tile : tiles) {
      auto decoded = tile.decompress(tables);
      benchmark::DoNotOptimize(decoded);
    }
  }
  count_tiles(state);
}

void decoder_frame(benchmark::State& state, std::size_t workers) {
  // Declared before the decoder that is given it, so it is destroyed after the decoder.
  platform::videotoolbox::ScriptedDecompressionSessions sessions;
  sorvik_codec::decoder::Decoder decoder(kFormat, inverse_tables(), std::nullopt, true, sessions);
  // Set before the first push, so every measured frame runs with the requested number.
  decoder.set_num_threads(workers);
  std::uint32_t generation = 1;
  for (auto _ : state) {
    // Copying and patching 510 tiles is preparation, so only push_tiles is timed. The id goes up
    // by one each iteration, starting at 1.
    state.PauseTiming();
    auto tiles = batch(generation++);
    state.ResumeTiming();
    decoder.push_tiles(std::move(tiles));
  }
  // Uses the decoder's image once after the loop, so the compiler has to treat its contents as
  // needed.
  benchmark::DoNotOptimize(decoder.image_buffer().data());
  count_tiles(state);
}

class SpeedUpReporter : public RatioReporter {
 public:
  SpeedUpReporter() : RatioReporter("", "") {}
  // Skips RatioReporter's own summary and prints one table against a single baseline; without that
  // baseline there is nothing to divide by and the table is left out.
  void Finalize() override {
    ConsoleReporter::Finalize();
    const auto base = times().find("decompress_one_thread/real_time");
    if (base == times().end() || base->second <= 0) return;
    std::printf("\n1080p frame of tiles, speed-up over CompressedTile::decompress on one thread, same run:\n");
    for (const char* workers : {"1", "2", "8"}) {
      // The same text as the name built in main, with the "/real_time" that UseRealTime adds;
      // changing one without the other silently drops the line.
      const auto run = times().find(std::string("decoder/workers:") + workers + "/real_time");
      if (run == times().end() || run->second <= 0) continue;
      // Above 1 the decoder is faster: 30 ms on one thread against 12 ms prints 2.50x. The
      // 1-worker line shows what the decoder itself adds to plain decompression.
      std::printf("  decoder, %s workers %8.2fx\n", workers, base->second / run->second);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  sorvik_utils::log::set_max_level(sorvik_utils::log::Level::Error);
  benchmark::RegisterBenchmark("decompress_one_thread", decompress_one_thread)->Unit(benchmark::kMillisecond)->UseRealTime();
  // Wall time is chosen for these cases since pasting is spread over workers, whose processor time
  // the main thread's clock would miss.
  for (std::size_t workers : {1, 2, 8}) {
    benchmark::RegisterBenchmark(("decoder/workers:" + std::to_string(workers)).c_str(),
                                 [workers](benchmark::State& s) { decoder_frame(s, workers); })
        ->Unit(benchmark::kMillisecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  SpeedUpReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
