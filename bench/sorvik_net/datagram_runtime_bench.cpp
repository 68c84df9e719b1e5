// Messages per second and bytes per second through two datagram runtimes on 127.0.0.1, for
// 100-byte and 64 KB messages, beside a raw two-thread loop over the same kind of socket pair: a
// sender thread hands the kernel each burst's datagrams (as the transmitter would cut each message
// alone) with sendmmsg and UDP_SEGMENT, the caller takes them with recvmmsg and UDP_GRO. The
// ratio runtime/raw is the cost of framing, bookkeeping and the thread hand-overs.
//
// Both sides move the same messages per burst, sized to fit the granted receive buffer when all
// are in flight, and both wait at most 50 ms for what is missing; a message lost on loopback counts
// in `lost`. The messages a burst sends are made before its timing starts, as the raw loop's
// datagrams are. The runtime also runs with every offload off (`offload` 0), the plain
// one-datagram-per-call form. BM_RuntimeOverRaw times one burst of each in turn, so that both see
// the same load on a shared machine; its `ratio` is the runtime's messages/s over the raw loop's.
#include <benchmark/benchmark.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <optional>
#include <semaphore>
#include <thread>
#include <vector>

#include "interleaved_repetitions.h"
#include "sorvik_net/runtime/datagram/runtime.h"
#include "sorvik_utils/log.h"

namespace {

using namespace std::chrono_literals;
using namespace sorvik_net;
using runtime::SocketSendEvent;
using runtime::datagram::DatagramRuntime;
using sockets::connected_socket::DatagramOffload;
using sockets::connected_socket::loopback_pair;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kDatagramsInFlight = 512;  // about 740 KB on the wire, well inside 2 MiB
constexpr auto kWaitForMissing = 50ms;
constexpr std::size_t kLargestDatagram = 1436;

// Datagrams of one message as the transmitter cuts it alone (4-byte sequence number and 4-byte
// header per datagram), and the messages per burst.
std::size_t datagrams_per_message(std::size_t size) { return (size + 8 + 1427) / 1428; }
std::size_t burst_of(std::size_t size) { return std::max<std::size_t>(1, kDatagramsInFlight / datagrams_per_message(size)); }

// Two runtimes over one socket pair: a burst goes from a's send channel to b's consumer.
class RuntimeRig {
 public:
  RuntimeRig(std::size_t size, bool offload) : payload_(size, 0x5A), burst_(burst_of(size)) {
    sorvik_utils::log::set_max_level(sorvik_utils::log::Level::Error);
    auto sockets = loopback_pair(offload ? DatagramOffload{} : DatagramOffload::none());
    a_.emplace(DatagramRuntime::from_socket(std::move(sockets->first), session::Role::Server, std::nullopt,
                                            connectivity::ResolvedAdapterType::Ethernet));
    b_.emplace(DatagramRuntime::from_socket(std::move(sockets->second), session::Role::Client, std::nullopt,
                                            connectivity::ResolvedAdapterType::Ethernet));
    events_.reserve(burst_);
  }
  ~RuntimeRig() {
    for (auto* rt : {&*a_, &*b_}) {
      rt->shutdown_external();
      (void)rt->send_event_sender().try_send(SocketSendEvent::stop());
    }
    std::move(*a_).wait_for_exit();
    std::move(*b_).wait_for_exit();
  }

  std::size_t burst() const { return burst_; }
  // The producer's part, before the timing.
  void make_burst() {
    for (std::size_t i = 0; i < burst_; ++i) {
      events_.push_back(SocketSendEvent::service(protocol::ServiceMessage::make(1, protocol::Channel::Video, 1, payload_)));
    }
  }
  // Queues the burst and takes the batches it arrives in; returns the messages taken.
  std::size_t send_burst() {
    for (auto& event : events_) (void)a_->send_event_sender().send(std::move(event));
    events_.clear();
    std::size_t got = 0;
    while (got < burst_) {
      auto batch = b_->message_receiver().recv_timeout(kWaitForMissing);
      if (!batch) break;  // the rest was lost on loopback
      got += batch->size();
      ++batches;
    }
    return got;
  }

  std::int64_t batches = 0;

 private:
  const protocol::Bytes payload_;
  const std::size_t burst_;
  std::optional<DatagramRuntime> a_;
  std::optional<DatagramRuntime> b_;
  std::vector<SocketSendEvent> events_;
};

// A sender thread sends one burst's datagrams per go, runs of equal ones as one segmented message;
// the caller receives them coalesced and counts the segments.
class RawRig {
 public:
  explicit RawRig(std::size_t size)
      : per_message_(datagrams_per_message(size)),
        datagram_(per_message_ == 1 ? size + 8 : kLargestDatagram),
        count_(per_message_ * burst_of(size)) {
    auto sockets = loopback_pair();
    tx_ = std::move(sockets->first);
    rx_ = std::move(sockets->second);
    const int on = 1;
    ::setsockopt(rx_->fd(), SOL_UDP, UDP_GRO, &on, sizeof on);
    prepare_send();
    prepare_receive();
    sender_ = std::thread([this] {
      for (;;) {
        go_.acquire();
        if (done_) return;
        std::size_t sent = 0;
        while (sent < out_.size()) {
          const int n = ::sendmmsg(tx_->fd(), out_.data() + sent, static_cast<unsigned>(out_.size() - sent), 0);
          if (n <= 0) break;
          sent += static_cast<std::size_t>(n);
        }
      }
    });
  }
  ~RawRig() {
    done_ = true;
    go_.release();
    sender_.join();
  }

  // Returns the messages whose datagrams all arrived, as far as a count can tell.
  std::size_t burst() {
    go_.release();
    std::size_t got = 0;
    while (got < count_) {
      const int n = ::recvmmsg(rx_->fd(), in_.data(), static_cast<unsigned>(in_.size()), MSG_DONTWAIT, nullptr);
      if (n > 0) {
        for (int i = 0; i < n; ++i) got += segments(in_[static_cast<std::size_t>(i)]);
        reset_controls(static_cast<std::size_t>(n));
        continue;
      }
      pollfd p{rx_->fd(), POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(kWaitForMissing.count())) <= 0) break;
    }
    return std::min(got, count_) / per_message_;
  }

 private:
  static constexpr std::size_t kSegmentsPerSend = 64;
  static constexpr std::size_t kSlots = 16;
  static constexpr std::size_t kSlot = 65536;
  static constexpr std::size_t kControl = CMSG_SPACE(sizeof(int));

  void prepare_send() {
    const std::size_t run = std::min(kSegmentsPerSend, 65507 / datagram_);
    payload_.assign(count_ * datagram_, 0x5A);
    for (std::size_t first = 0; first < count_; first += run) {
      const std::size_t n = std::min(run, count_ - first);
      iov_.push_back({payload_.data() + first * datagram_, n * datagram_});
    }
    out_.resize(iov_.size());
    send_controls_.assign(iov_.size() * CMSG_SPACE(sizeof(std::uint16_t)), 0);
    for (std::size_t i = 0; i < out_.size(); ++i) {
      auto& h = out_[i].msg_hdr;
      h.msg_iov = &iov_[i];
      h.msg_iovlen = 1;
      h.msg_control = send_controls_.data() + i * CMSG_SPACE(sizeof(std::uint16_t));
      h.msg_controllen = CMSG_SPACE(sizeof(std::uint16_t));
      cmsghdr* c = CMSG_FIRSTHDR(&h);
      c->cmsg_level = SOL_UDP;
      c->cmsg_type = UDP_SEGMENT;
      c->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
      const auto segment = static_cast<std::uint16_t>(datagram_);
      std::memcpy(CMSG_DATA(c), &segment, sizeof segment);
    }
  }

  void prepare_receive() {
    slots_.assign(kSlots * kSlot, 0);
    recv_controls_.assign(kSlots * kControl, 0);
    riov_.resize(kSlots);
    in_.resize(kSlots);
    for (std::size_t i = 0; i < kSlots; ++i) {
      riov_[i] = {slots_.data() + i * kSlot, kSlot};
      in_[i].msg_hdr.msg_iov = &riov_[i];
      in_[i].msg_hdr.msg_iovlen = 1;
    }
    reset_controls(kSlots);
  }

  void reset_controls(std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) {
      in_[i].msg_hdr.msg_control = recv_controls_.data() + i * kControl;
      in_[i].msg_hdr.msg_controllen = kControl;
    }
  }

  // Datagrams in one received message: its length over the segment size the kernel reports.
  static std::size_t segments(mmsghdr& m) {
    int segment = 0;
    for (cmsghdr* c = CMSG_FIRSTHDR(&m.msg_hdr); c != nullptr; c = CMSG_NXTHDR(&m.msg_hdr, c)) {
      if (c->cmsg_level == SOL_UDP && c->cmsg_type == UDP_GRO) std::memcpy(&segment, CMSG_DATA(c), sizeof segment);
    }
    if (segment <= 0) return 1;
    return (m.msg_len + static_cast<std::size_t>(segment) - 1) / static_cast<std::size_t>(segment);
  }

  const std::size_t per_message_;
  const std::size_t datagram_;
  const std::size_t count_;  // datagrams per burst
  std::unique_ptr<sockets::connected_socket::UdpSocket> tx_;
  std::unique_ptr<sockets::connected_socket::UdpSocket> rx_;
  std::vector<std::uint8_t> payload_;
  std::vector<iovec> iov_;
  std::vector<mmsghdr> out_;
  std::vector<std::uint8_t> send_controls_;
  std::vector<std::uint8_t> slots_;
  std::vector<iovec> riov_;
  std::vector<mmsghdr> in_;
  std::vector<std::uint8_t> recv_controls_;
  std::counting_semaphore<> go_{0};
  std::atomic<bool> done_{false};
  std::thread sender_;
};

void count(benchmark::State& state, std::int64_t delivered, std::int64_t lost, std::size_t burst) {
  state.SetItemsProcessed(delivered);
  state.SetBytesProcessed(delivered * state.range(0));
  state.counters["lost"] = static_cast<double>(lost);
  state.counters["messages"] = static_cast<double>(burst);
}

void BM_DatagramRuntime(benchmark::State& state) {
  RuntimeRig rig(static_cast<std::size_t>(state.range(0)), state.range(1) != 0);
  std::int64_t delivered = 0;
  std::int64_t lost = 0;
  for (auto _ : state) {
    state.PauseTiming();
    rig.make_burst();
    state.ResumeTiming();
    const std::size_t got = rig.send_burst();
    delivered += static_cast<std::int64_t>(got);
    lost += static_cast<std::int64_t>(rig.burst() - std::min(got, rig.burst()));
  }
  count(state, delivered, lost, rig.burst());
  state.counters["msgs_per_batch"] = static_cast<double>(delivered) / static_cast<double>(std::max<std::int64_t>(rig.batches, 1));
}

void BM_RawOffloaded(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  RawRig rig(size);
  std::int64_t delivered = 0;
  std::int64_t lost = 0;
  for (auto _ : state) {
    const std::size_t got = rig.burst();
    delivered += static_cast<std::int64_t>(got);
    lost += static_cast<std::int64_t>(burst_of(size) - got);
  }
  count(state, delivered, lost, burst_of(size));
}

void BM_RuntimeOverRaw(benchmark::State& state) {
  const std::size_t size = static_cast<std::size_t>(state.range(0));
  RuntimeRig runtime(size, true);
  RawRig raw(size);
  Clock::duration in_runtime{}, in_raw{};
  std::int64_t by_runtime = 0, by_raw = 0;
  for (auto _ : state) {
    state.PauseTiming();
    runtime.make_burst();
    state.ResumeTiming();
    const auto t0 = Clock::now();
    by_runtime += static_cast<std::int64_t>(runtime.send_burst());
    const auto t1 = Clock::now();
    by_raw += static_cast<std::int64_t>(raw.burst());
    in_runtime += t1 - t0;
    in_raw += Clock::now() - t1;
  }
  const double runtime_rate = static_cast<double>(by_runtime) / std::chrono::duration<double>(in_runtime).count();
  const double raw_rate = static_cast<double>(by_raw) / std::chrono::duration<double>(in_raw).count();
  state.counters["ratio"] = runtime_rate / raw_rate;
}

BENCHMARK(BM_DatagramRuntime)->ArgNames({"size", "offload"})->Args({100, 1})->Args({65535, 1})->Args({100, 0})->Args({65535, 0})->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_RawOffloaded)->ArgName("size")->Arg(100)->Arg(65535)->UseRealTime()->MinTime(1.0);
BENCHMARK(BM_RuntimeOverRaw)->ArgName("size")->Arg(100)->Arg(65535)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  return run_interleaved(argc, argv, 3);
}
