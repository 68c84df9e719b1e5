// Messages per second and bytes per second through two datagram runtimes on 127.0.0.1, for
// 100-byte and 64 KB messages, and a raw sendmmsg/recvmmsg loop moving the same datagrams (as the
// transmitter would cut them) over a loopback socket pair. The ratio runtime/raw is the cost of
// framing, bookkeeping and the thread hand-overs. Messages lost on loopback (full receive buffer)
// are not counted: each iteration counts what arrived.
#include <benchmark/benchmark.h>
#include <poll.h>
#include <sys/socket.h>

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
using sockets::connected_socket::loopback_pair;

constexpr int kBurst = 64;  // messages in flight per iteration

void BM_DatagramRuntime(benchmark::State& state) {
  sorvik_utils::log::set_max_level(sorvik_utils::log::Level::Error);
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  auto sockets = loopback_pair();
  auto a = DatagramRuntime::from_socket(std::move(sockets->first), session::Role::Server, std::nullopt,
                                        connectivity::ResolvedAdapterType::Ethernet);
  auto b = DatagramRuntime::from_socket(std::move(sockets->second), session::Role::Client, std::nullopt,
                                        connectivity::ResolvedAdapterType::Ethernet);
  const protocol::Bytes payload(size, 0x5A);
  std::int64_t delivered = 0;
  for (auto _ : state) {
    for (int i = 0; i < kBurst; ++i) {
      (void)a.send_event_sender().send(
          SocketSendEvent::service(protocol::ServiceMessage::make(1, protocol::Channel::Video, 1, payload)));
    }
    int got = 0;
    while (got < kBurst) {
      auto batch = b.message_receiver().recv_timeout(50ms);
      if (!batch) break;  // the rest was lost on loopback
      got += static_cast<int>(batch->size());
    }
    delivered += got;
  }
  state.SetItemsProcessed(delivered);
  state.SetBytesProcessed(delivered * static_cast<std::int64_t>(size));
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
  const std::size_t per_message = (size + 8 + 1427) / 1428;  // datagrams per message (header overhead)
  const std::size_t datagram = per_message == 1 ? size + 8 : 1436;
  const std::size_t count = per_message * kBurst;
  std::vector<std::vector<std::uint8_t>> bufs(count, std::vector<std::uint8_t>(1436, 0x5A));
  std::vector<iovec> iov(count);
  std::vector<mmsghdr> msgs(count);
  for (std::size_t i = 0; i < count; ++i) {
    iov[i] = {bufs[i].data(), datagram};
    msgs[i] = {};
    msgs[i].msg_hdr.msg_iov = &iov[i];
    msgs[i].msg_hdr.msg_iovlen = 1;
  }
  std::int64_t delivered_datagrams = 0;
  for (auto _ : state) {
    // Chunks of 64 datagrams: send, then take what arrives (loopback drops what overflows).
    for (std::size_t base = 0; base < count; base += 64) {
      const std::size_t chunk = std::min<std::size_t>(64, count - base);
      const int sent = ::sendmmsg(tx, msgs.data() + base, static_cast<unsigned>(chunk), 0);
      if (sent <= 0) continue;
      std::size_t got = 0;
      while (got < static_cast<std::size_t>(sent)) {
        for (std::size_t i = 0; i < chunk; ++i) iov[base + i].iov_len = 1436;
        const int n = ::recvmmsg(rx, msgs.data() + base, static_cast<unsigned>(chunk), MSG_DONTWAIT, nullptr);
        if (n > 0) {
          got += static_cast<std::size_t>(n);
          continue;
        }
        pollfd p{rx, POLLIN, 0};
        if (::poll(&p, 1, 20) <= 0) break;
      }
      for (std::size_t i = 0; i < chunk; ++i) iov[base + i].iov_len = datagram;
      delivered_datagrams += static_cast<std::int64_t>(got);
    }
  }
  const std::int64_t messages = delivered_datagrams / static_cast<std::int64_t>(per_message);
  state.SetItemsProcessed(messages);
  state.SetBytesProcessed(messages * static_cast<std::int64_t>(size));
}

BENCHMARK(BM_DatagramRuntime)->Arg(100)->Arg(65535)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_RawMmsg)->Arg(100)->Arg(65535)->UseRealTime()->MinTime(1.0);

}  // namespace
