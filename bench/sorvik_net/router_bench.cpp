// Messages per second through the router: datagram batches of 16 messages from a rendezvous
// static channel, routed to 1 or to 10 registered datagram services (channels taken in turn),
// each drained by its own thread. Beside it, in the same run, a bare thread that hands the same
// batches message by message from the same kind of channel to the same service channels. The
// ratio router/bare is the cost of the router's pass (the wait set over four receivers, the table
// look-up, the per-message event) over a plain hand-over.
#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "sorvik_net/router/router.h"
#include "sorvik_utils/log.h"

namespace {

using namespace sorvik_net;
using router::DatagramEvent;
using router::MessageBatch;
namespace ch = sorvik_utils::channel;

constexpr std::size_t kBatch = 16;
constexpr std::size_t kServiceCapacity = 1024;

struct Services {
  explicit Services(std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      auto [tx, rx] = ch::bounded<DatagramEvent>(kServiceCapacity);
      channels.push_back(static_cast<protocol::Channel>(2 + i));
      senders.push_back(tx);
      readers.emplace_back([rx, this] {
        while (rx.recv()) received.fetch_add(1, std::memory_order_relaxed);
      });
    }
  }
  // Closes the service channels so the readers end.
  void close() {
    senders.clear();
    for (auto& t : readers) t.join();
  }
  void wait_for(std::int64_t total) const {
    while (received.load(std::memory_order_relaxed) < total) std::this_thread::yield();
  }

  std::vector<protocol::Channel> channels;
  std::vector<ch::Sender<DatagramEvent>> senders;
  std::vector<std::thread> readers;
  std::atomic<std::int64_t> received{0};
};

MessageBatch batch(protocol::Channel channel) {
  MessageBatch out;
  out.reserve(kBatch);
  for (std::size_t i = 0; i < kBatch; ++i) out.push_back(protocol::NetworkMessage::make(channel, 1, protocol::Bytes(64, 1)));
  return out;
}

void run(benchmark::State& state, Services& services, const ch::Sender<MessageBatch>& input) {
  std::int64_t sent = 0;
  std::size_t turn = 0;
  for (auto _ : state) {
    for (int i = 0; i < 64; ++i) {
      (void)input.send(batch(services.channels[turn++ % services.channels.size()]));
      sent += kBatch;
    }
    services.wait_for(sent);
  }
  state.SetItemsProcessed(sent);
}

void BM_Router(benchmark::State& state) {
  sorvik_utils::log::set_max_level(sorvik_utils::log::Level::Error);
  Services services(static_cast<std::size_t>(state.range(0)));
  auto [stream_tx, stream_rx] = ch::bounded<MessageBatch>(0);
  auto [session_tx, session_rx] = ch::bounded<MessageBatch>(0);
  auto [lost_tx, lost_rx] = ch::unbounded<router::LostBatch>();
  router::Router r(session::SessionReceivers{stream_rx, session_rx, lost_rx});
  for (std::size_t i = 0; i < services.senders.size(); ++i) r.register_dgram_sender(services.channels[i], services.senders[i]);
  r.start_router();
  run(state, services, session_tx);
  std::move(r).stop();
  services.close();
}

void BM_BareHandOver(benchmark::State& state) {
  Services services(static_cast<std::size_t>(state.range(0)));
  auto [tx, rx] = ch::bounded<MessageBatch>(0);
  std::thread hand_over([rx, &services] {
    while (auto b = rx.recv()) {
      const auto index = static_cast<std::size_t>(b->front().header.channel) - 2;
      for (auto& m : *b) (void)services.senders[index].send(DatagramEvent{DatagramEvent::Message{std::move(m)}});
    }
  });
  run(state, services, tx);
  tx = {};
  hand_over.join();
  services.close();
}

BENCHMARK(BM_Router)->Arg(1)->Arg(10)->UseRealTime();
BENCHMARK(BM_BareHandOver)->Arg(1)->Arg(10)->UseRealTime();

}  // namespace
