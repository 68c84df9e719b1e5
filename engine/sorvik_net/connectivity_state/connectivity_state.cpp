/*
 * Runs connectivity on an inner thread and gives its owner a handle to it. The constructor builds
 * the channels, keeps one end of each and passes the others to the thread. Commands go in through
 * control_tx_ and answers come back through internal_state_rx_, which add_interface and
 * check_commands both read, so an answer taken by one is gone for the other. The active link is
 * read from a shared slot without a command, and shutdown ends the thread and joins it.
 */
#include "sorvik_net/connectivity_state/connectivity_state.h"
#include "sorvik_net/overloaded.h"

#include <stdexcept>
#include <thread>

#include "sorvik_utils/log.h"

namespace sorvik_net::connectivity_state {
namespace {

constexpr std::string_view kTarget = "sorvik_net::connectivity_state";
namespace log = sorvik_utils::log;
namespace ch = sorvik_utils::channel;

}  // namespace

// The member options_ is copied in the initializer list, before the parameter is moved into the
// thread's start, so the later waits still have their time limits.
ConnectivityState::ConnectivityState(std::shared_ptr<LinkSettings> settings, ConnectivityOptions options)
    : active_quality_(std::make_shared<QualitySlot::element_type>()),
      has_wifi_interface_(std::make_shared<std::atomic<bool>>(false)),
      options_(options) {
  // Outbound events are sent by holders of static_senders_ and received by the thread; for the
  // inbound batches below, the roles are reversed.
  auto [stream_out_tx, stream_out_rx] = ch::bounded<runtime::SocketSendEvent>(kStaticStreamCapacity);
  auto [session_out_tx, session_out_rx] = ch::unbounded<runtime::SocketSendEvent>();
  auto [stream_in_tx, stream_in_rx] = ch::bounded<session::MessageBatch>(0);
  auto [session_in_tx, session_in_rx] = ch::bounded<session::MessageBatch>(0);
  auto [lost_tx, lost_rx] = ch::unbounded<session::LostBatch>();
  auto [disconnected_tx, disconnected_rx] = ch::bounded<std::monostate>(1);
  static_senders_ = {stream_out_tx, session_out_tx, disconnected_rx};
  disconnected_tx_ = disconnected_tx;
  static_receivers_ = {stream_in_rx, session_in_rx, lost_rx};
  // Kept as a member because add_interface passes a sender for lost batches along with each new
  // interface.
  lost_tx_ = lost_tx;
  // One command type serves two channels: control runs from this object to the thread, internal
  // from the thread back.
  auto [control_tx, control_rx] = ch::bounded<ConnectivityCommand>(kCommandCapacity);
  auto [internal_tx, internal_rx] = ch::bounded<ConnectivityCommand>(kCommandCapacity);
  control_tx_ = control_tx;
  internal_state_rx_ = internal_rx;
  // The thread shares the quality slot and the Wi-Fi flag by pointer, so what it stores there is
  // visible here without a message.
  inner_thread_.emplace(new_with_start(control_rx, internal_tx, FlowToOutbound{stream_out_rx, session_out_rx},
                                       FlowToInbound{stream_in_tx, session_in_tx}, active_quality_,
                                       has_wifi_interface_, std::move(settings), std::move(options)));
  // Only these two adapter types get external socket channels; add_interface passes none for the
  // others.
  external_socket_channels_.emplace(ResolvedAdapterType::P2PWiFi, external_socket::ExternalSocketChannels());
  external_socket_channels_.emplace(ResolvedAdapterType::P2PUSB, external_socket::ExternalSocketChannels());
}

// Also fine after an explicit shutdown(): the thread handle is already gone by then, so nothing is
// joined twice.
ConnectivityState::~ConnectivityState() {
  log::info(kTarget, "ConnectivityState Drop'd.");
  shutdown();
}

std::optional<DiscoveredInterfaceResult> ConnectivityState::add_interface(listener::PendingConnectedSession pending) {
  // Read before pending is moved away below; the timeout message still needs it.
  const auto type = pending.pending_connected_session.resolved_adapter_type();
  std::optional<external_socket::ExternalSocketChannels> channels;
  // Copied, so the map keeps its entry for external_socket_channels_ref and for a later interface
  // of the same type.
  if (auto it = external_socket_channels_.find(type); it != external_socket_channels_.end()) channels = it->second;
  PendingDiscoveredInterface discovered(std::move(pending), std::move(channels), lost_tx_);
  if (auto sent = control_tx_.send({ConnectivityCommand::DiscoveredInterface{std::move(discovered)}}); !sent) {
    log::error(kTarget, "Error adding connectivity interface: SendError {{ .. }}");
  }
  // Tested only after a poll that brought no command, so the wait can overrun it by part of a
  // poll. With a deadline of 5 s and polls of 2 s, quiet polls end at 2, 4 and 6 s, and the call
  // gives up at 6 s.
  const auto deadline = ch::Clock::now() + options_.add_interface_deadline;
  for (;;) {
    auto command = internal_state_rx_.recv_timeout(options_.add_interface_poll);
    if (command) {
      // Takes whatever command comes first. Anything but the awaited result is logged and used up,
      // so check_commands won't report it later, and a command with no handler throws out of this
      // call.
      auto result = process_cmd_from_inner(std::move(*command));
      if (auto* processed = std::get_if<ConnectivityCommandResult::ProcessedDiscoveredInterface>(&result.value)) {
        return processed->result;
      }
      log::warn(kTarget, "Ignoring unexpected command while waiting for add interface result: {}", result.debug());
      continue;
    }
    const bool closed = command.error() == ch::RecvTimeoutError::Disconnected;
    log::info(kTarget, "Time out waiting for command: {}", closed ? "Disconnected" : "Timeout");
    // A closed channel answers at once; waiting out the slice keeps this to a few lines.
    if (closed) std::this_thread::sleep_for(options_.add_interface_poll);
    if (ch::Clock::now() >= deadline) {
      log::warn(kTarget, "Failed to get expected connectivity add interface result for discovered session: {}",
                connectivity::adapter_type_name(type));
      return std::nullopt;
    }
  }
}

// Never waits. An empty channel and a closed one both give nothing, so the end of the thread is
// learnt from its Terminated command.
std::optional<ConnectivityCommandResult> ConnectivityState::check_commands() {
  auto command = internal_state_rx_.try_recv();
  if (!command) return std::nullopt;
  return process_cmd_from_inner(std::move(*command));
}

// Turns a command from the thread into a result for the owner. The lambdas with an exact type win
// over the generic one, which catches the remaining commands, such as Shutdown, that this class
// sends to the thread but doesn't accept from it.
ConnectivityCommandResult ConnectivityState::process_cmd_from_inner(ConnectivityCommand command) {
  return std::visit(
      Overloaded{
          [](ConnectivityCommand::UpdatedNetworkQuality&) {
            log::info(kTarget, "Internal state updated nq");
            return ConnectivityCommandResult{ConnectivityCommandResult::UpdatedNetworkQuality{}};
          },
          [](ConnectivityCommand::Terminated&) {
            log::info(kTarget, "Received shutdown/termination notice from internal state. Informing manager\u2026");
            return ConnectivityCommandResult{ConnectivityCommandResult::Terminated{}};
          },
          [](ConnectivityCommand::ProcessedDiscoveredInterface& p) {
            return ConnectivityCommandResult{ConnectivityCommandResult::ProcessedDiscoveredInterface{p.result}};
          },
          [&](auto&) -> ConnectivityCommandResult {
            throw std::logic_error("not implemented: " + command.to_string() +
                                   " is not supported for connectivity internal state to external state");
          },
      },
      command.value);
}

// Takes two locks in order, the slot's and then that of the quality record in it. An empty slot
// means no active link. The type is copied out, so the result holds no lock.
std::optional<ConnectionInfo> ConnectivityState::active_connection() const {
  const auto slot = active_quality_->read();
  if (!*slot) return std::nullopt;
  return ConnectionInfo{(**slot)->read()->connection_type};
}

// The constructor adds this entry, so a miss means a broken invariant and throws instead of
// returning an empty value. The reference is valid as long as the map entry is.
const external_socket::ExternalSocketChannels& ConnectivityState::external_socket_channels_ref() const {
  auto it = external_socket_channels_.find(ResolvedAdapterType::P2PWiFi);
  if (it == external_socket_channels_.end()) {
    throw std::logic_error("Expected static external socket channels for P2PWiFi");
  }
  return it->second;
}

external_socket::ExternalSocketFFIChannelsCollection ConnectivityState::external_socket_channel_collection() const {
  external_socket::ExternalSocketFFIChannelsCollection out;
  for (const auto& [type, channels] : external_socket_channels_) out.channels.push_back({channels.ffi_channels(), type});
  return out;
}

// Makes a single attempt without waiting: if the command queue is full or closed, the request is
// only logged as failed. No answer is awaited, so the socket may still be open on return.
void ConnectivityState::shutdown_external(ResolvedAdapterType type) {
  log::info(kTarget, "Shutting down external socket connectivity");
  if (auto sent = control_tx_.try_send({ConnectivityCommand::ShutdownExternalSocket{type}}); !sent) {
    log::error(kTarget, "Failed to send shutdown external socket command: {}", sent.error().message());
  }
}

void ConnectivityState::shutdown() {
  log::info(kTarget, "Shutting down connectivity");
  // Bounded, unlike a plain try: ten queued commands must not make the hand-off fail while the
  // thread is alive; and once the thread has gone the send fails at once.
  if (auto sent = control_tx_.send_timeout({ConnectivityCommand::Shutdown{}}, options_.shutdown_send_timeout); !sent) {
    log::error(kTarget, "Error informing inner connectivity to shutdown: {}",
               sent.error().is_timeout() ? "Timeout(..)" : "Disconnected(..)");
  }
  // Emptying the member before the join makes a repeated call skip this block. The join is tried
  // even when the command above could not be delivered, and it waits for the thread to end.
  if (auto handle = std::exchange(inner_thread_, std::nullopt)) {
    log::info(kTarget, "Joining main connectivity processing thread.");
    // A failure inside the thread comes back as a value and is logged, so the destructor can still
    // finish.
    if (auto joined = handle->join(); !joined) {
      log::error(kTarget, "Error while tying to join main connectivity processing thread: {}",
                 joined.error().message.value_or("Any { .. }"));
    }
  }
  log::info(kTarget, "Connectivity processing has shutdown.");
}

}  // namespace sorvik_net::connectivity_state
