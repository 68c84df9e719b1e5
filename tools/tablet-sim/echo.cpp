#include "echo.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>

namespace tablet_sim {

namespace {

using namespace std::chrono_literals;
namespace proto = sorvik_net::protocol;
using sorvik_net::runtime::SocketSendEvent;
using sorvik_net::session::BatchReceiver;
using sorvik_net::session::EventSender;
using sorvik_net::session::MessageBatch;

bool echoed(proto::Channel channel) {
  return channel == proto::Channel::Icon || channel == proto::Channel::Vexa || channel == proto::Channel::Diagnostics;
}

proto::Bytes payload_of(const proto::NetworkMessage& m) {
  const auto bytes = m.message_payload_slice();
  return {bytes.begin(), bytes.end()};
}

// Reads one path's batches and sends each echoed message back on `back`, as `wrap` packs it.
template <typename Wrap>
std::thread serve(const std::atomic<bool>& running, BatchReceiver in, EventSender back, Wrap wrap) {
  return std::thread([&running, in = std::move(in), back = std::move(back), wrap] {
    while (running.load()) {
      auto batch = in.recv_timeout(100ms);
      if (!batch) {
        if (batch.error() == sorvik_utils::channel::RecvTimeoutError::Disconnected) return;
        continue;
      }
      for (const auto& m : *batch) {
        if (!echoed(m.header.channel)) continue;
        if (!back.send(wrap(m))) return;
      }
    }
  });
}

}  // namespace

Echo::Echo(sorvik_net::router::Router& router, const sorvik_net::session::RunningSession& session) {
  constexpr std::size_t kBatches = 10;
  auto [stream_tx, stream_rx] = sorvik_utils::channel::bounded<MessageBatch>(kBatches);
  auto [dgram_tx, dgram_rx] = sorvik_utils::channel::bounded<MessageBatch>(kBatches);
  router.register_unhandled_stream_sender(std::move(stream_tx));
  router.register_unhandled_session_sender(std::move(dgram_tx));
  stream_ = serve(running_, std::move(stream_rx), session.stream_sender(), [](const proto::NetworkMessage& m) {
    return SocketSendEvent::message(proto::NetworkMessage::make(m.header.channel, m.header.msg_type, payload_of(m)));
  });
  datagram_ = serve(running_, std::move(dgram_rx), session.session_sender(), [](const proto::NetworkMessage& m) {
    return SocketSendEvent::service(proto::ServiceMessage::make(0, m.header.channel, m.header.msg_type, payload_of(m)));
  });
}

Echo::~Echo() {
  running_ = false;
  stream_.join();
  datagram_.join();
}

void wait_for_end_of_input() {
  char buffer[256];
  while (::read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
  }
}

}  // namespace tablet_sim
