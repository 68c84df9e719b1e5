// Messages per second and bytes per second through two datagram runtimes on 127.0.0.1, for
// 100-byte and 64 KB messages, and a raw sendmmsg/recvmmsg loop moving the same datagrams (as the
// transmitter would cut them) over a loopback socket pair. The ratio runtime/raw is the cost of
// framing, bookkeeping and the thread hand-overs.
//
// Both sides move the same messages per iteration, sized to fit the granted receive buffer when
// all are in flight (the runtime's case; the raw loop has at most 64 datagrams in flight), and
// both wait at most 50 ms for what is missing; a message lost on loopback counts in `lost` on
// either side. The runtime also runs with every offload off (`offload` 0), the plain
// one-datagram-per-call form.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <vector>

#include "sorvik_net/runtime/datagram/runtime.h"
#include "sorvik_utils/log.h"

namespace {

using namespace std::chrono_literals;
using namespace sorvik_net;
using runtime::SocketSendEvent;
using runtime::datagram::DatagramRuntime;
using sockets::connected_socket::DatagramOffload;
using sockets::connected_socket::loopback_pair;

constexpr std::size_t kDatagramsInFlight = 512;  // about 740 KB on the wire, well inside 2 MiB
constexpr auto kWaitForMissing = 50ms;
constexpr std::size_t kChunk = 64;  // the raw loop's datagrams per sendmmsg

// Datagrams of one message as the transmitter cuts it alone (4-byte sequence number and 4-byte
// header per datagram), and the messages per iteration.
std::size_t datagrams_per_message(std::size_t size) { return (size + 8 + 1427) / 1428; }
std::size_t burst(std::size_t size) { return std::max<std::size_t>(1, kDatagramsInFlight / datagrams_per_message(size)); }

void BM_DatagramRuntime(benchmark::State& state) {
  sorvik_utils::log::set_max_level(sorvik_utils::log::Level::Error);
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const bool offload = state.range(1) != 0;
  auto sockets = loopback_pair(offload ? DatagramOffload{} : DatagramOffload::none());
  auto a = DatagramRuntime::from_socket(std::move(sockets->first), session::Role::Server, std::nullopt,
                                        connectivity::ResolvedAdapterType::Ethernet);
  auto b = DatagramRuntime::from_socket(std::move(sockets->second), session::Role::Client, std::nullopt,
                                        connectivity::ResolvedAdapterType::Ethernet);
  const protocol::Bytes payload(size, 0x5A);
  const std::size_t messages = burst(size);
  std::int64_t delivered = 0;
  std::int64_t lost = 0;
  for (auto _ : state) {
    for (std::size_t i = 0; i < messages; ++i) {
      (void)a.send_event_sender().send(
          SocketSendEvent::service(protocol::ServiceMessage::make(1, protocol::Channel::Video, 1, payload)));
    }
    std::size_t got = 0;
    while (got < messages) {
      auto batch = b.message_receiver().recv_timeout(kWaitForMissing);
      if (!batch) break;  // the rest was lost on loopback
      got += batch->size();
    }
    delivered += static_cast<std::int64_t>(got);
    lost += static_cast<std::int64_t>(messages - std::min(got, messages));
  }
  state.SetItemsProcessed(delivered);
  state.SetBytesProcessed(delivered * static_cast<std::int64_t>(size));
  state.counters["lost"] = static_cast<double>(lost);
  state.counters["messages"] = static_cast<double>(messages);
  for (auto* rt : {&a, &b}) {
    rt->shutdown_external();
    (void)rt->send_event_sender().try_send(SocketSendEvent::stop());
  }
  std::move(a).wait_for_exit();
  std::move(b).wait_for_exit();
}

// The same payload cut into datagrams of at most 1436 bytes, moved with sendmmsg/recvmmsg.
void BM_RawMmsg(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  auto sockets = loopback_pair();
  const int tx = sockets->first->fd();
  const int rx = sockets->second->fd();
  const std::size_t per_message = datagrams_per_message(size);
  const std::size_t datagram = per_message == 1 ? size + 8 : 1436;
  const std::size_t messages = burst(size);
  const std::size_t count = per_message * messages;
  std::vector<std::vector<std::uint8_t>> bufs(count, std::vector<std::uint8_t>(1436, 0x5A));
  std::vector<iovec> iov(count);
  std::vector<mmsghdr> msgs(count);
  for (std::size_t i = 0; i < count; ++i) {
    iov[i] = {bufs[i].data(), datagram};
    msgs[i] = {};
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
  }
  std::vector<iovec> riov(count);
  std::vector<mmsghdr> rmsgs(count);
  std::vector<std::vector<std::uint8_t>> rbufs(count, std::vector<std::uint8_t>(1436));
  for (std::size_t i = 0; i < count; ++i) {
    riov[i] = {rbufs[i].data(), 1436};
    rmsgs[i] = {};
    rmsgs[i].msg_hdr.msg_iov = &riov[i];
    rmsgs[i].msg_hdr.msg_iovlen = 1;
  }
  std::int64_t delivered_datagrams = 0;
  std::int64_t lost_datagrams = 0;
  for (auto _ : state) {
    // Chunks of 64 datagrams: send, then take what arrives, so at most one chunk is in flight.
    std::size_t got = 0;
    for (std::size_t base = 0; base < count; base += kChunk) {
      const std::size_t chunk = std::min(kChunk, count - base);
      const int sent = ::sendmmsg(tx, msgs.data() + base, static_cast<unsigned>(chunk), 0);
      if (sent <= 0) continue;
      std::size_t taken = 0;
      while (taken < static_cast<std::size_t>(sent)) {
        const int n = ::recvmmsg(rx, rmsgs.data() + base + taken, static_cast<unsigned>(static_cast<std::size_t>(sent) - taken),
                                 MSG_DONTWAIT, nullptr);
        if (n > 0) {
          taken += static_cast<std::size_t>(n);
          continue;
        }
        pollfd p{rx, POLLIN, 0};
        if (::poll(&p, 1, static_cast<int>(kWaitForMissing.count())) <= 0) break;
      }
      got += taken;
    }
    delivered_datagrams += static_cast<std::int64_t>(got);
    lost_datagrams += static_cast<std::int64_t>(count - got);
  }
  const std::int64_t delivered = delivered_datagrams / static_cast<std::int64_t>(per_message);
  state.SetItemsProcessed(delivered);
  state.SetBytesProcessed(delivered * static_cast<std::int64_t>(size));
  state.counters["lost"] = static_cast<double>((lost_datagrams + static_cast<std::int64_t>(per_message) - 1) /
                                               static_cast<std::int64_t>(per_message));
  state.counters["messages"] = static_cast<double>(messages);
}

BENCHMARK(BM_DatagramRuntime)->ArgNames({"size", "offload"})->Args({100, 1})->Args({65535, 1})->Args({100, 0})->Args({65535, 0})->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_RawMmsg)->ArgName("size")->Arg(100)->Arg(65535)->UseRealTime()->MinTime(1.0);

}  // namespace
