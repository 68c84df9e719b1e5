/*
 * Adapts the session's channel to the interface through which the meter thread sends. A failed
 * send gives back both the message and the reason, so the meter can try the same message again.
 */
#include "sorvik_services_server/video/integrated_meter/datagram_sender.h"

#include <utility>

namespace sorvik_services_server::video::integrated_meter {
namespace {

using sorvik_net::runtime::SocketSendEvent;

class ChannelDatagramSender final : public DatagramSender {
 public:
  explicit ChannelDatagramSender(sorvik_utils::channel::Sender<SocketSendEvent> session) : session_(std::move(session)) {}

  std::expected<void, SendFailure> send(SocketSendEvent event, Duration timeout) override {
    auto sent = session_.send_timeout(std::move(event), timeout);
    if (sent) return {};
    // The text is made first, because the next line moves the message out of the error.
    std::string error(sorvik_utils::channel::to_string(sent.error()));
    return std::unexpected(SendFailure{std::move(sent.error().value), std::move(error)});
  }

 private:
  sorvik_utils::channel::Sender<SocketSendEvent> session_;
};

}  // namespace

std::shared_ptr<DatagramSender> channel_datagram_sender(sorvik_utils::channel::Sender<SocketSendEvent> session) {
  return std::make_shared<ChannelDatagramSender>(std::move(session));
}

}  // namespace sorvik_services_server::video::integrated_meter
