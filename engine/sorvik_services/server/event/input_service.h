// The input service: the datagram-only session service of channel 4. Its thread "Input Service"
// takes each record payload from the router into the event stream, hands every record not taken
// before to the renderer in sequence order (with the cursor-hiding bookkeeping of the drawing
// node), and answers every payload it took with one acknowledgement on the session's datagram
// path. Two renderers exist: sorvik_input::InputRenderer posts gestures itself and forwards the
// rest; ForwarderRenderer forwards everything to the application.
//
// stop hands Stop over a rendezvous channel, so it waits until the thread is between payloads.
#pragma once

#include <concepts>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "sorvik_input/renderer_error.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_services/server/event/event_stream.h"
#include "sorvik_services/shared/event/event.h"
#include "sorvik_services/shared/event/input_config.h"
#include "sorvik_services/shared/service.h"
#include "sorvik_utils/thread.h"

namespace sorvik_services_server::event {

using sorvik_input::RendererError;
using sorvik_services_shared::Channel;
using sorvik_services_shared::DatagramEvent;
using sorvik_services_shared::DynamicOnceService;
using sorvik_services_shared::NetworkQualityLock;
using sorvik_services_shared::ServiceError;
using sorvik_services_shared::SessionReadyState;
using sorvik_services_shared::SessionSenders;
using sorvik_services_shared::event::Event;
using sorvik_services_shared::event::InputConfig;

// A renderer for one session: built from the configuration (or refused with a reason), then
// given every new record in order on the service's thread.
template <typename R>
concept InputRenderer = requires(InputConfig config, R& renderer, const Event& event) {
  { R::from_config(std::move(config)) } -> std::same_as<std::expected<R, std::string>>;
  { renderer.render_event(event) } -> std::same_as<std::expected<void, RendererError>>;
};

struct InputServiceCommand {
  struct Stop {};
  Stop value;
};

namespace detail {

// The thread's shared steps, independent of the renderer.
void log_start_without_config();
void log_renderer_refused(const std::string& reason);
void log_receive_failed();
void log_lost(const sorvik_net::session::LostBatch& lost);
void log_client_ack();
void log_unexpected_type(std::uint8_t type);
void log_stop();
void log_command_failed();
void log_render_error(const RendererError& error);
void send_ack(const sorvik_utils::channel::Sender<sorvik_net::runtime::SocketSendEvent>& session,
              const EventStream<Event>& stream);
void update_cursor(const sorvik_runtime::store::GlobalState& state, const Event& event);

}  // namespace detail

template <InputRenderer R>
struct InputServiceState {
  R renderer;
  sorvik_utils::channel::Sender<sorvik_net::runtime::SocketSendEvent> session;
  EventStream<Event> stream;
  sorvik_runtime::store::GlobalState state;

  // One type-2 payload: take it, render what is new, acknowledge.
  void process_event_data(const sorvik_net::protocol::NetworkMessage& message) {
    if (!stream.update_with_message(message)) return;
    while (auto record = stream.pop_front()) {
      detail::update_cursor(state, *record);
      if (auto rendered = renderer.render_event(*record); !rendered) detail::log_render_error(rendered.error());
    }
    detail::send_ack(session, stream);
  }
};

inline constexpr std::size_t kEventStreamCapacity = 1024;

template <InputRenderer R>
void thread_loop(SessionSenders senders, std::optional<InputConfig> config,
                 sorvik_utils::channel::Receiver<DatagramEvent> events,
                 sorvik_utils::channel::Receiver<InputServiceCommand> commands) {
  namespace ch = sorvik_utils::channel;
  if (!config) {
    detail::log_start_without_config();
    return;
  }
  auto state_tree = config->state;
  auto renderer = R::from_config(std::move(*config));
  if (!renderer) {
    detail::log_renderer_refused(renderer.error());
    return;
  }
  InputServiceState<R> state{std::move(*renderer), senders.session, EventStream<Event>::with_capacity(kEventStreamCapacity),
                             std::move(state_tree)};
  senders = {};
  bool running = true;
  ch::Select select;
  select.recv(events, [&](std::expected<DatagramEvent, ch::RecvError> event) {
    if (!event) {
      detail::log_receive_failed();
      running = false;
      return;
    }
    if (auto* lost = std::get_if<DatagramEvent::Lost>(&event->value)) {
      detail::log_lost(lost->run);
      return;
    }
    const auto& message = std::get<DatagramEvent::Message>(event->value).message;
    switch (message.header.msg_type) {
      case 1: detail::log_client_ack(); break;
      case 2: state.process_event_data(message); break;
      default: detail::log_unexpected_type(message.header.msg_type); break;
    }
  });
  select.recv(commands, [&](std::expected<InputServiceCommand, ch::RecvError> command) {
    if (!command) {
      detail::log_command_failed();
    } else {
      detail::log_stop();
    }
    running = false;
  });
  while (running) select.wait();
}

class InputService final : public DynamicOnceService {
 public:
  InputService(sorvik_utils::channel::Sender<InputServiceCommand> commands, sorvik_utils::thread::JoinHandle<void> thread)
      : commands_(std::move(commands)), thread_(std::move(thread)) {}
  // Dropped without stop: the thread sees its command channel close and ends; it is joined here.
  ~InputService() override;

  void update_network_quality(NetworkQualityLock) override {}
  std::expected<void, ServiceError> stop() && override;

 private:
  sorvik_utils::channel::Sender<InputServiceCommand> commands_;
  sorvik_utils::thread::JoinHandle<void> thread_;
};

// The configured service of either variant: the builder's state tree, the datagram-event channel
// (500) and the configuration that will_start stores.
template <InputRenderer R>
class InputConfiguredService final : public sorvik_services_shared::DgramOnlyConfiguredService {
 public:
  explicit InputConfiguredService(sorvik_runtime::store::GlobalState state) : state_(std::move(state)) {
    std::tie(tx_, rx_) = sorvik_utils::channel::bounded<DatagramEvent>(sorvik_services_shared::kServiceChannelCapacity);
  }

  Channel channel() const override { return Channel::Event; }
  std::size_t channel_capacity() const override { return sorvik_services_shared::kServiceChannelCapacity; }
  sorvik_utils::channel::Sender<DatagramEvent> new_sender() const override { return tx_; }

  void will_start(const SessionReadyState& ready) override { config_.emplace(InputConfig{ready.input_events_tx, state_}); }

  std::expected<std::unique_ptr<DynamicOnceService>, ServiceError> start(SessionSenders senders) && override {
    auto [cmd_tx, cmd_rx] = sorvik_utils::channel::bounded<InputServiceCommand>(0);
    auto thread = sorvik_utils::thread::spawn_named(
        "Input Service", [senders = std::move(senders), config = std::move(config_), events = std::move(rx_),
                          commands = std::move(cmd_rx)]() mutable {
          thread_loop<R>(std::move(senders), std::move(config), std::move(events), std::move(commands));
        });
    tx_ = {};
    return std::make_unique<InputService>(std::move(cmd_tx), std::move(thread));
  }

 private:
  sorvik_runtime::store::GlobalState state_;
  sorvik_utils::channel::Sender<DatagramEvent> tx_;
  sorvik_utils::channel::Receiver<DatagramEvent> rx_;
  std::optional<InputConfig> config_;
};

// The payload of a test record that asks the tablet to crash: first number 0, a crash action
// (identifier 1234) and the end sentinel (1235); 84 bytes.
sorvik_net::protocol::Bytes debug_create_crash_event();

}  // namespace sorvik_services_server::event
