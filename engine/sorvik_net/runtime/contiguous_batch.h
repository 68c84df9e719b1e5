// Cuts a list into runs of consecutive items that share channel and message type; the router
// relies on every delivered batch being one such run.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "sorvik_net/protocol/network_message.h"
#include "sorvik_net/runtime/datagram/bookkeeping_v2/lost_message.h"

namespace sorvik_net::runtime {

template <typename T, typename Key>
class RunIterator {
 public:
  explicit RunIterator(std::vector<T> items) : items_(std::move(items)) {}

  // The next run, or nothing once the list is used up.
  std::optional<std::vector<T>> next() {
    if (pos_ >= items_.size()) return std::nullopt;
    const auto key = Key{}(items_[pos_]);
    std::size_t end = pos_ + 1;
    while (end < items_.size() && Key{}(items_[end]) == key) ++end;
    if (pos_ == 0 && end == items_.size()) {  // the usual case: one run, handed on as it is
      pos_ = end;
      return std::move(items_);
    }
    std::vector<T> run;
    run.reserve(end - pos_);
    for (std::size_t i = pos_; i < end; ++i) run.push_back(std::move(items_[i]));
    pos_ = end;
    return run;
  }

 private:
  std::vector<T> items_;
  std::size_t pos_ = 0;
};

struct MessageRunKey {
  std::pair<protocol::Channel, std::uint8_t> operator()(const protocol::NetworkMessage& m) const {
    return {m.header.channel, m.header.msg_type};
  }
};
struct LostRunKey {
  std::pair<protocol::Channel, std::uint8_t> operator()(const datagram::bookkeeping_v2::LostMessage& m) const {
    return {m.channel, m.msg_type};
  }
};

using ContiguousBatch = RunIterator<protocol::NetworkMessage, MessageRunKey>;
using ContiguousBatchLost = RunIterator<datagram::bookkeeping_v2::LostMessage, LostRunKey>;

}  // namespace sorvik_net::runtime
