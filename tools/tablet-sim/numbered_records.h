// Input records sent on the event channel (4) as the tablet numbers them: each payload is one
// datagram of type 2 whose records carry the next numbers, sent again each second until the
// server acknowledges (datagram type 1) its last number. Used by one thread.
#pragma once

#include <fmt/core.h>

#include <chrono>
#include <cstdint>
#include <expected>
#include <string>
#include <vector>

#include "client_session.h"
#include "sorvik_net/router/router.h"
#include "sorvik_services/shared/event/event.h"

namespace tablet_sim {

class Numbered {
  static constexpr std::uint8_t kEventData = 2, kAck = 1;
  using DatagramEvent = sorvik_net::router::DatagramEvent;
  using SocketSendEvent = sorvik_net::runtime::SocketSendEvent;

 public:
  Numbered(const sorvik_net::session::RunningSession& session,
           const sorvik_utils::channel::Receiver<DatagramEvent>& acks, std::uint32_t first)
      : session_(session), acks_(acks), next_(first) {}

  // Sends the records as one payload, again each second until its last number is acknowledged.
  std::expected<void, std::string> send(std::vector<sorvik_services_shared::event::Event> records) {
    sorvik_net::protocol::Bytes payload;
    sorvik_net::protocol::put_u32_le(payload, next_);
    for (auto& record : records) {
      record.set_identifier(next_++);
      payload.insert(payload.end(), record.bytes().begin(), record.bytes().end());
    }
    const auto last = next_ - 1;
    for (int attempt = 0; attempt < 5; ++attempt) {
      auto message = sorvik_net::protocol::ServiceMessage::make(0, sorvik_net::protocol::Channel::Event, kEventData, payload);
      if (!session_.session_sender().send(SocketSendEvent::service(std::move(message)))) {
        return std::unexpected("the session's send path is closed");
      }
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
      while (std::chrono::steady_clock::now() < give_up) {
        auto got = acks_.recv_timeout(std::chrono::milliseconds(100));
        if (!got) continue;
        const auto* m = std::get_if<DatagramEvent::Message>(&got->value);
        if (!m || m->message.header.msg_type != kAck) continue;
        const auto body = m->message.message_payload_slice();
        if (body.size() >= 4 && sorvik_net::protocol::get_u32_le(body.data()) >= last) return {};
      }
    }
    return std::unexpected(fmt::format("no acknowledgement of record {}", last));
  }

 private:
  const sorvik_net::session::RunningSession& session_;
  const sorvik_utils::channel::Receiver<DatagramEvent>& acks_;
  std::uint32_t next_;
};

}  // namespace tablet_sim
