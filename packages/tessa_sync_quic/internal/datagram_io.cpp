/*
 * Batches one UDP socket's traffic in both directions. On the way out, add() copies packets back
 * to back into a buffer and flush() turns the queue into kernel messages through build_messages();
 * a segmented message the kernel refuses goes through send_one_by_one() instead. On the way in,
 * receive() fills fixed slots and publishes spans and path pointers into them. Those views hold
 * only until the next receive(), which reuses the same memory.
 */
#include "tessa_sync_quic/internal/datagram_io.h"

#include "sorvik_utils/log.h"
#include "tessa_sync_quic/internal/endpoint.h"

#include <arpa/inet.h>
#include <netinet/udp.h>
#include <poll.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace tessa_sync_quic::internal {
namespace {

constexpr std::string_view kDatagramIoTarget = "tessa_sync_quic::endpoint";

// Whichever limit is reached first triggers a flush. With 1200-byte packets it is the bytes: 218
// fit in 262144, and the 219th flushes first.
constexpr std::size_t kOutgoingBytes = 256 * 1024;
constexpr std::size_t kOutgoingPackets = 256;
// The kernel's limits for one segmented send: segments, and the bytes of one IPv4 UDP datagram.
constexpr std::size_t kMaxSegments = 64;
// 65535 less 20 bytes of IPv4 header and 8 of UDP header.
constexpr std::size_t kMaxSegmentedBytes = 65507;
// Segmented sends the device refused (EIO), though their packets went out one by one: after this
// many the socket sends without segmentation. EINVAL only says this run's segment size does not fit
// the route (a path MTU probe); it is sent one by one and counts for nothing.
constexpr int kSegmentationFailuresToGiveUp = 3;
constexpr int kRoomWaitMs = 5;

// A slot takes the largest UDP datagram, as a plain receive did; with coalescing, a run of packets.
constexpr std::size_t kIncomingSlots = 16;
constexpr std::size_t kIncomingSlotBytes = 65536;

// CMSG_SPACE counts each header and its padding, so this is both the room fill_control() may need
// and the stride between messages in `controls_`.
constexpr std::size_t kOutgoingControl = CMSG_SPACE(sizeof(in_pktinfo)) + CMSG_SPACE(sizeof(std::uint16_t));
constexpr std::size_t kIncomingControl = CMSG_SPACE(sizeof(in_pktinfo)) + CMSG_SPACE(sizeof(int));

// Only the success of the call matters: a kernel without the option fails it, and the value read
// is ignored.
bool offers(int fd, int option) {
  int value = 0;
  socklen_t len = sizeof value;
  return ::getsockopt(fd, SOL_UDP, option, &value, &len) == 0;
}

bool enable_coalescing(int fd) {
  const int on = 1;
  return ::setsockopt(fd, SOL_UDP, UDP_GRO, &on, sizeof on) == 0;
}

// Lengths are compared first so that memcmp covers equally many meaningful bytes on both sides. A
// false mismatch would only end a run early, while a false match would send a packet to the wrong
// peer.
bool same_path(const PacketPath& a, const PacketPath& b) {
  return a.remote_len == b.remote_len && a.local_len == b.local_len && std::memcmp(&a.remote, &b.remote, a.remote_len) == 0 &&
         std::memcmp(&a.local, &b.local, a.local_len) == 0;
}

// Our address for the packet, unless it is the wildcard (then the kernel picks one).
const in_addr* source_of(const PacketPath& path) {
  if (path.local.ss_family != AF_INET) return nullptr;
  const auto& local = reinterpret_cast<const sockaddr_in&>(path.local);
  return local.sin_addr.s_addr == htonl(INADDR_ANY) ? nullptr : &local.sin_addr;
}

// `control` must hold kOutgoingControl bytes and outlive the send, because `msg` keeps a pointer
// to it. A `segment` of 0 asks for a plain datagram; with no source address either, `msg` is left
// without control data.
void fill_control(msghdr& msg, char* control, const PacketPath& path, std::size_t segment) {
  const in_addr* source = source_of(path);
  std::size_t len = 0;
  if (source != nullptr) len += CMSG_SPACE(sizeof(in_pktinfo));
  if (segment != 0) len += CMSG_SPACE(sizeof(std::uint16_t));
  if (len == 0) return;
  // CMSG_NXTHDR may look at the length field of the header it steps to, so stale bytes there could
  // make it return null.
  std::memset(control, 0, len);
  msg.msg_control = control;
  msg.msg_controllen = len;
  cmsghdr* header = CMSG_FIRSTHDR(&msg);
  if (source != nullptr) {
    header->cmsg_level = IPPROTO_IP;
    header->cmsg_type = IP_PKTINFO;
    header->cmsg_len = CMSG_LEN(sizeof(in_pktinfo));
    in_pktinfo info{};
    // On sending, this field selects the source address; the interface index stays 0, which leaves
    // the interface to routing.
    info.ipi_spec_dst = *source;
    std::memcpy(CMSG_DATA(header), &info, sizeof info);
    header = CMSG_NXTHDR(&msg, header);
  }
  if (segment != 0) {
    header->cmsg_level = SOL_UDP;
    header->cmsg_type = UDP_SEGMENT;
    header->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
    // The option takes 16 bits. The cast loses nothing, since add() admits no packet above 65507
    // bytes.
    const auto size = static_cast<std::uint16_t>(segment);
    std::memcpy(CMSG_DATA(header), &size, sizeof size);
  }
}

bool wait_for_room(int fd) {
  pollfd p{fd, POLLOUT, 0};
  return ::poll(&p, 1, kRoomWaitMs) > 0;
}

}  // namespace

// ---------------------------------------------------------------- OutgoingDatagrams

OutgoingDatagrams::OutgoingDatagrams(int fd)
    : fd_(fd),
      segmentation_(offers(fd, UDP_SEGMENT)),
      storage_(std::make_unique_for_overwrite<std::uint8_t[]>(kOutgoingBytes)),
      iovs_(kOutgoingPackets),
      messages_(kOutgoingPackets),
      firsts_(kOutgoingPackets + 1),
      controls_(kOutgoingPackets * kOutgoingControl) {
  // add() flushes at this count, so the queue never has to reallocate.
  queued_.reserve(kOutgoingPackets);
}

void OutgoingDatagrams::add(const PacketPath& path, std::span<const std::uint8_t> packet) {
  if (packet.size() > kMaxSegmentedBytes) return;  // no UDP datagram is this long
  // After a flush the whole buffer is free, so a packet that passed the check above is sure to
  // fit.
  if (queued_.size() == kOutgoingPackets || kOutgoingBytes - used_ < packet.size()) flush();
  if (!packet.empty()) std::memcpy(storage_.get() + used_, packet.data(), packet.size());
  queued_.push_back(Queued{path, used_, packet.size()});
  used_ += packet.size();
}

// Groups greedily and keeps queue order. Sizes 1200, 1200, 700, 1200 to one path become a run of
// three with segment size 1200, then a single packet. The messages point into `queued_`, `iovs_`,
// `controls_` and `storage_`, so none of these may change before the send is over.
std::size_t OutgoingDatagrams::build_messages(bool segment) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < queued_.size();) {
    // A run: packets to one path, all of the first one's size but the last, which may be shorter.
    const std::size_t size = queued_[i].size;
    std::size_t run = 1;
    std::size_t total = size;
    if (segment && size > 0) {
      while (i + run < queued_.size() && run < kMaxSegments) {
        const Queued& next = queued_[i + run];
        // The kernel cuts the joined bytes every `size` bytes: a longer packet would be split and
        // an empty one would vanish. The byte limit stops a run of 1200-byte packets at 54 (64800
        // bytes), before the segment limit.
        if (next.size > size || next.size == 0 || total + next.size > kMaxSegmentedBytes || !same_path(next.path, queued_[i].path)) break;
        total += next.size;
        ++run;
        // A shorter packet can only be the last segment; anything after it would be cut at the
        // wrong place.
        if (next.size < size) break;
      }
    }
    // Buffers share the index of their packet, so a run is simply a contiguous stretch starting at
    // `iovs_[i]`.
    for (std::size_t k = i; k < i + run; ++k) iovs_[k] = iovec{storage_.get() + queued_[k].offset, queued_[k].size};
    mmsghdr& m = messages_[count];
    m = {};
    m.msg_hdr.msg_name = &queued_[i].path.remote;
    m.msg_hdr.msg_namelen = queued_[i].path.remote_len;
    m.msg_hdr.msg_iov = &iovs_[i];
    m.msg_hdr.msg_iovlen = run;
    fill_control(m.msg_hdr, controls_.data() + count * kOutgoingControl, queued_[i].path, run > 1 ? size : 0);
    firsts_[count] = i;
    ++count;
    i += run;
  }
  // The closing entry lets flush() read the end of the last message as `firsts_[done + 1]`.
  firsts_[count] = queued_.size();
  return count;
}

// `done` counts messages, not packets. sendmmsg may accept only part of the batch, and it reports
// an error only if the first message it was given fails, so errno always concerns
// `messages_[done]`.
void OutgoingDatagrams::flush() {
  if (queued_.empty()) return;
  const std::size_t count = build_messages(segmentation_);
  for (std::size_t done = 0; done < count;) {
    const int n = ::sendmmsg(fd_, messages_.data() + done, static_cast<unsigned>(count - done), MSG_DONTWAIT);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
      continue;
    }
    if (n == 0) break;  // not for a non-empty batch; no errno to go by
    const int err = errno;
    if (err == EINTR) continue;
    if (err == EAGAIN || err == EWOULDBLOCK) {
      // The socket buffer is full: wait briefly for room rather than drop what congestion control allowed.
      if (wait_for_room(fd_)) continue;
      // `firsts_` turns the message index back into a packet index, so the log counts packets,
      // including those inside runs.
      sorvik_utils::log::debug(kDatagramIoTarget, "Dropped {} packets: no room in the socket buffer", queued_.size() - firsts_[done]);
      break;
    }
    const std::size_t begin = firsts_[done];
    const std::size_t end = firsts_[done + 1];
    // Only a run is worth retrying in pieces; a lone packet would meet the same refusal again.
    if ((err == EIO || err == EINVAL) && end - begin > 1) {
      send_one_by_one(begin, end, err == EIO);
    } else {
      sorvik_utils::log::debug(kDatagramIoTarget, "Failed to send a packet to {}: {}", address_text(queued_[begin].path.remote),
                               std::strerror(err));
    }
    // Steps over the refused message so that the ones behind it, perhaps for other peers, still go
    // out.
    ++done;
  }
  queued_.clear();
  used_ = 0;
}

// Handles the packets from `first` up to but not including `end`. A failure drops that packet
// alone and the loop goes on to the next.
void OutgoingDatagrams::send_one_by_one(std::size_t first, std::size_t end, bool device_refused) {
  bool all_sent = true;
  for (std::size_t i = first; i < end; ++i) {
    const Queued& packet = queued_[i];
    iovec iov{storage_.get() + packet.offset, packet.size};
    msghdr msg{};
    msg.msg_name = const_cast<sockaddr_storage*>(&packet.path.remote);
    msg.msg_namelen = packet.path.remote_len;
    msg.msg_iov = &iov;
    msg.msg_iovlen = 1;
    // The CMSG macros access this buffer as cmsghdr, which a plain char array would not be aligned
    // for.
    alignas(cmsghdr) char control[kOutgoingControl];
    fill_control(msg, control, packet.path, 0);
    for (;;) {
      if (::sendmsg(fd_, &msg, MSG_DONTWAIT) >= 0) break;
      const int err = errno;
      if (err == EINTR) continue;
      if ((err == EAGAIN || err == EWOULDBLOCK) && wait_for_room(fd_)) continue;
      sorvik_utils::log::debug(kDatagramIoTarget, "Failed to send a packet to {}: {}", address_text(packet.path.remote), std::strerror(err));
      all_sent = false;
      break;
    }
  }
  // Sent alone they went out: the route, not the packets, refused the segmented send.
  if (device_refused && all_sent && ++segmentation_failures_ >= kSegmentationFailuresToGiveUp && segmentation_) {
    // Applies from the next flush, since the current batch is already built. Successful sends do
    // not reset the failure count, so the three refusals need not be consecutive.
    segmentation_ = false;
    sorvik_utils::log::warn(kDatagramIoTarget, "UDP segmentation offload refused; sending one packet per datagram");
  }
}

// ---------------------------------------------------------------- IncomingDatagrams

IncomingDatagrams::IncomingDatagrams(int fd, const sockaddr_in& local)
    : fd_(fd),
      local_(local),
      storage_(std::make_unique_for_overwrite<std::uint8_t[]>(kIncomingSlots * kIncomingSlotBytes)),
      iovs_(kIncomingSlots),
      messages_(kIncomingSlots),
      controls_(kIncomingSlots * kIncomingControl),
      paths_(kIncomingSlots) {
  // Refused (an old kernel), every datagram comes alone: receives work either way.
  (void)enable_coalescing(fd);
  datagrams_.reserve(kIncomingSlots);
}

// Returns false both when nothing waits and when the read fails; `datagrams_` is empty then. The
// headers are rebuilt each time because the kernel overwrites the name and control lengths with
// what it actually wrote.
bool IncomingDatagrams::receive() {
  datagrams_.clear();
  filled_ = false;
  for (std::size_t i = 0; i < kIncomingSlots; ++i) {
    iovs_[i] = iovec{storage_.get() + i * kIncomingSlotBytes, kIncomingSlotBytes};
    msghdr& h = messages_[i].msg_hdr;
    h = {};
    h.msg_name = &paths_[i].remote;
    h.msg_namelen = sizeof paths_[i].remote;
    h.msg_iov = &iovs_[i];
    h.msg_iovlen = 1;
    h.msg_control = controls_.data() + i * kIncomingControl;
    h.msg_controllen = kIncomingControl;
  }
  int n = 0;
  do {
    n = ::recvmmsg(fd_, messages_.data(), kIncomingSlots, MSG_DONTWAIT, nullptr);
  } while (n < 0 && errno == EINTR);
  if (n <= 0) return false;
  // Compares messages rather than datagrams, since one coalesced message can yield many.
  filled_ = static_cast<std::size_t>(n) == kIncomingSlots;
  for (std::size_t i = 0; i < static_cast<std::size_t>(n); ++i) {
    msghdr& h = messages_[i].msg_hdr;
    PacketPath& path = paths_[i];
    path.remote_len = h.msg_namelen;
    // The socket's own address is the fallback; the control message replaces only the IP, so the
    // port stays.
    sockaddr_in local = local_;
    std::size_t segment = 0;
    for (cmsghdr* header = CMSG_FIRSTHDR(&h); header != nullptr; header = CMSG_NXTHDR(&h, header)) {
      if (header->cmsg_level == IPPROTO_IP && header->cmsg_type == IP_PKTINFO) {
        in_pktinfo info{};
        std::memcpy(&info, CMSG_DATA(header), sizeof info);
        local.sin_addr = info.ipi_addr;  // the address the peer sent to
      } else if (header->cmsg_level == SOL_UDP && header->cmsg_type == UDP_GRO) {
        // The kernel reports this size as an int, unlike the 16-bit value used for sending.
        int size = 0;
        std::memcpy(&size, CMSG_DATA(header), sizeof size);
        segment = size > 0 ? static_cast<std::size_t>(size) : 0;
      }
    }
    std::memset(&path.local, 0, sizeof path.local);
    std::memcpy(&path.local, &local, sizeof local);
    path.local_len = sizeof local;
    const std::span<const std::uint8_t> bytes(static_cast<const std::uint8_t*>(iovs_[i].iov_base),
                                              std::min<std::size_t>(messages_[i].msg_len, kIncomingSlotBytes));
    if (segment == 0 || segment >= bytes.size()) {
      // `paths_` never changes size after construction, so the pointer stays good, though the next
      // receive overwrites what it points to.
      datagrams_.push_back(Datagram{bytes, &path});
      continue;
    }
    // 3000 bytes with a segment size of 1200 give datagrams of 1200, 1200 and 600, all sharing one
    // path.
    for (std::size_t at = 0; at < bytes.size(); at += segment) {
      datagrams_.push_back(Datagram{bytes.subspan(at, std::min(segment, bytes.size() - at)), &path});
    }
  }
  return true;
}

}  // namespace tessa_sync_quic::internal
