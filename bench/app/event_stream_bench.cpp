// One send of channel 4's event service (number the record, append it, build the payload of every
// outstanding record and the end marker, hand it to the channel) with 1, 100 and 1,023 records
// outstanding, beside a bare copy of the same number of bytes. The channel's sender forgets what
// it is given; after each send one record is acknowledged, so the count stays where it was.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "app/libs/Event/qx_event_service.h"
#include "app/libs/Event/tests/loopback_channel_pair.h"
#include "interleaved_repetitions.h"
#include "platform/dispatch/manual_main_queue.h"
#include "platform/foundation/user_defaults.h"

namespace {

using app::event::QXEventService;

struct Sender {
  explicit Sender(std::int64_t outstanding) {
    auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
    auto timekeeper = framework::foundation::QXConnectivityTimekeeper::create(
        queue, std::make_shared<platform::foundation::InMemoryUserDefaults>(), [](auto...) {});
    service = framework::networking::connectivity::QXService::serverServiceWithChannel<QXEventService>(
        pair.channel(0), app::event::QXEventServiceEnvironment{queue, timekeeper, [](auto...) {}});
    pair.keepSends(false);
    pair.connect();
    record[4] = 46;
    // One fewer than wanted: each send adds the last.
    for (std::int64_t i = 1; i < outstanding; ++i) service->sendEvent(record.data());
  }
  app::event::testing::LoopbackChannelPair pair;
  std::shared_ptr<QXEventService> service;
  app::event::QXEventStruct record{};
};

void BM_EventServiceSend(benchmark::State& state) {
  Sender sender(state.range(0));
  auto source = sender.service->srcStream();
  for (auto _ : state) {
    benchmark::DoNotOptimize(sender.service->sendEvent(sender.record.data()));
    source->updateWithAck(source->sequenceIndex() + 1);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (4 + 40 * (state.range(0) + 1)));
}
BENCHMARK(BM_EventServiceSend)->Arg(1)->Arg(100)->Arg(1023);

void BM_BareCopy(benchmark::State& state) {
  const auto bytes = static_cast<std::size_t>(4 + 40 * (state.range(0) + 1));
  std::vector<std::uint8_t> from(bytes, 0x2F);
  std::vector<std::uint8_t> to(bytes);
  for (auto _ : state) {
    std::memcpy(to.data(), from.data(), bytes);
    benchmark::DoNotOptimize(to.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_BareCopy)->Arg(1)->Arg(100)->Arg(1023);

}  // namespace

int main(int argc, char** argv) {
  return run_interleaved(argc, argv, 5);
}
