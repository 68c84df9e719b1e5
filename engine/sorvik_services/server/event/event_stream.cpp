/*
 * Holds the parts of the event stream that do not depend on the record type: the error text, the
 * log lines for refused payloads and the building of the acknowledgement.
 */
#include "sorvik_services/server/event/event_stream.h"

#include <fmt/format.h>

#include "sorvik_utils/log.h"

namespace sorvik_services_server::event {

namespace log = sorvik_utils::log;
constexpr std::string_view kTarget = "sorvik_services_server::event::event_stream";

std::string InputServiceError::text() const {
  if (kind == Kind::UnknownError) return "Unknown error";
  return fmt::format("Invalid message type was received: {}", message_type);
}

void log_invalid_payload(std::size_t extra) {
  // One limiter per function, so a flood of one kind of bad payload does not use up the other
  // kind's log lines.
  static log::RateLimit limit;
  limit.error(kTarget, "Invalid payload, has {} extra bytes, ignoring", extra);
}

void log_short_payload(std::size_t length) {
  static log::RateLimit limit;
  limit.error(kTarget, "Invalid payload of {} bytes, too short for a sequence number, ignoring", length);
}

// An expected number of 0x01020304 leaves as the bytes 04 03 02 01.
sorvik_net::protocol::ServiceMessage make_ack(std::uint32_t expected) {
  sorvik_net::protocol::Bytes payload;
  sorvik_net::protocol::put_u32_le(payload, expected);
  return sorvik_net::protocol::ServiceMessage::make(0, sorvik_net::protocol::Channel::Event, 1, std::move(payload));
}

}  // namespace sorvik_services_server::event
