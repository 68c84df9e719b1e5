// An endpoint socket's datagrams, many per system call: outgoing packets are queued and sent with
// one sendmmsg, runs of equal-sized packets to one peer as one segmented message (UDP_SEGMENT);
// incoming ones are read with recvmmsg, and coalesced runs (UDP_GRO) split by their segment size.
// Each datagram keeps its own addresses (the socket is not connected, and a wildcard socket
// answers from the address it was contacted at). Used by the endpoint thread alone.
#pragma once

#include "tessa_sync_quic/internal/connection_core.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

namespace tessa_sync_quic::internal {

class OutgoingDatagrams {
 public:
  explicit OutgoingDatagrams(int fd);

  // Copies the packet in; sends what is queued first when the queue is full.
  void add(const PacketPath& path, std::span<const std::uint8_t> packet);
  // Sends everything queued. A packet the socket refuses is dropped, as a lost one would be.
  void flush();

 private:
  struct Queued {
    PacketPath path;
    std::size_t offset;
    std::size_t size;
  };
  // The queued packets as messages (runs when segmenting); the first packet of each message goes
  // to `firsts_`, with one entry past the last.
  std::size_t build_messages(bool segment);
  // A segmented message the kernel refused, as one message per packet.
  void send_one_by_one(std::size_t first, std::size_t end, bool device_refused);

  int fd_;
  bool segmentation_;
  int segmentation_failures_ = 0;
  // Not zeroed: an endpoint per client connection should not pay for touching all of it.
  std::unique_ptr<std::uint8_t[]> storage_;
  std::size_t used_ = 0;
  std::vector<Queued> queued_;
  std::vector<iovec> iovs_;
  std::vector<mmsghdr> messages_;
  std::vector<std::size_t> firsts_;
  std::vector<char> controls_;
};

class IncomingDatagrams {
 public:
  struct Datagram {
    std::span<const std::uint8_t> bytes;
    const PacketPath* path;
  };

  // `local`: the socket's own address, for datagrams that arrive without their destination.
  IncomingDatagrams(int fd, const sockaddr_in& local);

  // Reads what is waiting (without waiting), at most one batch; false when nothing was.
  bool receive();
  // The datagrams of the last receive, in arrival order.
  const std::vector<Datagram>& datagrams() const { return datagrams_; }
  // The last receive took as many messages as a batch holds: more may be waiting.
  bool filled() const { return filled_; }

 private:
  int fd_;
  sockaddr_in local_;
  bool filled_ = false;
  std::unique_ptr<std::uint8_t[]> storage_;  // not zeroed, as above
  std::vector<iovec> iovs_;
  std::vector<mmsghdr> messages_;
  std::vector<char> controls_;
  std::vector<PacketPath> paths_;
  std::vector<Datagram> datagrams_;
};

}  // namespace tessa_sync_quic::internal
