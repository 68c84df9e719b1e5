// Reassembly of one segmented message by the datagram receiver, from its head and continuations
// one packet each: a 65,535-byte message in pieces as the transmitter cuts it (1,428 bytes), and
// the same message in 16-byte and 1-byte pieces, as a peer may send it. Beside it, in the same run
// on the same pieces, the bare work any reassembly does: the pieces copied once into one buffer.
// Both take their pieces by copy from one prepared set, so the ratio receiver/bare is the
// receiver's bookkeeping per piece; it stays flat as the pieces shrink only when that bookkeeping
// does not grow with the chain.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "sorvik_net/runtime/datagram/receiver.h"
#include "sorvik_utils/log.h"

namespace {

using sorvik_net::protocol::Bytes;
using sorvik_net::protocol::Channel;
using sorvik_net::protocol::NetworkMessage;
using sorvik_net::runtime::datagram::Receiver;

constexpr std::size_t kMessageLen = 65535;

// The message's pieces: the head first, then continuations with their 8-bit segment indices.
std::vector<NetworkMessage> pieces(std::size_t piece_len) {
  Bytes whole(kMessageLen);
  for (std::size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<std::uint8_t>(i * 13);
  std::vector<NetworkMessage> out;
  out.push_back(NetworkMessage::new_segment_head(Channel::Video, 3, static_cast<std::uint16_t>(kMessageLen),
                                                 Bytes(whole.begin(), whole.begin() + piece_len)));
  std::uint8_t index = 1;
  for (std::size_t at = piece_len; at < whole.size(); at += piece_len, ++index) {
    const std::size_t end = std::min(at + piece_len, whole.size());
    out.push_back(NetworkMessage::make(Channel::MessageFragment, index, Bytes(whole.begin() + at, whole.begin() + end)));
  }
  return out;
}

void BM_ReceiverReassembly(benchmark::State& state) {
  sorvik_utils::log::set_max_level(sorvik_utils::log::Level::Error);
  const auto prepared = pieces(static_cast<std::size_t>(state.range(0)));
  std::uint32_t seq = 0;
  for (auto _ : state) {
    Receiver receiver;
    std::size_t delivered = 0;
    for (const auto& piece : prepared) {
      std::vector<NetworkMessage> packet;
      packet.push_back(piece.clone());
      for (auto& result : receiver.consume_msg_batch(std::move(packet), seq++)) delivered += result ? result->message_payload_len() : 0;
    }
    if (delivered != kMessageLen) state.SkipWithError("the message did not come out whole");
    benchmark::DoNotOptimize(delivered);
  }
  state.counters["pieces"] = static_cast<double>(prepared.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMessageLen));
}

void BM_BareCopyIntoOneBuffer(benchmark::State& state) {
  const auto prepared = pieces(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) {
    Bytes whole;
    whole.reserve(kMessageLen);
    for (const auto& piece : prepared) {
      NetworkMessage copy = piece.clone();
      const auto bytes = copy.message_payload_slice();
      const std::size_t at = whole.size();
      whole.resize(at + bytes.size());
      std::memcpy(whole.data() + at, bytes.data(), bytes.size());
    }
    benchmark::DoNotOptimize(whole.data());
  }
  state.counters["pieces"] = static_cast<double>(prepared.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kMessageLen));
}

}  // namespace

BENCHMARK(BM_ReceiverReassembly)->ArgName("piece")->Arg(1428)->Arg(16)->Arg(1);
BENCHMARK(BM_BareCopyIntoOneBuffer)->ArgName("piece")->Arg(1428)->Arg(16)->Arg(1);
