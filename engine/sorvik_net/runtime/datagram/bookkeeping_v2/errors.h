// Errors of the loss books; each carries the sequence number concerned.
#pragma once

#include <cstdint>
#include <string>

namespace sorvik_net::runtime::datagram::bookkeeping_v2 {

struct BookkeepingError {
  enum class Kind {
    SentPacketEntryNotFound,
    ReceivedPacketOutOfSequentialOrder,
    // A received number implausibly far ahead of the last valid one (a stray or forged datagram)
    // that no run has confirmed yet; refused without moving the book.
    ReceivedPacketOutOfWindow,
  };
  Kind kind;
  std::uint32_t seq_num;

  std::string debug() const;
  friend bool operator==(const BookkeepingError&, const BookkeepingError&) = default;
};

}  // namespace sorvik_net::runtime::datagram::bookkeeping_v2
