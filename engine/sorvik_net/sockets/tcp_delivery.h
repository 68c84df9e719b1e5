// The kernel's delivery-rate estimate of a TCP socket (TCP_INFO), as the stream write thread reads
// it for the rate control.
#pragma once

#include <cstdint>
#include <optional>

namespace sorvik_net::sockets {

struct TcpDelivery {
  std::uint64_t rate = 0;         // bytes per second
  bool app_limited = false;       // the sender had too little to send for the estimate to be the link's
  std::uint64_t bytes_acked = 0;  // moves with every acknowledgement, and so with every new estimate
};

// None for a socket that is not TCP, or a kernel too old to report the estimate.
std::optional<TcpDelivery> read_tcp_delivery(int fd);

}  // namespace sorvik_net::sockets
