// The C session exports against the same work done directly on the engine's queues, in one run:
// a datagram send of 100 and 1,400 bytes (copy, build the message, queue it), and handing out the
// messages of one stream batch (receive the batch, box each message, release it).
#include <benchmark/benchmark.h>

#include <cstdint>
#include <utility>
#include <vector>

#include "sorvik/message.h"
#include "sorvik/session.h"
#include "sorvik_ffi/shared/session_channels.h"
#include "sorvik_utils/channel.h"

namespace {

namespace net = sorvik_net;
using net::protocol::Bytes;
using net::protocol::Channel;
using net::protocol::NetworkMessage;
using net::runtime::SocketSendEvent;
using net::session::MessageBatch;

// Both stream benchmarks multiply their iterations by this count, so their items per second are
// messages, not batches: 1,000 iterations report 16,000 items.
constexpr std::size_t kMessagesPerBatch = 16;

// Owns a channel set and keeps the far ends the benchmarks need: dgram_out takes out what a
// datagram sender queued, and stream_in feeds the stream receiver. Everything runs on the
// benchmark's own thread, so each loop has to queue an item before it takes one.
struct Set {
  net::session::EventReceiver dgram_out;
  net::session::BatchSender stream_in;
  sorvik_session_channels_t* set;

  Set() {
    using sorvik_utils::channel::bounded;
    auto [stream_tx, stream_rx] = bounded<SocketSendEvent>(1024);
    auto [dgram_tx, dgram_rx] = bounded<SocketSendEvent>(1024);
    auto [disconnected_tx, disconnected_rx] = bounded<std::monostate>(1);
    auto [in_stream_tx, in_stream_rx] = bounded<MessageBatch>(10);
    auto [in_dgram_tx, in_dgram_rx] = bounded<MessageBatch>(10);
    dgram_out = std::move(dgram_rx);
    stream_in = std::move(in_stream_tx);
    // The ends not moved into a member or the set (stream_rx, disconnected_tx, in_dgram_tx) are
    // destroyed when the constructor returns. A benchmark of stream sends or datagram receives
    // would have to keep its far end here too.
    set = new sorvik_session_channels_t{
        net::session::SessionSenders{std::move(stream_tx), std::move(dgram_tx), std::move(disconnected_rx)},
        {},
        net::session::SessionReceivers{std::move(in_stream_rx), std::move(in_dgram_rx), std::nullopt},
        {}};
  }
  // Runs before the members are destroyed, so the set goes while dgram_out and stream_in still
  // exist.
  ~Set() { sorvik_session_channels_free(set); }
};

void BM_DgramSend_Export(benchmark::State& state) {
  Set s;
  sorvik_session_dgram_sender_t* sender = nullptr;
  (void)sorvik_session_channels_get_dgram_sender(s.set, &sender);
  const Bytes payload(static_cast<std::size_t>(state.range(0)), 0x5A);
  std::uint32_t id = 0;
  for (auto _ : state) {
    SorvikResult r = sorvik_session_dgram_sender_send(sender, 5, 1, id++, payload.data(), payload.size());
    benchmark::DoNotOptimize(r.code);
    // Takes the event back out in the same iteration, so at most one is queued and the bound of
    // 1024 is never reached. The direct variant pays for the same call.
    benchmark::DoNotOptimize(s.dgram_out.try_recv());
  }
  // The handle is released before s frees the set it came from.
  sorvik_session_dgram_sender_free(sender);
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DgramSend_Export)->Arg(100)->Arg(1400);

void BM_DgramSend_Direct(benchmark::State& state) {
  Set s;
  const net::session::EventSender sender = s.set->senders.session;
  const Bytes payload(static_cast<std::size_t>(state.range(0)), 0x5A);
  std::uint32_t id = 0;
  for (auto _ : state) {
    // The payload is copied inside the timed loop because the message takes its bytes by move, and
    // the export has the same copy to make from a pointer and a length.
    auto message = net::protocol::ServiceMessage::make(id++, Channel::Video, 1, Bytes(payload.begin(), payload.end()));
    auto sent = sender.send(SocketSendEvent::service(std::move(message)));
    benchmark::DoNotOptimize(sent);
    benchmark::DoNotOptimize(s.dgram_out.try_recv());
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_DgramSend_Direct)->Arg(100)->Arg(1400);

// Called inside both timed loops, so building the 16 messages of 100 bytes weighs on both results
// alike and narrows the ratio between them.
MessageBatch make_batch() {
  MessageBatch batch;
  batch.reserve(kMessagesPerBatch);
  for (std::size_t i = 0; i < kMessagesPerBatch; ++i) batch.push_back(NetworkMessage::make(Channel::Event, 2, Bytes(100, 1)));
  return batch;
}

// The callback receives ownership of each message; without this free, every iteration would leak a
// batch. The context argument is unused, hence the nullptr at the call.
void release(void*, sorvik_message_t* message) { sorvik_message_free(message); }

void BM_StreamBatch_Export(benchmark::State& state) {
  Set s;
  sorvik_session_stream_receiver_t* receiver = nullptr;
  (void)sorvik_session_channels_get_stream_receiver(s.set, &receiver);
  for (auto _ : state) {
    (void)s.stream_in.send(make_batch());
    SorvikResult r = sorvik_session_stream_iter_message_batch(receiver, nullptr, release);
    benchmark::DoNotOptimize(r.code);
  }
  sorvik_session_stream_receiver_free(receiver);
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kMessagesPerBatch));
}
BENCHMARK(BM_StreamBatch_Export);

void BM_StreamBatch_Direct(benchmark::State& state) {
  Set s;
  const net::session::BatchReceiver receiver = s.set->receivers.stream;
  for (auto _ : state) {
    (void)s.stream_in.send(make_batch());
    // Dereferenced below without a check: the batch was queued just above and s keeps the sender
    // alive.
    auto batch = receiver.recv();
    for (NetworkMessage& m : *batch) {
      // Moves the message into its box, so only the box is allocated and the payload is not
      // copied.
      auto* boxed = new sorvik_message_t{std::move(m)};
      benchmark::DoNotOptimize(boxed);
      delete boxed;
    }
  }
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(kMessagesPerBatch));
}
BENCHMARK(BM_StreamBatch_Direct);

}  // namespace
