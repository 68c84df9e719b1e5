// The batch of messages waiting to be sent, measured as it grows: a message's JSON text may be
// at most 32,768 bytes, and a batch holds messages whose texts (plus one byte each) add up to at
// most 512,000 bytes. The batch keeps the texts, so what was measured is what is sent.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <vector>

#include "sorvik_analytics/message.h"

namespace sorvik_analytics {

class Batcher {
 public:
  static constexpr std::size_t kMaxMessageBytes = 32768;
  static constexpr std::size_t kMaxBatchBytes = 512000;

  // Stamps a message without timestamp with `now`, then: added (none); the batch is full and the
  // message comes back unadded; or refused with the error text "message too large".
  std::expected<std::optional<Message>, std::string> push(Message message, UtcTimestamp now);

  bool empty() const { return texts_.empty(); }
  std::size_t byte_count() const { return byte_count_; }

  // The batch request body {"batch":[...]} of every message in order, leaving an empty batch;
  // none when there is no message.
  std::optional<std::string> take_body();

 private:
  std::vector<std::string> texts_;
  std::size_t byte_count_ = 0;
};

}  // namespace sorvik_analytics
