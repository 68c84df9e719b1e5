/*
 * Keeps the router in one of two states and lets each call act on the one that holds. Before the
 * start, registrations write into the tables kept here; afterwards they become commands, because
 * the tables and the session receivers have been moved into the thread. What remains on this side
 * is the command sender and the join handle. Stopping offers Stop for a limited time, closes the
 * command channel if that fails, and then joins the thread.
 */
#include "sorvik_net/router/router.h"

#include "sorvik_utils/log.h"

namespace sorvik_net::router {

namespace {
constexpr std::string_view kRouterTarget = "sorvik_net::router";
namespace log = sorvik_utils::log;
namespace ch = sorvik_utils::channel;
}  // namespace

Router::Router(session::SessionReceivers receivers, RouterOptions options)
    : options_(options), state_(NotStarted{RouterSenders(options.delivery), std::move(receivers)}) {}

// Callers must have ruled out NotStarted, since std::get throws on the wrong alternative. The
// command channel has no buffer, so a send returns once the thread has taken the command, which
// can be before the command is applied.
bool Router::send_command(RouterCommand command, std::string_view failure_text) {
  auto sent = std::get<Started>(state_).cmd_sender.send(std::move(command));
  if (sent) return true;
  log::error(kRouterTarget, "{}{}", failure_text, ch::to_string(sent.error()));
  return false;
}

void Router::register_dgram_sender(protocol::Channel channel, DgramSender sender) {
  log::debug(kRouterTarget, "Registering dgram sender for {}", protocol::channel_name(channel));
  // No locking is needed on this path: the thread does not exist yet, so nothing else can reach
  // the table.
  if (auto* idle = std::get_if<NotStarted>(&state_)) return idle->senders.insert_dgram(channel, std::move(sender));
  send_command({RouterCommand::RegisterDgramSender{channel, std::move(sender)}}, "Error registering router dgram sender: ");
}

void Router::register_stream_sender(protocol::Channel channel, StreamSender sender) {
  log::trace(kRouterTarget, "Registering sender for {}", protocol::channel_name(channel));
  if (auto* idle = std::get_if<NotStarted>(&state_)) return idle->senders.insert_stream(channel, std::move(sender));
  send_command({RouterCommand::RegisterStreamSender{channel, std::move(sender)}},
               "Error registering router stream sender: ");
}

void Router::register_unhandled_stream_sender(BatchSender sender) {
  if (auto* idle = std::get_if<NotStarted>(&state_)) return idle->senders.set_unhandled_stream(std::move(sender));
  send_command({RouterCommand::UpdateUnhandledStreamSender{std::move(sender)}},
               "Error updating router unhandled stream sender: ");
}

void Router::register_unhandled_session_sender(BatchSender sender) {
  if (auto* idle = std::get_if<NotStarted>(&state_)) return idle->senders.set_unhandled_session(std::move(sender));
  send_command({RouterCommand::UpdateUnhandledSessionSender{std::move(sender)}},
               "Error updating router unhandled session sender: ");
}

void Router::register_unhandled_lost_sender(std::optional<LostSender> sender) {
  if (auto* idle = std::get_if<NotStarted>(&state_)) return idle->senders.set_unhandled_lost(std::move(sender));
  send_command({RouterCommand::UpdateUnhandledLostSender{std::move(sender)}},
               "Error updating router unhandled lost sender: ");
}

void Router::start_router() {
  auto* idle = std::get_if<NotStarted>(&state_);
  if (!idle) {
    log::warn(kRouterTarget, "Started router when it already is started...");
    return;
  }
  auto [cmd_tx, cmd_rx] = ch::bounded<RouterCommand>(0);
  // The counts have to be read before the lambda below takes the tables away.
  log::info(kRouterTarget, "Starting router with {} dgram {} stream senders", idle->senders.dgram_count(),
            idle->senders.stream_count());
  auto handle = sorvik_utils::thread::spawn_named(
      "Router Runtime",
      [senders = std::move(idle->senders), receivers = std::move(idle->receivers), cmd_rx = std::move(cmd_rx)]() mutable {
        run_router(std::move(senders), std::move(receivers), std::move(cmd_rx));
      });
  // The switch comes last because idle points into state_: assigning earlier would destroy the
  // tables and receivers before they were moved into the thread.
  state_ = Started{std::move(cmd_tx), std::move(handle)};
}

void Router::stop() && {
  auto* started = std::get_if<Started>(&state_);
  if (!started) {
    log::warn(kRouterTarget, "Router already stopped");
    state_ = Started{};  // releases the tables and receivers now
    return;
  }
  // With the default timings, a waiting send looks for commands every 50 ms, so a busy thread
  // usually meets this offer well within the 3000 ms.
  auto sent = started->cmd_sender.send_timeout(RouterCommand{RouterCommand::Stop{}}, options_.stop_wait);
  if (!sent) {
    log::error(kRouterTarget, "Timed out while attempting to send stop command to router: {}", sent.error().message());
    // A thread that never took Stop still ends once its command channel closes.
    started->cmd_sender = {};
  }
  log::info(kRouterTarget, "Router informed to stop, waiting for thread exit");
  // The join has no time limit. That is why the sender is closed above when Stop was not
  // delivered: with it open, the thread could go on waiting for commands.
  if (auto joined = started->join_handle.join(); !joined) {
    log::error(kRouterTarget, "Error stopping Router thread: Any {{ {} }}", joined.error().message.value_or(".."));
  }
  log::info(kRouterTarget, "Router shutdown complete");
  started->cmd_sender = {};
}

}  // namespace sorvik_net::router
