// Encoding and decoding of 64×64 tiles (flat UI, text, photo; eight of each) at `High` and
// `High1x`, beside libjpeg-turbo's TurboJPEG API on the same tiles in the same run: one reused
// handle per direction, BGRA in, 4:4:4 against `High` and 4:2:0 against `High1x`, at the JPEG
// quality whose mean PSNR on the tiles is nearest ours (recorded as a counter). The summary
// prints each JPEG time over ours (above 1.0: ours is faster) and the bytes per tile.
#include <benchmark/benchmark.h>
#include <turbojpeg.h>

#include <cmath>
#include <cstdio>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "ratio_reporter.h"
#include "sorvik_codec/qtables/qtables.h"
#include "sorvik_codec/tiles/compressed_tile.h"
#include "sorvik_codec/tiles/config.h"
#include "sorvik_codec/tiles/tile.h"

namespace {

namespace config = sorvik_codec::tiles::config;
using sorvik_codec::tiles::compressed_tile::CompressedTile;
using sorvik_codec::tiles::tile::Tile;
using Bytes = std::vector<std::uint8_t>;

const auto& tables() {
  static const auto t = sorvik_codec::qtables::Qtable<sorvik_codec::qtables::JustInverse>::builtin()
                            .generate_forward_tables();
  return t;
}

// The values serve as the first benchmark argument and as indexes into kContentNames, so both
// lists must keep the same order.
enum Content { kFlat, kText, kPhoto };
constexpr const char* kContentNames[] = {"flat", "text", "photo"};
constexpr config::FusedQuality kSteps[] = {config::FusedQuality::High, config::FusedQuality::High1x};

// Returns 64 × 64 × 4 = 16,384 bytes of BGRA that depend only on content and seed, so both codecs
// can be given identical pixels.
Bytes make_tile(Content content, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes p;
  // Seeds 1 to 8 shift the text and photo patterns by 5 to 40 pixels, so the tiles of a set differ
  // in more than their noise.
  const int phase = static_cast<int>(seed * 5);
  for (int y = 0; y < 64; ++y) {
    for (int x = 0; x < 64; ++x) {
      std::uint8_t b = 0, g = 0, r = 0;
      if (content == kFlat) {  // a panel, a title bar and a button outline
        const bool bar = y < 10, edge = (y == 30 || y == 50) && x > 8 && x < 56;
        b = g = r = bar ? 0x3A : edge ? 0x80 : 0xEE;
        // Flat tiles ignore the phase; the blue of the title bar, 0x3B to 0x42 for seeds 1 to 8,
        // is all that tells them apart.
        if (bar) b = static_cast<std::uint8_t>(0x3A + seed);
      } else if (content == kText) {
        const int line = (y + phase) % 14, col = (x + phase) % 7;
        // The random draw comes last and runs only when the stem and bar tests fail, so reordering
        // these conditions would change how many numbers are drawn and with that the later pixels.
        const bool ink = line >= 2 && line < 11 && (col < 1 || (line == 2 && col < 5) || (line == 6 && col < 4) ||
                                                    ((rng() % 13) == 0 && col < 5));
        b = g = r = ink ? 0x18 : 0xFA;
      } else {
        // Adds noise of -4 to 4, drawn separately for each channel. The clamp comes before the
        // cast because converting a double outside the range of uint8_t is undefined.
        auto c = [&](double v) { return static_cast<std::uint8_t>(std::clamp(v + double(rng() % 9) - 4, 0.0, 255.0)); };
        b = c(50 + 2.0 * x + 30 * std::sin((y + phase) / 7.0));
        g = c(80 + 1.5 * y + 25 * std::cos((x - phase) / 5.0));
        r = c(190 - x - 0.5 * y);
      }
      p.insert(p.end(), {b, g, r, 0xFF});
    }
  }
  return p;
}

// Each set is built on first use and then kept. Map nodes do not move, so a returned reference
// stays valid when another content is added later.
const std::vector<Bytes>& tiles(Content content) {
  static std::map<int, std::vector<Bytes>> sets;
  auto& s = sets[content];
  if (s.empty()) {
    for (unsigned i = 0; i < 8; ++i) s.push_back(make_tile(content, i + 1));
  }
  return s;
}

// Averages the squared error over the colour bytes, 12,288 of a tile's 16,384; b must hold at
// least as many bytes as a. An error of 1 in every colour byte gives 10 · log10(65,025), about
// 48.1 dB.
double psnr(const Bytes& a, const std::uint8_t* b) {
  double se = 0;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (i % 4 == 3) continue;
    const double d = double(a[i]) - double(b[i]);
    se += d * d;
  }
  // Identical pixels would divide by zero, so they score a fixed 99, which keeps the means over a
  // set finite.
  return se == 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / (se / double(a.size() / 4 * 3)));
}

Tile tile_at(const Bytes& pixels, config::FusedQuality step) {
  Tile t;
  t.pixels = pixels;
  t.header = t.header.with(config::settings(step));
  return t;
}

struct Turbo {
  tjhandle enc = tjInitCompress();
  tjhandle dec = tjInitDecompress();
  // Sized for the worst case at 4:4:4, which also covers 4:2:0. TJFLAG_NOREALLOC forbids the
  // library to grow the buffer, so it has to be large enough from the start.
  Bytes jpeg = Bytes(tjBufSize(64, 64, TJSAMP_444));
  Bytes pixels = Bytes(16384);
  ~Turbo() {
    tjDestroy(enc);
    tjDestroy(dec);
  }
  // Leaves the JPEG at the front of the jpeg member and returns its length. The next call
  // overwrites it, so a caller that needs it longer must copy it first.
  unsigned long encode(const Bytes& tile, int subsampling, int quality) {
    unsigned char* out = jpeg.data();
    unsigned long size = jpeg.size();
    // 256 is the row pitch in bytes, 64 pixels of 4 bytes.
    if (tjCompress2(enc, tile.data(), 64, 256, 64, TJPF_BGRA, &out, &size, subsampling, quality, TJFLAG_NOREALLOC) != 0) {
      std::fprintf(stderr, "tjCompress2: %s\n", tjGetErrorStr2(enc));
      std::abort();
    }
    return size;
  }
  void decode(const Bytes& jpg) {
    // A failed decode ends the program, so no time or PSNR is taken from stale pixels.
    if (tjDecompress2(dec, jpg.data(), jpg.size(), pixels.data(), 64, 256, 64, TJPF_BGRA, 0) != 0) std::abort();
  }
};

Turbo& turbo() {
  static Turbo t;
  return t;
}

int subsampling(config::FusedQuality step) { return step == config::FusedQuality::High ? TJSAMP_444 : TJSAMP_420; }

double our_mean_psnr(Content content, config::FusedQuality step) {
  double sum = 0;
  for (const auto& p : tiles(content)) {
    // Each tile makes a full round trip through compress and decompress, and both results are
    // dereferenced without a check, so these tiles must succeed in both.
    const auto back = tile_at(p, step).compress(tables())->decompress(tables());
    sum += psnr(p, back->pixels.data());
  }
  return sum / double(tiles(content).size());
}

double jpeg_mean_psnr(Content content, config::FusedQuality step, int quality) {
  double sum = 0;
  for (const auto& p : tiles(content)) {
    const unsigned long n = turbo().encode(p, subsampling(step), quality);
    // decode takes the vector's size as the JPEG's length, so only the n bytes just written are
    // copied, not the whole worst-case buffer.
    turbo().decode(Bytes(turbo().jpeg.begin(), turbo().jpeg.begin() + static_cast<long>(n)));
    sum += psnr(p, turbo().pixels.data());
  }
  return sum / double(tiles(content).size());
}

// The JPEG quality whose mean PSNR on the tiles is nearest ours.
int matched_quality(Content content, config::FusedQuality step) {
  // The search costs 100 qualities × 8 tiles = 800 encodes and as many decodes. Caching it per
  // content and step lets the encode and decode benchmarks share one result, also when the library
  // calls them again to settle the iteration count.
  static std::map<std::pair<int, int>, int> chosen;
  const auto key = std::pair{int(content), int(step)};
  if (const auto it = chosen.find(key); it != chosen.end()) return it->second;
  const double ours = our_mean_psnr(content, step);
  int best = 100;
  double gap = 1e9;
  // Tries every quality instead of bisecting, so it does not rely on PSNR rising steadily. The
  // strict comparison keeps the lower quality on a tie.
  for (int q = 1; q <= 100; ++q) {
    const double d = std::abs(jpeg_mean_psnr(content, step, q) - ours);
    if (d < gap) gap = d, best = q;
  }
  return chosen[key] = best;
}

void BM_ours_encode(benchmark::State& state) {
  const auto content = static_cast<Content>(state.range(0));
  const auto step = static_cast<config::FusedQuality>(state.range(1));
  std::vector<Tile> set;
  // The tiles are copied and given their settings before the loop, so that only compression is
  // timed. One iteration covers the whole set of eight.
  for (const auto& p : tiles(content)) set.push_back(tile_at(p, step));
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Reset on each pass, so that after the loop it holds the bytes of one pass over the set and
    // dividing by the set size gives bytes per tile.
    bytes = 0;
    for (const auto& t : set) bytes += t.compress(tables())->bytes().size();
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes_per_tile"] = double(bytes) / double(set.size());
  state.counters["psnr"] = our_mean_psnr(content, step);
}

void BM_turbo_encode(benchmark::State& state) {
  const auto content = static_cast<Content>(state.range(0));
  const auto step = static_cast<config::FusedQuality>(state.range(1));
  // Chosen before the loop, which keeps the quality search out of the measured time.
  const int quality = matched_quality(content, step);
  std::size_t bytes = 0;
  for (auto _ : state) {
    bytes = 0;
    for (const auto& p : tiles(content)) bytes += turbo().encode(p, subsampling(step), quality);
    benchmark::DoNotOptimize(bytes);
  }
  state.counters["bytes_per_tile"] = double(bytes) / double(tiles(content).size());
  state.counters["jpeg_quality"] = quality;
  state.counters["psnr"] = jpeg_mean_psnr(content, step, quality);
}

void BM_ours_decode(benchmark::State& state) {
  const auto content = static_cast<Content>(state.range(0));
  const auto step = static_cast<config::FusedQuality>(state.range(1));
  std::vector<CompressedTile> set;
  for (const auto& p : tiles(content)) set.push_back(*tile_at(p, step).compress(tables()));
  for (auto _ : state) {
    for (const auto& c : set) benchmark::DoNotOptimize(c.decompress(tables())->pixels.data());
  }
}

void BM_turbo_decode(benchmark::State& state) {
  const auto content = static_cast<Content>(state.range(0));
  const auto step = static_cast<config::FusedQuality>(state.range(1));
  const int quality = matched_quality(content, step);
  std::vector<Bytes> set;
  for (const auto& p : tiles(content)) {
    const unsigned long n = turbo().encode(p, subsampling(step), quality);
    // Each JPEG is copied out because the next encode reuses the same buffer.
    set.emplace_back(turbo().jpeg.begin(), turbo().jpeg.begin() + static_cast<long>(n));
  }
  for (auto _ : state) {
    for (const auto& j : set) turbo().decode(j);
    benchmark::DoNotOptimize(turbo().pixels.data());
  }
}

// Registers six cases, three contents by two steps. The arguments become part of the name, as in
// BM_ours_encode/2/0, which PairReporter later takes apart, so content must stay first and step
// second.
void arguments(benchmark::internal::Benchmark* b) {
  for (int c = 0; c < 3; ++c) {
    for (const auto step : kSteps) b->Args({c, int(step)});
  }
}

BENCHMARK(BM_ours_encode)->Apply(arguments);
BENCHMARK(BM_turbo_encode)->Apply(arguments);
BENCHMARK(BM_ours_decode)->Apply(arguments);
BENCHMARK(BM_turbo_decode)->Apply(arguments);

// Each TurboJPEG time over ours for the same tiles and direction.
class PairReporter : public RatioReporter {
 public:
  using RatioReporter::RatioReporter;
  // Pairs the runs by name: "BM_ours_encode/2/0" loses its first 8 characters and becomes
  // "BM_turbo_encode/2/0". Runs whose partner was not measured, for example because of a filter,
  // are skipped.
  void Finalize() override {
    RatioReporter::Finalize();
    std::printf("\nTurboJPEG time / ours (above 1.0: ours faster):\n");
    for (const auto& [name, t] : times()) {
      if (name.rfind("BM_ours_", 0) != 0) continue;
      const std::string other = "BM_turbo_" + name.substr(8);
      const auto it = times().find(other);
      if (it == times().end()) continue;
      const auto slash = name.find('/');
      const int content = std::stoi(name.substr(slash + 1));
      // stoi stops at the first character that is not a digit, so anything the library appends
      // after the step is ignored.
      const int step = std::stoi(name.substr(name.find('/', slash + 1) + 1));
      // The quotient is JPEG time over ours: 300 ns against 200 ns prints 1.50.
      std::printf("  %-8s %-7s %-6s %6.2f\n", name.substr(8, slash - 8).c_str(), kContentNames[content],
                  std::string(config::text(static_cast<config::FusedQuality>(step))).c_str(), it->second / t);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  // The baseline is the photo set (content 2) with step value 0; if a filter leaves that run out,
  // the first summary is skipped but the paired one still prints.
  PairReporter reporter("BM_turbo_encode/2/0", "per eight tiles");
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return 0;
}
