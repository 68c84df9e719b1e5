// The connectivity thread's two hops over one live loopback session (TCP coordinator, UDP session
// socket): outbound events per second from the static stream channel through the thread to the
// active interface's sender (counted where the peer's runtime delivers them), and inbound batches
// per second from the session's coordinator runtime through the thread to the static receiver.
// Beside each, a bare thread that hands the same items from one channel to the next, with the
// same capacities, in the same run. The ratio thread/bare is the cost of the pass (the source
// list rebuilt, the wait, the periodic work) over a plain hand-over; the outbound path also
// carries the stream runtimes and TCP.
#include <benchmark/benchmark.h>

#include <thread>

#include "sorvik_net/connectivity_state/connectivity_state.h"
#include "sorvik_utils/log.h"
#include "../../engine/sorvik_net/tests/support/connectivity_fixture.h"

namespace {

using namespace std::chrono_literals;
using namespace sorvik_net;
using runtime::SocketSendEvent;
namespace ch = sorvik_utils::channel;

constexpr std::int64_t kBurst = 1000;

SocketSendEvent event(std::uint8_t type) {
  return SocketSendEvent::message(protocol::NetworkMessage::make(protocol::Channel::Event, type, protocol::Bytes(64, 1)));
}

// One ready link: the peer has answered, so nothing is deferred.
struct ReadyLink {
  testing::ConnectivityFixture fixture;
  ReadyLink() {
    sorvik_utils::log::set_max_level(sorvik_utils::log::Level::Error);
    (void)fixture.add(connectivity::ResolvedAdapterType::Ethernet);
    testing::eventually([&] {
      auto q = fixture.state->network_quality();
      return q && (*q)->read()->elapsed_time_since_rtt_update().has_value();
    });
  }
};

void BM_OutboundThroughThread(benchmark::State& state) {
  ReadyLink link;
  const auto senders = link.fixture.state->static_senders();
  auto& peer = link.fixture.peers.back()->coordinator();
  std::int64_t delivered = 0;
  for (auto _ : state) {
    for (std::int64_t i = 0; i < kBurst; ++i) (void)senders.stream.send(event(1));
    std::int64_t got = 0;
    while (got < kBurst) {
      auto list = peer.delivery_receiver().recv_timeout(2s);
      if (!list) break;
      got += static_cast<std::int64_t>(list->size());
    }
    delivered += got;
  }
  state.SetItemsProcessed(delivered);
}

void BM_OutboundBareHandOver(benchmark::State& state) {
  auto [in_tx, in_rx] = ch::bounded<SocketSendEvent>(connectivity_state::kStaticStreamCapacity);
  auto [out_tx, out_rx] = ch::bounded<SocketSendEvent>(runtime::stream::kSendQueueCapacity);
  std::thread mover([in_rx = std::move(in_rx), out_tx = std::move(out_tx)] {
    while (auto e = in_rx.recv()) {
      if (!out_tx.send(std::move(*e))) break;
    }
  });
  std::int64_t delivered = 0;
  for (auto _ : state) {
    for (std::int64_t i = 0; i < kBurst; ++i) (void)in_tx.send(event(1));
    for (std::int64_t i = 0; i < kBurst; ++i) delivered += out_rx.recv().has_value();
  }
  in_tx = {};
  mover.join();
  state.SetItemsProcessed(delivered);
}

void BM_InboundThroughThread(benchmark::State& state) {
  ReadyLink link;
  const auto receivers = link.fixture.state->static_receivers();
  const auto peer_sender = link.fixture.peers.back()->coordinator().send_queue_sender();
  std::int64_t batches = 0;
  for (auto _ : state) {
    // Alternating types make every message a run, so one message is one batch.
    for (std::int64_t i = 0; i < kBurst; ++i) (void)peer_sender.send(event(static_cast<std::uint8_t>(1 + i % 2)));
    std::int64_t got = 0;
    while (got < kBurst) {
      auto batch = receivers.stream.recv_timeout(2s);
      if (!batch) break;
      got += static_cast<std::int64_t>(batch->size());
      ++batches;
    }
  }
  state.SetItemsProcessed(batches);
}

void BM_InboundBareHandOver(benchmark::State& state) {
  using Batch = std::vector<protocol::NetworkMessage>;
  auto [in_tx, in_rx] = ch::bounded<Batch>(0);
  auto [out_tx, out_rx] = ch::bounded<Batch>(0);
  std::thread mover([in_rx = std::move(in_rx), out_tx = std::move(out_tx)] {
    while (auto b = in_rx.recv()) {
      if (!out_tx.send(std::move(*b))) break;
    }
  });
  std::thread producer([in_tx = std::move(in_tx)] {
    for (;;) {
      Batch b;
      b.push_back(protocol::NetworkMessage::make(protocol::Channel::Event, 1, protocol::Bytes(64, 1)));
      if (!in_tx.send(std::move(b))) break;
    }
  });
  std::int64_t batches = 0;
  for (auto _ : state) {
    for (std::int64_t i = 0; i < kBurst; ++i) batches += out_rx.recv().has_value();
  }
  out_rx = {};
  mover.join();
  producer.join();
  state.SetItemsProcessed(batches);
}

BENCHMARK(BM_OutboundThroughThread)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OutboundBareHandOver)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InboundThroughThread)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_InboundBareHandOver)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace
