// Where the meter's messages go: the session's datagram path, behind an interface so that tests
// can record the messages and hold the path full. Used by the meter thread alone.
#pragma once

#include <expected>
#include <memory>
#include <string>

#include "sorvik_net/runtime/socket_send_event.h"
#include "sorvik_services_server/video/integrated_meter/meter_clock.h"
#include "sorvik_utils/channel.h"

namespace sorvik_services_server::video::integrated_meter {

// A send that found no room in time, or no receiver: the message comes back.
struct SendFailure {
  sorvik_net::runtime::SocketSendEvent event;
  std::string error;
};

class DatagramSender {
 public:
  virtual ~DatagramSender() = default;
  // Waits at most `timeout` for room.
  virtual std::expected<void, SendFailure> send(sorvik_net::runtime::SocketSendEvent event, Duration timeout) = 0;
};

// The `session` sender of a session's SessionSenders.
std::shared_ptr<DatagramSender> channel_datagram_sender(
    sorvik_utils::channel::Sender<sorvik_net::runtime::SocketSendEvent> session);

}  // namespace sorvik_services_server::video::integrated_meter
