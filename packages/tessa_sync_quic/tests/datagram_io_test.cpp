// The endpoint's batched socket I/O on loopback: whatever runs of packets are queued, each leaves
// as its own datagram, whole and in order, to its own peer; coalesced receives are split back into
// exactly those packets, with their addresses; and no wake of the endpoint is lost.
#include "tessa_sync_quic/internal/datagram_io.h"

#include "tessa_sync_quic/internal/connection_core.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace tessa_sync_quic::internal {
namespace {

// A UDP socket on loopback that owns its descriptor; copying is deleted because two owners would
// close it twice.
struct Socket {
  int fd = -1;
  Socket() {
    fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Asks the kernel to report each datagram's destination address, which the receive test checks
    // as the local address.
    const int on = 1;
    ::setsockopt(fd, IPPROTO_IP, IP_PKTINFO, &on, sizeof on);
    // 16 MiB. A case queues up to 600 packets before anyone reads, and UDP drops what does not fit
    // in the buffer.
    const int buffer = 16 << 20;
    // The forced option can exceed the system limit but needs privilege; without it the plain
    // option gets as much as the limit allows.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &buffer, sizeof buffer) != 0) {
      ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &buffer, sizeof buffer);
    }
    // The port stays 0, so the kernel picks a free one and `address` asks for it afterwards.
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  ~Socket() { ::close(fd); }
  Socket(const Socket&) = delete;
  Socket& operator=(const Socket&) = delete;

  sockaddr_in address() const {
    sockaddr_in a{};
    socklen_t len = sizeof a;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
    return a;
  }
  bool readable() const {
    pollfd p{fd, POLLIN, 0};
    return ::poll(&p, 1, 1000) > 0;
  }
  // What a plain receive gets, one datagram per call.
  std::vector<std::vector<std::uint8_t>> drain() const {
    std::vector<std::vector<std::uint8_t>> got;
    std::vector<std::uint8_t> buffer(65536);
    for (;;) {
      const auto n = ::recv(fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
      // Only a negative result ends the loop: 0 is an empty datagram, which must be kept and
      // counted.
      if (n < 0) break;
      got.emplace_back(buffer.begin(), buffer.begin() + n);
    }
    return got;
  }
};

PacketPath path_between(const sockaddr_in& local, const sockaddr_in& remote) {
  PacketPath path;
  std::memcpy(&path.local, &local, sizeof local);
  path.local_len = sizeof local;
  std::memcpy(&path.remote, &remote, sizeof remote);
  path.remote_len = sizeof remote;
  return path;
}

// Every packet's bytes differ from every other's, so that order and wholeness show.
std::vector<std::uint8_t> packet(std::size_t index, std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  // `i * 7` repeats every 256 bytes in a byte; adding `i >> 8` makes each 256-byte block differ
  // from the one before, so shifted pieces show.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(index * 31 + i * 7 + (i >> 8));
  if (size >= 2) {
    // The index goes in low byte first: packet 258 starts with 2, 1. One byte would not tell
    // packet 0 from packet 256.
    bytes[0] = static_cast<std::uint8_t>(index);
    bytes[1] = static_cast<std::uint8_t>(index >> 8);
  }
  return bytes;
}

// `peer` picks the receiver in the outgoing test and the sender in the incoming one.
struct Planned {
  std::size_t size;
  int peer;  // 0 or 1
};

struct Case {
  std::string name;
  std::vector<Planned> packets;
};

std::vector<Case> cases() {
  std::vector<Case> all;
  Case equal{"equal sizes past one segmented send's limits", {}};
  // 150 packets of 1452 bytes make 217,800 bytes, far more than the 65,535 a single UDP send can
  // carry, so the run has to be divided.
  for (int i = 0; i < 150; ++i) equal.packets.push_back({1452, 0});
  all.push_back(equal);
  // In a segmented send all pieces but the last have one size. A shorter packet can therefore end
  // a run, but a longer one has to start another.
  all.push_back({"a longer packet after shorter ones", {{1200, 0}, {1200, 0}, {1452, 0}, {1200, 0}, {800, 0}, {1452, 0}, {1452, 0}, {1, 0}}});
  Case interleaved{"two peers in turn", {}};
  for (int i = 0; i < 40; ++i) interleaved.packets.push_back({1452, i % 2});
  all.push_back(interleaved);
  // An empty packet adds no bytes to a joined buffer, so it would vanish if it were merged into a
  // run.
  all.push_back({"empty packets", {{1452, 0}, {0, 0}, {1452, 0}, {0, 0}, {0, 1}, {1452, 1}}});
  Case overflowing{"more than the queue holds", {}};
  // Sizes go 400, 1000, 1000, 400 and so on, so short packets keep ending runs while the queue
  // fills.
  for (int i = 0; i < 600; ++i) overflowing.packets.push_back({i % 3 == 0 ? 400u : 1000u, 0});
  all.push_back(overflowing);
  Case mixed{"random sizes and peers", {}};
  // A fixed seed gives the same sequence on every run, so a failure can be repeated.
  std::mt19937 random(7);
  for (int i = 0; i < 400; ++i) {
    const std::size_t size = random() % 4 == 0 ? 1 + random() % 1452 : 1452;
    mixed.packets.push_back({size, static_cast<int>(random() % 2)});
  }
  all.push_back(mixed);
  return all;
}

TEST(OutgoingDatagrams, EveryQueuedPacketArrivesAsItsOwnDatagramInOrder) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    Socket sender;
    Socket peers[2];
    OutgoingDatagrams out(sender.fd);
    std::vector<std::vector<std::uint8_t>> expected[2];
    for (std::size_t i = 0; i < c.packets.size(); ++i) {
      const auto bytes = packet(i, c.packets[i].size);
      out.add(path_between(sender.address(), peers[c.packets[i].peer].address()), bytes);
      expected[c.packets[i].peer].push_back(bytes);
    }
    out.flush();
    for (int p = 0; p < 2; ++p) {
      // A peer that was sent nothing is not waited for, as `readable` would use up its full
      // second.
      if (!expected[p].empty()) {
        ASSERT_TRUE(peers[p].readable());
      }
      EXPECT_EQ(peers[p].drain(), expected[p]) << "peer " << p;
    }
  }
}

TEST(IncomingDatagrams, CoalescedRunsAreSplitIntoThePacketsSentWithTheirAddresses) {
  for (const auto& c : cases()) {
    SCOPED_TRACE(c.name);
    Socket receiver;
    Socket senders[2];
    IncomingDatagrams in(receiver.fd, receiver.address());
    OutgoingDatagrams out[2] = {OutgoingDatagrams(senders[0].fd), OutgoingDatagrams(senders[1].fd)};
    struct Expected {
      std::vector<std::uint8_t> bytes;
      int from;
    };
    // One list serves both senders. Their shared order holds only because the loop flushes one
    // sender before the other adds a packet.
    std::vector<Expected> expected;
    for (std::size_t i = 0; i < c.packets.size(); ++i) {
      const int from = c.packets[i].peer;
      auto bytes = packet(i, c.packets[i].size);
      // A packet from the other sender ends the run of this one.
      if (i > 0 && c.packets[i - 1].peer != from) out[c.packets[i - 1].peer].flush();
      out[from].add(path_between(senders[from].address(), receiver.address()), bytes);
      expected.push_back({std::move(bytes), from});
    }
    out[0].flush();
    out[1].flush();

    std::size_t at = 0;
    // One receive may yield several datagrams. If a packet is missing, `readable` gives up after a
    // second and the count below reports it.
    while (at < expected.size() && receiver.readable() && in.receive()) {
      for (const auto& datagram : in.datagrams()) {
        ASSERT_LT(at, expected.size());
        EXPECT_EQ(std::vector<std::uint8_t>(datagram.bytes.begin(), datagram.bytes.end()), expected[at].bytes) << "datagram " << at;
        const auto& remote = reinterpret_cast<const sockaddr_in&>(datagram.path->remote);
        const auto& local = reinterpret_cast<const sockaddr_in&>(datagram.path->local);
        // Both senders share the loopback address, so the port is what tells them apart.
        EXPECT_EQ(remote.sin_port, senders[expected[at].from].address().sin_port) << "datagram " << at;
        EXPECT_EQ(local.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
        EXPECT_EQ(local.sin_port, receiver.address().sin_port);
        ++at;
      }
    }
    EXPECT_EQ(at, expected.size());
    // With everything read, another receive must report that nothing came, and no surplus
    // datagram.
    EXPECT_FALSE(in.receive());
  }
}

// The endpoint drains the waker while other threads keep waking it: each wake must still end a
// later poll, or the endpoint would sleep through work it was given.
TEST(Waker, NoWakeIsLostWhileTheEndpointDrains) {
  constexpr int kRounds = 30;
  constexpr int kWakes = 100'000;
  for (int round = 0; round < kRounds; ++round) {
    Waker waker;
    std::atomic<int> given{0};
    std::atomic<bool> stuck{false};
    std::thread endpoint([&] {
      int seen = 0;
      while (seen < kWakes) {
        pollfd p{waker.fd(), POLLIN, 0};
        // Two seconds without a wake counts as a lost one. Wakes may merge, since the thread needs
        // to see only the final value, not 100,000 separate wakes.
        if (::poll(&p, 1, 2000) <= 0) {
          stuck = true;
          return;
        }
        // Drain first, then read the counter. The other way round, a wake landing in between would
        // be cleared with its new value unseen.
        waker.drain();
        seen = given.load();
      }
    });
    for (int i = 1; i <= kWakes; ++i) {
      // The value is stored before the wake, so whoever is woken finds the work already there.
      given.store(i);
      waker.wake();
    }
    endpoint.join();
    ASSERT_FALSE(stuck.load()) << "a wake was lost in round " << round;
  }
}

}  // namespace
}  // namespace tessa_sync_quic::internal
