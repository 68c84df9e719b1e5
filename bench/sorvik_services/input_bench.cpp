// One payload in, its acknowledgement back, through the input service's thread with the
// forwarding renderer (records drained by an application-side thread); the baseline hands the same
// payload bytes over a bare channel of the same capacity to a thread that answers on another.
#include <benchmark/benchmark.h>

#include <thread>

#include "sorvik_services/server/forward_input.h"
#include "sorvik_utils/log.h"

namespace {

using sorvik_net::protocol::Bytes;
using sorvik_net::protocol::NetworkMessage;
using sorvik_net::runtime::SocketSendEvent;
using sorvik_services_shared::DatagramEvent;
using sorvik_services_shared::event::Event;
using T = sorvik_services_shared::event::EventType;
namespace ch = sorvik_utils::channel;

// The first number as four little-endian bytes, then n events numbered on from it, the last of
// them the end sentinel. For first = 10 and n = 3 the events are 10, 11 and 12, with 12 the
// sentinel; n = 1 gives the sentinel alone.
Bytes payload(std::uint32_t first, std::size_t n) {
  Bytes out;
  sorvik_net::protocol::put_u32_le(out, first);
  for (std::size_t i = 0; i < n; ++i) {
    const Event e(first + static_cast<std::uint32_t>(i), i + 1 == n ? T::EndSentinelType : T::PenDraggedType);
    out.insert(out.end(), e.bytes().begin(), e.bytes().end());
  }
  return out;
}

void BM_InputService(benchmark::State& state) {
  sorvik_utils::log::set_max_level(sorvik_utils::log::Level::Error);
  const auto n = static_cast<std::size_t>(state.range(0));
  auto global = *sorvik_runtime::store::GlobalState::temporary();
  global.drawing.set_hide_cursor_enabled(false);
  auto [ready, events] = sorvik_services_shared::SessionReadyState::make(nullptr);
  auto [se_tx, se_rx] = ch::unbounded<SocketSendEvent>();
  auto [st_tx, st_rx] = ch::unbounded<SocketSendEvent>();
  auto [dc_tx, dc_rx] = ch::bounded<std::monostate>(1);
  auto configured = sorvik_services_server::forward_input::InputForwarderBuilder{global}.build();
  auto inbox = configured.new_sender();
  configured.will_start(ready);
  auto app_side = ready.input_events_rx;
  // Clearing the field leaves the receiver to this function and the drain thread.
  ready.input_events_rx = {};
  auto service = std::move(*std::move(configured).start({st_tx, se_tx, dc_rx}));
  std::jthread drain([app_side] {
    while (app_side.recv()) {
    }
  });
  std::uint32_t first = 0;
  for (auto _ : state) {
    (void)inbox.send(DatagramEvent{DatagramEvent::Message{
        NetworkMessage::make(sorvik_net::protocol::Channel::Event, 2, payload(first, n))}});
    // Waits for the answer before the next send, so one payload is under way at a time.
    benchmark::DoNotOptimize(se_rx.recv());
    // The next payload continues the numbering where this one ended.
    first += static_cast<std::uint32_t>(n);
  }
  (void)std::move(*service).stop();
  // `drain` is joined on leaving the function, before `ready`, declared earlier, would be
  // destroyed. What `ready` holds is therefore released here, so that it cannot keep the drain
  // loop waiting.
  ready = {};
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_InputService)->Arg(1)->Arg(1024)->UseRealTime();

void BM_BareHandOver(benchmark::State& state) {
  const auto n = static_cast<std::size_t>(state.range(0));
  auto [in_tx, in_rx] = ch::bounded<Bytes>(500);
  auto [out_tx, out_rx] = ch::unbounded<std::uint32_t>();
  std::jthread echo([in_rx, out_tx] {
    while (auto p = in_rx.recv()) (void)out_tx.send(static_cast<std::uint32_t>(p->size()));
  });
  std::uint32_t first = 0;
  for (auto _ : state) {
    (void)in_tx.send(payload(first, n));
    // The payload is built inside the timed loop here as in BM_InputService, so its cost is in
    // both results.
    benchmark::DoNotOptimize(out_rx.recv());
    first += static_cast<std::uint32_t>(n);
  }
  // Closes the channel so that the echo thread's recv ends; its join comes before in_tx would be
  // destroyed and would otherwise wait forever.
  in_tx = {};
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_BareHandOver)->Arg(1)->Arg(1024)->UseRealTime();

}  // namespace
