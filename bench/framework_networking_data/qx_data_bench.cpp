// 1,000 messages of 40 payload bytes (an input record's size) packed into one growable buffer and
// walked back with parseMessage and nextMessage; the baseline copies the same 44,000 framed bytes
// with memcpy in the same run. The ratio (walk time / memcpy time) is the cost of the buffers.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "framework/Networking/Data/qx_data.h"

namespace {

using framework::networking::data::QXReadData;
using framework::networking::data::QXWriteData;

constexpr std::size_t kMessages = 1000;
constexpr std::size_t kPayload = 40;
constexpr std::size_t kFramed = kMessages * (4 + kPayload);

std::vector<std::uint8_t> payload() {
  std::vector<std::uint8_t> bytes(kPayload);
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(i * 7);
  return bytes;
}

void BM_PackAndWalk(benchmark::State& state) {
  const auto bytes = payload();
  for (auto _ : state) {
    auto packed = QXWriteData::writeDataWithPayloadCapacity(kFramed);
    for (std::size_t i = 0; i < kMessages; ++i) {
      packed->appendMessageWithBytes(bytes.data(), bytes.size(), 4, static_cast<std::uint8_t>(i));
    }
    auto message = packed->readData();
    message->parseMessage();
    std::size_t total = 0;
    for (; message != nullptr; message = message->nextMessage()) total += message->length();
    if (total != kMessages * kPayload) state.SkipWithError("walk lost messages");
    benchmark::DoNotOptimize(total);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFramed));
}

void BM_MemcpySameBytes(benchmark::State& state) {
  const std::vector<std::uint8_t> source(kFramed, 0x5A);
  std::vector<std::uint8_t> target(kFramed);
  for (auto _ : state) {
    std::memcpy(target.data(), source.data(), kFramed);
    benchmark::DoNotOptimize(target.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFramed));
}

BENCHMARK(BM_MemcpySameBytes);
BENCHMARK(BM_PackAndWalk);

}  // namespace
