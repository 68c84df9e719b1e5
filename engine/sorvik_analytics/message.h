// The analytics messages and their JSON text: the track and identify messages as they go on the
// wire, with members in a fixed order, the context and properties written with object members
// sorted by name at every level.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "sorvik_utils/json/codec.h"
#include "sorvik_utils/json/value.h"

namespace sorvik_analytics {

using UtcTimestamp = sorvik_utils::json::codec::UtcTimestamp;

struct Message {
  enum class Type { Track, Identify };
  Type type = Type::Track;
  std::optional<std::string> user_id;
  std::string anonymous_id;
  std::string event;                      // track only
  sorvik_utils::json::Value properties;   // track: the properties; identify: the traits
  std::optional<UtcTimestamp> timestamp;  // set by the batcher when it takes the message
  std::shared_ptr<const sorvik_utils::json::Value> context;
};

// Compact JSON: "type", "userId" (when set), "anonymousId", then "event" and "properties" (track)
// or "traits" (identify), "timestamp" (when set), "context".
std::string to_json(const Message& message);

// RFC 3339 in UTC with "Z"; the fraction of a second without trailing zeros, absent when zero.
std::string timestamp_text(UtcTimestamp t);

}  // namespace sorvik_analytics
