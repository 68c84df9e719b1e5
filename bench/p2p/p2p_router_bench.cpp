// Bytes/s of a peer-to-peer link between two network namespaces (a veth pair named awdl0; root
// only, otherwise every case skips): 64 KiB chunks from the engine's coordinator outbound channel
// through a router processor, the runtime controller and a coordinator peer connection (one type-11
// message each) beside the same chunks written with send() on a plain TCP socket between the same
// ends; 1400-byte chunks from the session-data channel through the processor to a UDP socket beside
// plain UDP datagrams. A receiver in the second namespace counts what arrives; a case's time ends
// when it has everything (UDP: everything, or nothing more for 100 ms). Same run, interleaved.
#include <benchmark/benchmark.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <thread>

#include "framework/Networking/P2P/Router/es_router_processor.h"
#include "framework/Networking/P2P/es_handshake.h"
#include "interleaved_repetitions.h"
#include "platform/network/socket_connection.h"
#include "sorvik_ffi/shared/external_socket_handles.h"
#include "tests/p2p/netns_link.h"

namespace {

namespace p2p = framework::networking::p2p;
using p2p_tests::NetnsLink;
using namespace std::chrono_literals;

// One pass sends 64 x 65,536 = 4,194,304 bytes on a stream, or 2,000 x 1,400 = 2,800,000 bytes in
// datagrams. With 28 bytes of IPv4 and UDP headers a datagram is 1,428 bytes, below Ethernet's
// usual 1,500.
constexpr std::size_t kStreamChunk = 65536;
constexpr std::size_t kDatagram = 1400;
constexpr int kStreamChunks = 64;
constexpr int kDatagrams = 2000;

// A socket belongs to the network namespace its thread is in at creation and stays there whichever
// thread uses it later, so callers run this inside in_a or in_b. Binding to the device keeps the
// traffic on the link; the 5 is the length of its name. The port stays 0, so the kernel picks one.
int bound_socket(int kind, const char* address) {
  const int fd = ::socket(AF_INET, kind | SOCK_CLOEXEC, 0);
  ::setsockopt(fd, SOL_SOCKET, SO_BINDTODEVICE, NetnsLink::kLinkName, 5);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  ::inet_pton(AF_INET, address, &at.sin_addr);
  ::bind(fd, reinterpret_cast<sockaddr*>(&at), sizeof at);
  return fd;
}

// Reads back the port the kernel chose at bind, in host byte order; connect_to converts it again.
std::uint16_t port_of(int fd) {
  sockaddr_in at{};
  socklen_t length = sizeof at;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&at), &length);
  return ntohs(at.sin_port);
}

// For a datagram socket this only fixes the peer, which lets later send() calls go without an
// address. For a stream the handshake completes against the listener's backlog, even before the
// other side accepts.
void connect_to(int fd, const char* address, std::uint16_t port) {
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_port = htons(port);
  ::inet_pton(AF_INET, address, &to.sin_addr);
  ::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to);
}

// The second namespace's end: a TCP listener (every accepted stream counted) and a UDP socket.
class Receiver {
 public:
  // The sockets are made in the second namespace before the thread starts, so the thread and the
  // port getters see the final descriptors.
  explicit Receiver(const NetnsLink& link) {
    link.in_b([&] {
      tcp_ = bound_socket(SOCK_STREAM, NetnsLink::kB);
      ::listen(tcp_, 8);
      udp_ = bound_socket(SOCK_DGRAM, NetnsLink::kB);
    });
    // Asks for 8 MiB, more than the 2,800,000 payload bytes of one datagram pass. The kernel caps
    // the request at its configured maximum, so datagrams may still be dropped.
    const int size = 8 << 20;
    ::setsockopt(udp_, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    thread_ = std::thread([this] { run(); });
  }
  ~Receiver() {
    // The thread must have ended before the descriptors are closed, because it polls them. It
    // notices the flag after at most one 20 ms poll timeout.
    stop_ = true;
    thread_.join();
    for (int fd : streams_) ::close(fd);
    ::close(tcp_);
    ::close(udp_);
  }
  std::uint16_t tcpPort() const { return port_of(tcp_); }
  std::uint16_t udpPort() const { return port_of(udp_); }
  std::uint64_t bytes() const { return bytes_.load(); }
  // Waits until `total` bytes came, or (`lossy`) nothing came for 100 ms.
  std::uint64_t waitFor(std::uint64_t total, bool lossy) const {
    auto last = bytes();
    auto quiet = std::chrono::steady_clock::now();
    // Bounds the lossless wait too: if bytes stop coming, the caller gets the partial count after
    // 10 seconds and does not hang.
    const auto limit = quiet + 10s;
    while (bytes() < total && std::chrono::steady_clock::now() < limit) {
      std::this_thread::sleep_for(50us);
      // Every arrival restarts the quiet period, so a slow but steady flow is not cut off after
      // 100 ms.
      if (bytes() != last) {
        last = bytes();
        quiet = std::chrono::steady_clock::now();
      } else if (lossy && std::chrono::steady_clock::now() - quiet > 100ms) {
        break;
      }
    }
    return bytes();
  }

 private:
  void run() {
    std::vector<std::uint8_t> buffer(1 << 20);
    while (!stop_) {
      // Rebuilt each round because streams_ grows. Slot 0 is the listener, slot 1 the datagram
      // socket, and the accepted streams follow.
      std::vector<pollfd> fds{{tcp_, POLLIN, 0}, {udp_, POLLIN, 0}};
      for (int fd : streams_) fds.push_back({fd, POLLIN, 0});
      if (::poll(fds.data(), fds.size(), 20) <= 0) continue;
      if (fds[0].revents & POLLIN) streams_.push_back(::accept(tcp_, nullptr, nullptr));
      // Starts at 1 to pass over the listener, which is accepted from and not read. A stream
      // accepted in this round has no slot yet and is read from the next round on.
      for (std::size_t i = 1; i < fds.size(); ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        // Takes at most 1 MiB from a stream, or one datagram, per round, so no socket holds up the
        // others. MSG_DONTWAIT keeps the thread from blocking if the data is gone after all.
        const auto got = ::recv(fds[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
        // Errors return -1, which would wrap to a huge count if it were added unsigned.
        if (got > 0) bytes_ += static_cast<std::uint64_t>(got);
      }
    }
  }

  int tcp_ = -1;
  int udp_ = -1;
  // Touched by the receiver thread alone until the destructor has joined it, so it needs no lock.
  // The byte count and the stop flag cross threads and are atomic.
  std::vector<int> streams_;
  std::atomic<std::uint64_t> bytes_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Hands the controller's sends to a coordinator peer connection or a plain datagram socket.
class BenchConnector final : public p2p::ESConnectorProtocol {
 public:
  // A non-null peer selects the stream path; a null one sends on the datagram socket, which must
  // already be connected. The descriptor is borrowed: World closes it.
  BenchConnector(std::shared_ptr<p2p::ESPeerConnection> peer, int udp) : peer_(std::move(peer)), udp_(udp) {}
  RecvCompletion recvCompletion() const override { return nullptr; }
  void setRecvCompletion(RecvCompletion) override {}
  void send(std::span<const std::uint8_t> bytes) override {
    if (peer_) {
      peer_->send(bytes);
    } else {
      (void)::send(udp_, bytes.data(), bytes.size(), 0);
    }
  }
  // Both resolution queries answer true from the start, since the peer and the socket are set up
  // before a connector is made.
  bool hasResolvedConnection() override { return true; }
  void stop() override {}
  void cancelConnections() override {}
  void beginReceiving() override {}
  bool hasResolvedOrResolvingConnection() override { return true; }

 private:
  std::shared_ptr<p2p::ESPeerConnection> peer_;
  int udp_;
};

// The link, the receiver and the router path, made once.
struct World {
  std::string why;
  // Creation gets `why` to fill, so `why` must stay declared before this member: members are
  // initialised in declaration order.
  std::optional<NetnsLink> link = NetnsLink::create(why);
  std::unique_ptr<Receiver> receiver;
  int plainTcp = -1;
  int plainUdp = -1;
  int routedUdp = -1;
  std::shared_ptr<p2p::ESPeerConnection> coordinator;
  std::shared_ptr<p2p::ESRuntimeController> controller;
  std::shared_ptr<p2p::ESRouterProcessor> processor;
  sorvik_net::external_socket::ExternalSocketChannels channels;
  std::vector<std::function<void()>> resolutions;
  std::atomic<bool> stopping{false};
  std::thread pulses;

  World() {
    // Without a link the descriptors stay -1 and the pointers null. The destructor copes with that
    // state, and ready() makes the cases skip.
    if (!link) return;
    receiver = std::make_unique<Receiver>(*link);
    // The receiver must exist by now, as its ports are the targets. The sockets are created inside
    // in_a so that they belong to the first namespace.
    link->in_a([&] {
      plainTcp = bound_socket(SOCK_STREAM, NetnsLink::kA);
      connect_to(plainTcp, NetnsLink::kB, receiver->tcpPort());
      plainUdp = bound_socket(SOCK_DGRAM, NetnsLink::kA);
      connect_to(plainUdp, NetnsLink::kB, receiver->udpPort());
      routedUdp = bound_socket(SOCK_DGRAM, NetnsLink::kA);
      connect_to(routedUdp, NetnsLink::kB, receiver->udpPort());
    });
    const auto txt = p2p::initWithHandshakeAppInfo({"TessaronDrennor", 1021, "2.1"});
    const p2p::ESConfig config(p2p::ESProtocol::tcp, p2p::ESConfig::SocketRole::Coordinator, p2p::ESInterface::awdl0, txt);
    std::shared_ptr<platform::network::Connection> connection;
    link->in_a([&] {
      // The callback in the last argument reports any interface name as wifi, so the veth link is
      // classified that way.
      connection = *platform::network::makeSocketConnection({NetnsLink::kB, receiver->tcpPort(), NetnsLink::kLinkName},
                                                            config.connectionParameters,
                                                            {[](std::string_view) { return platform::network::InterfaceType::wifi; }});
    });
    coordinator = p2p::ESPeerConnection::make(connection, config, {}, std::string(NetnsLink::kB));
    coordinator->start();
    // Polls for readiness for at most 200 x 10 ms = 2 seconds, then goes on in either case.
    for (int i = 0; i < 200 && connection->state().kind != platform::network::ConnectionState::Kind::ready; ++i) {
      std::this_thread::sleep_for(10ms);
    }
    p2p::ESRuntimeEnvironment environment;
    environment.host = nullptr;
    environment.makeConnector = [this](const p2p::ESConfig& made, p2p::ESResolvedHandler resolved) {
      const bool stream = made.socketRole == p2p::ESConfig::SocketRole::Coordinator;
      // The resolution is stored and not called here, because the connector it concerns has not
      // been returned to the controller yet.
      resolutions.push_back([resolved, peer = coordinator] { resolved(peer); });
      return std::make_shared<BenchConnector>(stream ? coordinator : nullptr, routedUdp);
    };
    controller = p2p::ESRuntimeController::make(txt, p2p::ESInterface::awdl0, nullptr, std::move(environment));
    resolutions.at(0)();  // the coordinator resolves, then the session-data socket made by it
    // This entry exists only if the first resolution made the controller ask for a second
    // connector; otherwise at() throws std::out_of_range.
    resolutions.at(1)();
    const auto ends = channels.ffi_channels();
    p2p::ESRouterChannels routed;
    routed.ffiChannels.coordinator_rx_outbound.ffiChannel = new sorvik_session_external_outbound_receiver_t{ends.coordinator_rx_outbound};
    routed.ffiChannels.session_rx_outbound.ffiChannel = new sorvik_session_external_outbound_receiver_t{ends.session_rx_outbound};
    routed.ffiChannels.coordinator_tx_inbound.ffiChannel = new sorvik_session_external_inbound_processor_t{ends.coordinator_tx_inbound};
    routed.ffiChannels.session_tx_inbound.ffiChannel = new sorvik_session_external_inbound_processor_t{ends.session_tx_inbound};
    processor = p2p::ESRouterProcessor::make(routed, true, {});
    processor->update(controller);
    // A failed start is recorded in `why`, so ready() skips the cases even though the link exists.
    if (!processor->start()) why = "the processor did not start";
    // As the engine's pulses do, a small datagram now and then keeps the session-data loop waiting.
    pulses = std::thread([this, sender = channels.session_data_channels().first] {
      while (!stopping) {
        (void)sender.send(sorvik_net::external_socket::Chunk{0});
        std::this_thread::sleep_for(200ms);
      }
    });
  }
  ~World() {
    // The pulse thread may be asleep, so the join can take up to 200 ms. The processor and the
    // controller are released before the descriptors are closed, since a connector sends on
    // routedUdp.
    stopping = true;
    if (pulses.joinable()) pulses.join();
    processor.reset();
    controller.reset();
    for (int fd : {plainTcp, plainUdp, routedUdp}) {
      if (fd >= 0) ::close(fd);
    }
  }
  bool ready(benchmark::State& state) {
    if (!link || !why.empty()) {
      state.SkipWithError(why.empty() ? "no link" : why.c_str());
      return false;
    }
    return true;
  }
};

World& world() {
  // Built by the first case that asks and kept until the program exits, so all cases and
  // repetitions share one link and its setup is paid once.
  static World made;
  return made;
}

// Sends `count` chunks through `put`, then waits for the receiver, so a pass ends on arrival and
// not when the last send returns. `chunk` is the number of bytes expected at the receiver per put,
// which may exceed what `put` hands over.
void run(benchmark::State& state, std::size_t chunk, int count, bool lossy, const std::function<void(std::vector<std::uint8_t>&)>& put) {
  auto& w = world();
  if (!w.ready(state)) return;
  std::vector<std::uint8_t> bytes(chunk, 0x5a);
  std::uint64_t delivered = 0;
  for (auto _ : state) {
    const auto start = w.receiver->bytes();
    for (int i = 0; i < count; ++i) put(bytes);
    const auto wanted = start + chunk * static_cast<std::uint64_t>(count);
    // Adds what arrived and not what was sent, so lost datagrams lower the reported rate.
    delivered += w.receiver->waitFor(wanted, lossy) - start;
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(delivered));
}

void BM_TcpPlain(benchmark::State& state) {
  auto& w = world();
  run(state, kStreamChunk, kStreamChunks, false, [&](std::vector<std::uint8_t>& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
      // A stream send may take only part of the chunk, hence the loop. MSG_NOSIGNAL turns a closed
      // peer into an error return where SIGPIPE would end the program.
      const auto sent = ::send(w.plainTcp, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
      if (sent <= 0) return;
      done += static_cast<std::size_t>(sent);
    }
  });
}

// Each put hands 65,536 bytes to the channel, while the buffer is 65,544 long: the last 8 bytes
// stand for the header added on the wire. A pass therefore waits for 64 x 65,544 = 4,194,816
// bytes, and the byte rate is computed from that count.
void BM_TcpThroughRouter(benchmark::State& state) {
  auto& w = world();
  // Runs before run() has checked the link, which works because the channels are a plain member,
  // built even when there is no link.
  const auto sender = w.channels.coordinator_channels().first;
  // The receiver also counts each message's 8-byte header; the payload is what is reported.
  run(state, kStreamChunk + 8, kStreamChunks, false, [&](std::vector<std::uint8_t>& bytes) {
    (void)sender.send(sorvik_net::external_socket::Chunk(bytes.begin(), bytes.end() - 8));
  });
}

void BM_UdpPlain(benchmark::State& state) {
  auto& w = world();
  run(state, kDatagram, kDatagrams, true, [&](std::vector<std::uint8_t>& bytes) {
    (void)::send(w.plainUdp, bytes.data(), bytes.size(), 0);
  });
}

// Nothing is added to the expected size here, unlike in the stream case: each 1,400-byte chunk is
// counted as 1,400 bytes at the receiver.
void BM_UdpThroughRouter(benchmark::State& state) {
  auto& w = world();
  const auto sender = w.channels.session_data_channels().first;
  run(state, kDatagram, kDatagrams, true, [&](std::vector<std::uint8_t>& bytes) {
    (void)sender.send(sorvik_net::external_socket::Chunk(bytes.begin(), bytes.end()));
  });
}

// Real time is used because much of the work happens on other threads, which the CPU time of the
// benchmark thread would leave out.
BENCHMARK(BM_TcpPlain)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TcpThroughRouter)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UdpPlain)->UseRealTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UdpThroughRouter)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  return run_interleaved(argc, argv, 5);
}
