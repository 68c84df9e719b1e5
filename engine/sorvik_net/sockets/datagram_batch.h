// A run of datagrams in reused storage, so that a socket can send or receive many in one system
// call. Slots are equal-sized parts of one buffer; each datagram is a view into its slot (or, once
// a coalesced receive is split, into part of one). Refusals are datagrams a socket took in but
// would not hand over (a sealing layer's), reported beside the good ones. Owned and used by one
// thread; views stay valid until the next clear().
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "sorvik_net/io/error.h"

namespace sorvik_net::sockets {

class DatagramBatch {
 public:
  // `limit`: the longest datagram the owner takes; a longer one is cut to it, as a plain receive
  // into a buffer of that size would. Slots may be larger (a coalesced receive, a sealed datagram).
  DatagramBatch(std::size_t slots, std::size_t slot_size, std::size_t limit)
      : storage_(slots * slot_size), slots_(slots), slot_size_(slot_size), limit_(limit) {
    views_.reserve(slots);
  }
  DatagramBatch(std::size_t slots, std::size_t slot_size) : DatagramBatch(slots, slot_size, slot_size) {}

  std::size_t slot_count() const { return slots_; }
  std::size_t slot_size() const { return slot_size_; }
  std::size_t datagram_limit() const { return limit_; }
  // A layer below the owner (a sealing one) receives longer datagrams than the owner takes.
  void set_datagram_limit(std::size_t limit) { limit_ = limit; }
  std::span<std::uint8_t> slot(std::size_t i) { return {storage_.data() + i * slot_size_, slot_size_}; }

  // The datagrams held, in order.
  std::size_t size() const { return views_.size(); }
  bool empty() const { return views_.empty(); }
  bool full() const { return views_.size() >= slots_; }
  std::span<const std::uint8_t> operator[](std::size_t i) const { return views_[i]; }
  std::span<std::uint8_t> view(std::size_t i) { return views_[i]; }
  const std::vector<std::span<std::uint8_t>>& views() const { return views_; }

  // The next free slot, to be written and then committed with its length.
  std::span<std::uint8_t> next_slot() { return slot(views_.size()); }
  void commit(std::size_t len) { views_.push_back(next_slot().first(len)); }
  // A datagram that is only part of a slot (a coalesced receive split by its segment size).
  void push_view(std::span<std::uint8_t> view) { views_.push_back(view); }
  void set_views(std::vector<std::span<std::uint8_t>> views) { views_ = std::move(views); }
  void truncate(std::size_t n) {
    if (n < views_.size()) views_.resize(n);
  }

  const std::vector<io::IoError>& refusals() const { return refusals_; }
  void refuse(io::IoError error) { refusals_.push_back(std::move(error)); }

  void clear() {
    views_.clear();
    refusals_.clear();
  }

 private:
  std::vector<std::uint8_t> storage_;
  std::size_t slots_;
  std::size_t slot_size_;
  std::size_t limit_;
  std::vector<std::span<std::uint8_t>> views_;
  std::vector<io::IoError> refusals_;
};

// What a batch send did: datagrams [from, from + sent) went out; when `error` is set it belongs to
// the datagram right after them, and the rest were not tried.
struct BatchSendResult {
  std::size_t sent = 0;
  std::optional<io::IoError> error;
};

}  // namespace sorvik_net::sockets
