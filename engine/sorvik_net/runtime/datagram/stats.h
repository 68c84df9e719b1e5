// Counters of a datagram runtime that the owner may read at any time.
#pragma once

#include <atomic>
#include <cstdint>

namespace sorvik_net::runtime::datagram {

struct DatagramStats {
  // Datagrams that did not parse (or did not open); each dropped, none ends the reader.
  std::atomic<std::uint64_t> malformed_datagrams{0};
  std::atomic<std::uint64_t> datagrams_received{0};
};

}  // namespace sorvik_net::runtime::datagram
