/*
 * Carries out the steps of the input thread that are the same for every renderer, and the ways to
 * end that thread. For each new record the thread updates the cursor state and then renders; once
 * a payload's records are done it sends one acknowledgement. The thread ends when either of its
 * channels closes or a command arrives, which is what stop and the destructor rely on.
 */
#include "sorvik_services/server/event/input_service.h"

#include <fmt/format.h>

#include "sorvik_utils/log.h"

namespace sorvik_services_server::event {
namespace {
constexpr std::string_view kInputServiceTarget = "sorvik_services_server::event";
namespace log = sorvik_utils::log;
namespace ch = sorvik_utils::channel;
}  // namespace

namespace detail {

void log_start_without_config() { log::error(kInputServiceTarget, "will_start should have set this"); }
void log_renderer_refused(const std::string& reason) {
  log::error(kInputServiceTarget, "Input service cannot build its renderer: {}, input takes no effect", reason);
}
void log_receive_failed() {
  // The input channel closes with its session: the end of every session, not a fault.
  log::info(kInputServiceTarget, "Input service Error receiving on input UDP: {}, will stop input service",
             ch::to_string(ch::RecvError::Disconnected));
}
void log_lost(const sorvik_net::session::LostBatch& lost) {
  std::string text = "[";
  // Two lost messages a and b give "[a, b]", an empty batch gives "[]".
  for (std::size_t i = 0; i < lost.size(); ++i) {
    text += (i ? ", " : "") + lost[i].debug();
  }
  text += "]";
  log::warn(kInputServiceTarget, "Input service Event service lost messages: {}", text);
}
void log_client_ack() { log::debug(kInputServiceTarget, "Input service got ACK from client"); }
void log_unexpected_type(std::uint8_t type) {
  static log::RateLimit limit;
  limit.error(kInputServiceTarget, "Input service Unexpected event msg_type: {}",
              InputServiceError{InputServiceError::Kind::InvalidMessageType, type}.text());
}
void log_stop() { log::info(kInputServiceTarget, "Stopping input service"); }
void log_command_failed() {
  log::error(kInputServiceTarget, "Input service Unexpected error receiving control command: {}, exiting",
             ch::to_string(ch::RecvError::Disconnected));
}
void log_render_error(const RendererError& error) { log::error(kInputServiceTarget, "Error rendering event: {}", error.text()); }

// Reads the expected number from the stream, so it has to run after the payload was taken. A late
// payload gets here too and repeats the number already reached. A failed send is only logged and
// the thread goes on.
void send_ack(const ch::Sender<sorvik_net::runtime::SocketSendEvent>& session, const EventStream<Event>& stream) {
  if (auto sent = session.send(sorvik_net::runtime::SocketSendEvent::service(stream.ack_message())); !sent) {
    log::error(kInputServiceTarget, "Input service error sending ACK via `outgoing_session_tx`: {}", sent.error().message());
  }
}

void update_cursor(const sorvik_runtime::store::GlobalState& state, const Event& event) {
  using sorvik_runtime::store::drawing::PenTransition;
  using T = sorvik_services_shared::event::EventType;
  // Event types other than the four pen and eraser ones below are still reported, as Other.
  PenTransition transition = PenTransition::Other;
  switch (event.event_type()) {
    case T::PenDownType:
    case T::EraserDownType: transition = PenTransition::Down; break;
    case T::PenUpType:
    case T::EraserUpType: transition = PenTransition::Up; break;
    default: break;
  }
  state.drawing.update_should_hide_cursor(transition);
}

}  // namespace detail

InputService::~InputService() {
  if (thread_.joinable()) {
    // Has to come before the join: dropping the sender closes the command channel, which wakes the
    // thread and ends its loop. Joining first would wait on a thread that is itself still waiting.
    commands_ = {};
    (void)thread_.join();
  }
}

std::expected<void, ServiceError> InputService::stop() && {
  // Fails when the thread has already ended and dropped its receiver, for example after the event
  // channel closed. That is only a warning, and the join below still follows.
  if (auto sent = commands_.send(InputServiceCommand{}); !sent) {
    log::warn(kInputServiceTarget, "failed to send Stop cmd to the Input Service: {}, already stopped?", sent.error().message());
  }
  if (thread_.joinable()) {
    if (auto joined = thread_.join(); !joined) log::error(kInputServiceTarget, "failed to join Input Service thread");
  }
  // Success is returned even when the send or the join failed; those failures appear only in the
  // log.
  commands_ = {};
  return {};
}

sorvik_net::protocol::Bytes debug_create_crash_event() {
  // The zero fill supplies the leading sequence number 0; the two slots are then copied in behind
  // it.
  sorvik_net::protocol::Bytes out(4 + 2 * sorvik_services_shared::event::kEventSize, 0);
  Event crash(1234, sorvik_services_shared::event::EventType::PerformActionType);
  crash.set_action({static_cast<std::uint32_t>(sorvik_services_shared::event::ActionType::Crash)});
  const Event sentinel(1235, sorvik_services_shared::event::EventType::EndSentinelType);
  std::copy(crash.bytes().begin(), crash.bytes().end(), out.begin() + 4);
  // 44 is the 4-byte number plus one 40-byte slot, so this offset has to change together with the
  // event size.
  std::copy(sentinel.bytes().begin(), sentinel.bytes().end(), out.begin() + 44);
  return out;
}

}  // namespace sorvik_services_server::event
