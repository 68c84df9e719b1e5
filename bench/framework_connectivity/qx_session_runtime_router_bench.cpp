// Delivery of batches of 1, 10 and 500 messages: one iteration scripts 20 batches into a receiver
// and waits until all their messages have arrived. "Router" runs them through the router's stream
// thread, a QXChannel and a QXService's batch hook; "CIterator" is the baseline: a plain thread
// calling the same batch iterator with a C callback that releases each message. Both make the
// same fake engine messages, so the ratio Router / CIterator is the object layer's cost.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>
#include <vector>

#include "connectivity_fakes.h"
#include "framework/Networking/Connectivity/qx_channel.h"
#include "framework/Networking/Connectivity/qx_service.h"
#include "framework/Networking/Connectivity/qx_session_runtime_router.h"
#include "interleaved_repetitions.h"

namespace {

using namespace framework::networking::connectivity;
using connectivity_fakes::FakeEngine;
using connectivity_fakes::FakeMessage;
using connectivity_fakes::Step;

constexpr int kBatchesPerIteration = 20;

std::atomic<std::int64_t> delivered{0};

void add_delivered(std::int64_t n) {
  delivered.fetch_add(n);
  delivered.notify_all();
}

void wait_delivered(std::int64_t target) {
  for (auto seen = delivered.load(); seen < target; seen = delivered.load()) delivered.wait(seen);
}

class CountingService : public QXService {
 public:
  void streamDidReceiveMessages(const QXMessages& messages, std::uint8_t) override {
    add_delivered(static_cast<std::int64_t>(messages.size()));
  }
};

Step batch_of(std::int64_t size) {
  Step step;
  step.messages.assign(static_cast<std::size_t>(size), FakeMessage{9, 3, std::string(40, 'p')});
  return step;
}

FakeEngine& engine() {
  static FakeEngine* const shared = new FakeEngine();
  return *shared;
}

void deliver(benchmark::State& state, sorvik_session_stream_receiver_t* receiver) {
  const std::int64_t size = state.range(0);
  for (auto _ : state) {
    state.PauseTiming();
    const std::int64_t target = delivered.load() + size * kBatchesPerIteration;
    std::vector<Step> steps(kBatchesPerIteration, batch_of(size));
    state.ResumeTiming();
    for (auto& step : steps) engine().script(receiver, std::move(step));
    wait_delivered(target);
  }
  state.SetItemsProcessed(state.iterations() * size * kBatchesPerIteration);
}

void BM_Router(benchmark::State& state) {
  auto& fakes = engine();
  auto functions = fakes.functions();
  auto router = QXSessionRuntimeRouter::router(functions);
  auto channel = QXChannel::channelWithNumber(9, "Bench", std::make_shared<QXChannelDriver>(), functions);
  auto service = QXService::serverServiceWithChannel<CountingService>(channel);
  router->setStreamHandler(channel, 9);
  auto* stream = fakes.make<sorvik_session_stream_receiver_t>("bench stream");
  auto* dgram = fakes.make<sorvik_session_dgram_receiver_t>("bench dgram");
  router->startWithStreamReceiver(stream, dgram, nullptr);
  deliver(state, stream);
  fakes.end(stream);
  fakes.end(dgram);
  fakes.waitReleased("bench stream");
  fakes.waitReleased("bench dgram");
}

struct Baseline {
  const QXSessionFunctions* functions;
  std::int64_t received = 0;
};

void count_and_free(void* context, sorvik_message_t* message) {
  auto* baseline = static_cast<Baseline*>(context);
  baseline->functions->message.message_free(message);
  ++baseline->received;
}

void BM_CIterator(benchmark::State& state) {
  auto& fakes = engine();
  const auto functions = fakes.functions();
  auto* stream = fakes.make<sorvik_session_stream_receiver_t>("bench baseline");
  std::thread iterator([&] {
    for (;;) {
      Baseline batch{&functions};
      const SorvikResult r = functions.stream_iter_message_batch(stream, &batch, &count_and_free);
      functions.string_free(r.msg);
      if (r.code != 0) break;
      add_delivered(batch.received);  // once per batch, as the service's batch hook does
    }
  });
  deliver(state, stream);
  fakes.end(stream);
  iterator.join();
  functions.stream_receiver_free(stream);
}

BENCHMARK(BM_Router)->Arg(1)->Arg(10)->Arg(500)->UseRealTime();
BENCHMARK(BM_CIterator)->Arg(1)->Arg(10)->Arg(500)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  // The threads' start and end lines would only time the log.
  framework::networking::connectivity::internal::exchange_log_sink([](auto, const std::string&) {});
  return run_interleaved(argc, argv, 5);
}
