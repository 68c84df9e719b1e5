/*
 * Times the firmware's CRC-32 and chunked AES-CBC encryption against reference rates: a plain
 * memcpy, zlib's crc32 and a single GnuTLS call. The benchmarks all read the same 128 KiB image
 * and report bytes processed from that size, so their rates compare directly. Registration happens
 * before main, which hands the run to run_interleaved.
 */
#include <benchmark/benchmark.h>
#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <zlib.h>

#include <array>
#include <cstring>
#include <vector>

#include "interleaved_repetitions.h"
#include "vexa/firmware.h"

namespace {

constexpr std::size_t kSize = 128 * 1024;
constexpr std::array<std::uint8_t, 16> kKey{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// Filled on the first call, then shared by reference. The multiplier is odd, so bytes modulo 256
// run through all 256 values before repeating: 7, 138, 13 and so on.
const std::vector<std::uint8_t>& image() {
  static const std::vector<std::uint8_t> bytes = [] {
    std::vector<std::uint8_t> b(kSize);
    for (std::size_t i = 0; i < b.size(); ++i) b[i] = static_cast<std::uint8_t>(i * 131 + 7);
    return b;
  }();
  return bytes;
}

void BM_Memcpy(benchmark::State& state) {
  std::vector<std::uint8_t> out(kSize);
  for (auto _ : state) {
    std::memcpy(out.data(), image().data(), kSize);
    benchmark::DoNotOptimize(out.data());
    // Forces the copied bytes to count as written; otherwise the compiler could drop a copy that
    // nobody reads.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_Crc32(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(vexa::firmware::crc32(image()));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

void BM_Crc32Zlib(benchmark::State& state) {
  for (auto _ : state) benchmark::DoNotOptimize(::crc32(0, image().data(), static_cast<uInt>(kSize)));
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

// As the container is built: one four-block CBC message per 64-byte chunk, its vector from its index.
void BM_AesCbcChunks(benchmark::State& state) {
  namespace enc = vexa::firmware::encrypted;
  for (auto _ : state) {
    std::size_t total = 0;
    // With 64-byte chunks this makes 2048 separate encryptions per iteration, so per-call set-up
    // weighs heavily in the rate.
    for (std::size_t i = 0; i < kSize / enc::kChunkLength; ++i) {
      auto out = enc::aes_encrypt(std::span(image()).subspan(i * enc::kChunkLength, enc::kChunkLength), kKey,
                                  enc::chunk_iv(i));
      // Summing the output sizes gives each result a use that reaches DoNotOptimize.
      total += out->size();
    }
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

// GnuTLS directly, one handle and one call over the whole buffer.
void BM_AesCbcGnutls(benchmark::State& state) {
  // A mutable copy, because gnutls_datum_t holds a non-const pointer and kKey is constexpr.
  std::array<std::uint8_t, 16> key = kKey;
  std::array<std::uint8_t, 16> iv{};
  gnutls_datum_t k{key.data(), 16};
  gnutls_datum_t v{iv.data(), 16};
  std::vector<std::uint8_t> out(kSize);
  for (auto _ : state) {
    // Opened anew in each iteration, so key set-up is part of the measured time and each pass
    // starts from the zero vector. CBC here adds no padding: the length must be whole 16-byte
    // blocks, and 131072 bytes are 8192 of them.
    gnutls_cipher_hd_t h = nullptr;
    gnutls_cipher_init(&h, GNUTLS_CIPHER_AES_128_CBC, &k, &v);
    gnutls_cipher_encrypt2(h, image().data(), kSize, out.data(), kSize);
    gnutls_cipher_deinit(h);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kSize));
}

BENCHMARK(BM_Memcpy);
BENCHMARK(BM_Crc32);
BENCHMARK(BM_Crc32Zlib);
BENCHMARK(BM_AesCbcChunks);
BENCHMARK(BM_AesCbcGnutls);

}  // namespace

int main(int argc, char** argv) {
  return run_interleaved(argc, argv, 5);
}
