// Messages per second and bytes per second through two stream runtimes on a loopback TCP
// connection, for 100-byte and 65,535-byte messages, beside a plain write/read loop that moves
// the same framed bytes over the same kind of socket pair, written in the same pieces the write
// thread flushes (frames gathered until more than 2,872 bytes) and read 262,144 bytes at a time.
// Both use TCP_NODELAY sockets.
// The ratio runtime/plain is the cost of the queue, the framing, the cutting and the delivery;
// the messages each burst sends are made before its timing starts, as the plain loop's bytes are.
#include <benchmark/benchmark.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <semaphore>
#include <thread>
#include <vector>

#include "sorvik_net/protocol/message_codec.h"
#include "sorvik_net/runtime/stream/runtime.h"
#include "sorvik_net/runtime/stream/write_loop.h"
#include "sorvik_utils/log.h"
#include "../../engine/sorvik_net/tests/support/stream_links.h"

namespace {

using namespace std::chrono_literals;
using namespace sorvik_net;
using runtime::SocketSendEvent;
using runtime::StreamRunTimeRole;
using runtime::stream::StreamRuntime;
using sockets::connected_stream::ConnectedSyncStream;

std::int64_t burst_of(std::size_t size) { return size <= 1000 ? 1000 : 64; }

// Both benchmarks on the same socket pair setup. Without TCP_NODELAY, pieces of 2.9 KB meet
// Nagle's algorithm and the delayed ACK (40 ms stalls) in whichever loop happens to wait on them.
std::pair<int, int> nodelay_tcp_pair() {
  auto pair = testing::tcp_pair();
  const int one = 1;
  for (int fd : {pair.first, pair.second}) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return pair;
}

void BM_StreamRuntime(benchmark::State& state) {
  sorvik_utils::log::set_max_level(sorvik_utils::log::Level::Error);
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const std::int64_t burst = burst_of(size);
  auto [x, y] = nodelay_tcp_pair();
  auto a = StreamRuntime::from_socket(ConnectedSyncStream::new_usb_tcp(x), connectivity::ResolvedAdapterType::WiFi,
                                      StreamRunTimeRole::Coordinator);
  auto b = StreamRuntime::from_socket(ConnectedSyncStream::new_usb_tcp(y), connectivity::ResolvedAdapterType::WiFi,
                                      StreamRunTimeRole::Coordinator);
  const protocol::Bytes payload(size, 0x5A);
  std::int64_t delivered = 0;
  std::vector<SocketSendEvent> events;
  events.reserve(static_cast<std::size_t>(burst));
  for (auto _ : state) {
    // The plain loop's bytes are made before it is timed; so are the messages here.
    state.PauseTiming();
    for (std::int64_t i = 0; i < burst; ++i) {
      events.push_back(SocketSendEvent::message(protocol::NetworkMessage::make(protocol::Channel::Video, 1, payload)));
    }
    state.ResumeTiming();
    for (auto& event : events) (void)a.send_queue_sender().send(std::move(event));
    events.clear();
    std::int64_t got = 0;
    while (got < burst) {
      auto list = b.delivery_receiver().recv_timeout(2s);
      if (!list) break;
      got += static_cast<std::int64_t>(list->size());
    }
    delivered += got;
  }
  state.SetItemsProcessed(delivered);
  state.SetBytesProcessed(delivered * static_cast<std::int64_t>(size));
  for (auto* rt : {&a, &b}) {
    rt->shutdown();
    (void)rt->send_queue_sender().try_send(SocketSendEvent::stop());
  }
  std::move(a).wait_for_exit();
  std::move(b).wait_for_exit();
}

// The pieces the write thread would send for one burst.
std::vector<protocol::Bytes> flushed_pieces(std::size_t size, std::int64_t burst) {
  const auto message = protocol::NetworkMessage::make(protocol::Channel::Video, 1, protocol::Bytes(size, 0x5A));
  std::vector<protocol::Bytes> pieces(1);
  for (std::int64_t i = 0; i < burst; ++i) {
    protocol::write_into(message, pieces.back());
    if (pieces.back().size() > runtime::stream::STREAM_WRITE_FLUSH_THRESHOLD) pieces.emplace_back();
  }
  if (pieces.back().empty()) pieces.pop_back();
  return pieces;
}

void BM_PlainStream(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  const std::int64_t burst = burst_of(size);
  auto [tx, rx] = nodelay_tcp_pair();
  const auto pieces = flushed_pieces(size, burst);
  std::size_t total = 0;
  for (const auto& p : pieces) total += p.size();
  std::counting_semaphore<> go(0);
  std::atomic<bool> done{false};
  std::thread writer([&] {
    for (;;) {
      go.acquire();
      if (done) return;
      for (const auto& p : pieces) {
        std::size_t sent = 0;
        while (sent < p.size()) {
          const ssize_t n = ::send(tx, p.data() + sent, p.size() - sent, MSG_NOSIGNAL);
          if (n <= 0) return;
          sent += static_cast<std::size_t>(n);
        }
      }
    }
  });
  std::vector<std::uint8_t> buffer(262144);
  std::int64_t delivered = 0;
  for (auto _ : state) {
    go.release();
    std::size_t got = 0;
    while (got < total) {
      const ssize_t n = ::recv(rx, buffer.data(), buffer.size(), 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    delivered += burst;
  }
  done = true;
  go.release();
  writer.join();
  ::close(tx);
  ::close(rx);
  state.SetItemsProcessed(delivered);
  state.SetBytesProcessed(delivered * static_cast<std::int64_t>(size));
}

BENCHMARK(BM_StreamRuntime)->Arg(100)->Arg(65535)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_PlainStream)->Arg(100)->Arg(65535)->UseRealTime()->MinTime(1.0);

}  // namespace
