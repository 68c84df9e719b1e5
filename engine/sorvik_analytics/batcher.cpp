#include "sorvik_analytics/batcher.h"

#include <utility>

namespace sorvik_analytics {

std::expected<std::optional<Message>, std::string> Batcher::push(Message message, UtcTimestamp now) {
  if (!message.timestamp) message.timestamp = now;
  std::string text = to_json(message);
  if (text.size() > kMaxMessageBytes) return std::unexpected(std::string("message too large"));
  const std::size_t counted = text.size() + 1;  // the comma that joins it to the others
  if (byte_count_ + counted > kMaxBatchBytes) return std::optional<Message>(std::move(message));
  byte_count_ += counted;
  texts_.push_back(std::move(text));
  return std::optional<Message>();
}

std::optional<std::string> Batcher::take_body() {
  if (texts_.empty()) return std::nullopt;
  std::string body = "{\"batch\":[";
  for (std::size_t i = 0; i < texts_.size(); ++i) {
    if (i > 0) body += ',';
    body += texts_[i];
  }
  body += "]}";
  texts_.clear();
  byte_count_ = 0;
  return body;
}

}  // namespace sorvik_analytics
