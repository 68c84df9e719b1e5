// Messages per second and bytes per second through two stream runtimes on a loopback TCP
// connection, for 100-byte and 65,535-byte messages, beside a plain write/read loop that moves
// the same framed bytes over the same kind of socket pair, written in the same pieces the write
// thread flushes (frames gathered until more than 2,872 bytes) and read 262,144 bytes at a time.
// Both use TCP_NODELAY sockets.
// The ratio runtime/plain is the cost of the queue, the framing, the cutting and the delivery;
// the messages each burst sends are made before its timing starts, as the plain loop's bytes are.
// BM_RuntimeOverPlain times one burst of each in turn, so that both see the same load on a shared
// machine; its `ratio` counter is the runtime's messages/s over the plain loop's.
#include <benchmark/benchmark.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <optional>
#include <semaphore>
#include <thread>
#include <tuple>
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
using Clock = std::chrono::steady_clock;

std::int64_t burst_of(std::size_t size) { return size <= 1000 ? 1000 : 64; }

// Both loops on the same socket pair setup. Without TCP_NODELAY, pieces of 2.9 KB meet
// Nagle's algorithm and the delayed ACK (40 ms stalls) in whichever loop happens to wait on them.
std::pair<int, int> nodelay_tcp_pair() {
  auto pair = testing::tcp_pair();
  const int one = 1;
  for (int fd : {pair.first, pair.second}) ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return pair;
}

// Two runtimes over one connection: a burst goes from a's send queue to b's consumer.
class RuntimeRig {
 public:
  explicit RuntimeRig(std::size_t size) : payload_(size, 0x5A), burst_(burst_of(size)) {
    sorvik_utils::log::set_max_level(sorvik_utils::log::Level::Error);
    auto [x, y] = nodelay_tcp_pair();
    a_.emplace(StreamRuntime::from_socket(ConnectedSyncStream::new_usb_tcp(x), connectivity::ResolvedAdapterType::WiFi,
                                          StreamRunTimeRole::Coordinator));
    b_.emplace(StreamRuntime::from_socket(ConnectedSyncStream::new_usb_tcp(y), connectivity::ResolvedAdapterType::WiFi,
                                          StreamRunTimeRole::Coordinator));
    events_.reserve(static_cast<std::size_t>(burst_));
  }
  ~RuntimeRig() {
    for (auto* rt : {&*a_, &*b_}) {
      rt->shutdown();
      (void)rt->send_queue_sender().try_send(SocketSendEvent::stop());
    }
    std::move(*a_).wait_for_exit();
    std::move(*b_).wait_for_exit();
  }

  // The producer's part, before the timing.
  void make_burst() {
    for (std::int64_t i = 0; i < burst_; ++i) {
      events_.push_back(SocketSendEvent::message(protocol::NetworkMessage::make(protocol::Channel::Video, 1, payload_)));
    }
  }
  // Queues the burst and takes the lists it arrives in; returns the messages taken.
  std::int64_t send_burst() {
    for (auto& event : events_) (void)a_->send_queue_sender().send(std::move(event));
    events_.clear();
    std::int64_t got = 0;
    while (got < burst_) {
      auto list = b_->delivery_receiver().recv_timeout(2s);
      if (!list) break;
      got += static_cast<std::int64_t>(list->size());
      ++lists;
    }
    return got;
  }

  std::int64_t lists = 0;

 private:
  const protocol::Bytes payload_;
  const std::int64_t burst_;
  std::optional<StreamRuntime> a_;
  std::optional<StreamRuntime> b_;
  std::vector<SocketSendEvent> events_;
};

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

// A writer thread sends one burst's pieces per go; the caller reads them.
class PlainRig {
 public:
  explicit PlainRig(std::size_t size) : pieces_(flushed_pieces(size, burst_of(size))), buffer_(262144) {
    std::tie(tx_, rx_) = nodelay_tcp_pair();
    for (const auto& p : pieces_) total_ += p.size();
    writer_ = std::thread([this] {
      for (;;) {
        go_.acquire();
        if (done_) return;
        for (const auto& p : pieces_) {
          std::size_t sent = 0;
          while (sent < p.size()) {
            const ssize_t n = ::send(tx_, p.data() + sent, p.size() - sent, MSG_NOSIGNAL);
            if (n <= 0) return;
            sent += static_cast<std::size_t>(n);
          }
        }
      }
    });
  }
  ~PlainRig() {
    done_ = true;
    go_.release();
    writer_.join();
    ::close(tx_);
    ::close(rx_);
  }

  void burst() {
    go_.release();
    std::size_t got = 0;
    while (got < total_) {
      const ssize_t n = ::recv(rx_, buffer_.data(), buffer_.size(), 0);
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
  }

 private:
  const std::vector<protocol::Bytes> pieces_;
  std::vector<std::uint8_t> buffer_;
  std::size_t total_ = 0;
  int tx_ = -1;
  int rx_ = -1;
  std::counting_semaphore<> go_{0};
  std::atomic<bool> done_{false};
  std::thread writer_;
};

void count(benchmark::State& state, std::int64_t messages) {
  state.SetItemsProcessed(messages);
  state.SetBytesProcessed(messages * state.range(0));
}

void BM_StreamRuntime(benchmark::State& state) {
  RuntimeRig rig(static_cast<std::size_t>(state.range(0)));
  std::int64_t delivered = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rig.make_burst();
    state.ResumeTiming();
    delivered += rig.send_burst();
  }
  count(state, delivered);
  state.counters["msgs_per_list"] = static_cast<double>(delivered) / static_cast<double>(std::max<std::int64_t>(rig.lists, 1));
}

void BM_PlainStream(benchmark::State& state) {
  PlainRig rig(static_cast<std::size_t>(state.range(0)));
  for (auto _ : state) rig.burst();
  count(state, static_cast<std::int64_t>(state.iterations()) * burst_of(static_cast<std::size_t>(state.range(0))));
}

void BM_RuntimeOverPlain(benchmark::State& state) {
  RuntimeRig runtime(static_cast<std::size_t>(state.range(0)));
  PlainRig plain(static_cast<std::size_t>(state.range(0)));
  Clock::duration in_runtime{}, in_plain{};
  for (auto _ : state) {
    state.PauseTiming();
    runtime.make_burst();
    state.ResumeTiming();
    const auto t0 = Clock::now();
    runtime.send_burst();
    const auto t1 = Clock::now();
    plain.burst();
    in_runtime += t1 - t0;
    in_plain += Clock::now() - t1;
  }
  state.counters["ratio"] = std::chrono::duration<double>(in_plain) / std::chrono::duration<double>(in_runtime);
}

// One 40-byte message there and back: through two runtimes (a's queue to b's consumer, which
// queues it back to a's), and over two plain TCP_NODELAY sockets (send, recv, send, recv of the
// same framed bytes). Timed one round trip of each in turn; `ratio` is plain time over runtime
// time, `runtime_us` and `plain_us` the mean round trips.
class RoundTripRig {
 public:
  static constexpr std::size_t kPayload = 40;

  RoundTripRig() {
    sorvik_utils::log::set_max_level(sorvik_utils::log::Level::Error);
    auto [x, y] = testing::tcp_pair();
    a_.emplace(StreamRuntime::from_socket(ConnectedSyncStream::new_usb_tcp(x), connectivity::ResolvedAdapterType::WiFi,
                                          StreamRunTimeRole::Coordinator));
    b_.emplace(StreamRuntime::from_socket(ConnectedSyncStream::new_usb_tcp(y), connectivity::ResolvedAdapterType::WiFi,
                                          StreamRunTimeRole::Coordinator));
    std::tie(px_, py_) = nodelay_tcp_pair();
    protocol::write_into(message(), framed_);
    buffer_.resize(framed_.size());
  }
  ~RoundTripRig() {
    for (auto* rt : {&*a_, &*b_}) {
      rt->shutdown();
      (void)rt->send_queue_sender().try_send(SocketSendEvent::stop());
    }
    std::move(*a_).wait_for_exit();
    std::move(*b_).wait_for_exit();
    ::close(px_);
    ::close(py_);
  }

  static protocol::NetworkMessage message() {
    return protocol::NetworkMessage::make(protocol::Channel::Video, 1, protocol::Bytes(kPayload, 0x5A));
  }

  bool through_runtimes() {
    (void)a_->send_queue_sender().send(SocketSendEvent::message(message()));
    auto there = b_->delivery_receiver().recv_timeout(2s);
    if (!there) return false;
    (void)b_->send_queue_sender().send(SocketSendEvent::message(message()));
    return a_->delivery_receiver().recv_timeout(2s).has_value();
  }

  bool through_plain_sockets() { return hop(px_, py_) && hop(py_, px_); }

 private:
  bool hop(int from, int to) {
    if (::send(from, framed_.data(), framed_.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(framed_.size())) return false;
    std::size_t got = 0;
    while (got < framed_.size()) {
      const ssize_t n = ::recv(to, buffer_.data() + got, buffer_.size() - got, 0);
      if (n <= 0) return false;
      got += static_cast<std::size_t>(n);
    }
    return true;
  }

  std::optional<StreamRuntime> a_;
  std::optional<StreamRuntime> b_;
  int px_ = -1;
  int py_ = -1;
  protocol::Bytes framed_;
  std::vector<std::uint8_t> buffer_;
};

void BM_RoundTrip40(benchmark::State& state) {
  RoundTripRig rig;
  Clock::duration in_runtime{}, in_plain{};
  for (auto _ : state) {
    const auto t0 = Clock::now();
    bool ok = rig.through_runtimes();
    const auto t1 = Clock::now();
    ok = rig.through_plain_sockets() && ok;
    in_runtime += t1 - t0;
    in_plain += Clock::now() - t1;
    if (!ok) {
      state.SkipWithError("round trip failed");
      break;
    }
  }
  const auto n = static_cast<double>(std::max<benchmark::IterationCount>(state.iterations(), 1));
  state.counters["runtime_us"] = std::chrono::duration<double, std::micro>(in_runtime).count() / n;
  state.counters["plain_us"] = std::chrono::duration<double, std::micro>(in_plain).count() / n;
  state.counters["ratio"] = std::chrono::duration<double>(in_plain) / std::chrono::duration<double>(in_runtime);
}

BENCHMARK(BM_RoundTrip40)->UseRealTime()->MinTime(1.0);

BENCHMARK(BM_StreamRuntime)->Arg(100)->Arg(65535)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_PlainStream)->Arg(100)->Arg(65535)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_RuntimeOverPlain)->Arg(100)->Arg(65535)->UseRealTime()->MinTime(2.0);

}  // namespace
