#include "sorvik_net/sockets/tcp_delivery.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <cstddef>
#include <cstring>

namespace sorvik_net::sockets {
namespace {

// The C library's tcp_info ends where the kernel's first version did; the kernel's later fields
// follow it in this order (<linux/tcp.h>, which cannot share a file with <netinet/tcp.h>). The
// app-limited bit is the lowest of the byte after the window scales, padding in the C library's.
struct TcpInfoWithDeliveries {
  tcp_info base;
  std::uint64_t pacing_rate;
  std::uint64_t max_pacing_rate;
  std::uint64_t bytes_acked;
  std::uint64_t bytes_received;
  std::uint32_t segs_out;
  std::uint32_t segs_in;
  std::uint32_t notsent_bytes;
  std::uint32_t min_rtt;
  std::uint32_t data_segs_in;
  std::uint32_t data_segs_out;
  std::uint64_t delivery_rate;
};
constexpr std::size_t kAppLimitedByte = 7;
static_assert(offsetof(tcp_info, tcpi_rto) == kAppLimitedByte + 1);
static_assert(offsetof(TcpInfoWithDeliveries, pacing_rate) == 104);
static_assert(offsetof(TcpInfoWithDeliveries, delivery_rate) == 160);

}  // namespace

std::optional<TcpDelivery> read_tcp_delivery(int fd) {
  TcpInfoWithDeliveries info{};
  socklen_t length = sizeof(info);
  if (::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) != 0 ||
      length < offsetof(TcpInfoWithDeliveries, delivery_rate) + sizeof(info.delivery_rate)) {
    return std::nullopt;
  }
  std::uint8_t flags = 0;
  std::memcpy(&flags, reinterpret_cast<const std::uint8_t*>(&info) + kAppLimitedByte, 1);
  return TcpDelivery{info.delivery_rate, (flags & 1) != 0, info.bytes_acked};
}

}  // namespace sorvik_net::sockets
