/*
 * Runs the router's event loop on one thread. A single wait set calls a handler for a stream
 * batch, a datagram batch, a lost list or a command; the handlers deliver through RouterSenders or
 * change the state, and the loop goes on while the state is Routing. A delivery stuck on a full
 * channel calls back into the loop object to look for Stop. Registrations found that way are
 * queued until the delivery is over, so the tables do not change under a send.
 */
#include "sorvik_net/router/router_thread.h"

#include <fmt/format.h>

#include <vector>

#include "sorvik_net/runtime/datagram/bookkeeping_v2/lost_message.h"
#include "sorvik_utils/log.h"

namespace sorvik_net::router {

namespace {
constexpr std::string_view kRouterThreadTarget = "sorvik_net::router";
namespace log = sorvik_utils::log;
namespace ch = sorvik_utils::channel;

std::string highlighted(const std::string& text) { return fmt::format("\x1b[48;5;220m{}\x1b[0m", text); }

// The handlers and the stop callback capture this, so the object must stay where it was built;
// run_router constructs and runs it in one expression.
class RouterLoop {
 public:
  RouterLoop(RouterSenders senders, session::SessionReceivers receivers, CommandReceiver commands)
      : senders_(std::move(senders)), receivers_(std::move(receivers)), commands_(std::move(commands)) {
    // Lets a waiting send inside senders_ notice Stop. Without it, the thread would block in that
    // send and read no command until the receiver made room or went away.
    senders_.set_stop_requested([this] { return take_commands_while_delivering(); });
  }

  void run() {
    log::info(kRouterThreadTarget, "Router starting with lost rx: {}", receivers_.lost ? "Some(Receiver { .. })" : "None");
    // The receivers never change, so one wait set serves every pass.
    ch::Select select;
    select.recv(receivers_.stream, [this](std::expected<MessageBatch, ch::RecvError> batch) {
      if (!batch) return broken_message_receiver("[stream_runtime_rx_token]");
      report("Unexpected error dispatching stream msg: ", senders_.dispatch_contiguous(std::move(*batch)));
    });
    select.recv(receivers_.session, [this](std::expected<MessageBatch, ch::RecvError> batch) {
      if (!batch) return broken_message_receiver("[session_data_rx_token]");
      report("Unexpected error dispatching [session_data_rx_token] msg: ",
             senders_.dispatch_packets(std::move(*batch)));
    });
    if (receivers_.lost) {
      select.recv(*receivers_.lost, [this](std::expected<LostBatch, ch::RecvError> lost) {
        if (!lost) {
          log::error(kRouterThreadTarget, "Router error with incoming lost msgs: {} - exiting router thread",
                     ch::to_string(lost.error()));
          // Unlike a broken message receiver, a broken lost receiver ends the thread without
          // waiting for Stop.
          state_ = State::Ended;
          return;
        }
        // The text of the whole list is built only when it will be written.
        if (log::enabled(log::Level::Trace)) {
          log::trace(kRouterThreadTarget, "{}",
                     highlighted("Router LossRX: " + runtime::datagram::bookkeeping_v2::debug_list(*lost)));
        }
        report("Unexpected router error while dispatching lost msgs: ",
               senders_.dispatch_lost_messages(std::move(*lost)));
      });
    }
    select.recv(commands_, [this](std::expected<RouterCommand, ch::RecvError> command) {
      if (!command) return broken_commands(command.error());
      if (command->is_stop()) return stop();
      senders_.apply(std::move(*command));
    });

    while (state_ == State::Routing) {
      select.wait();
      // Runs before the next wait, so queued registrations take effect ahead of commands received
      // later and the owner's order is kept.
      apply_pending();
    }
    // Ended skips this wait: after a Stop that was already taken, should_exit would block for a
    // further command.
    if (state_ == State::WaitingForStop) should_exit(commands_);
    log::info(kRouterThreadTarget, "Router thread exiting");
  }

 private:
  enum class State { Routing, WaitingForStop, Ended };

  void report(std::string_view prefix, std::expected<void, RouterError> dispatched) {
    // Interrupted stays silent here because stop or broken_commands has already logged the reason.
    if (dispatched || dispatched.error().kind == RouterError::Kind::Interrupted) return;
    log::error(kRouterThreadTarget, "{}{}", prefix, dispatched.error().display());
  }

  void broken_message_receiver(std::string_view token) {
    log::warn(kRouterThreadTarget, "Router error with incoming stream {}. {} - Will block until recv updated session cmd.", token,
              ch::to_string(ch::RecvError::Disconnected));
    state_ = State::WaitingForStop;
  }

  void broken_commands(ch::RecvError error) {
    log::error(kRouterThreadTarget, "Error receiving router command, shutting down: {}", ch::to_string(error));
    state_ = State::Ended;
  }

  void stop() {
    log::info(kRouterThreadTarget, "Stopping router");
    state_ = State::Ended;
  }

  // Called between attempts of a waiting send: Stop (or a gone owner) gives the send up, other
  // commands wait until the item is handled.
  bool take_commands_while_delivering() {
    // Reads until the channel is empty, so a Stop that follows a registration can be found in the
    // same call. The registration is still applied by apply_pending before the loop ends.
    for (;;) {
      auto command = commands_.try_recv();
      if (!command) {
        if (command.error() == ch::TryRecvError::Empty) return false;
        broken_commands(ch::RecvError::Disconnected);
        return true;
      }
      if (command->is_stop()) {
        stop();
        return true;
      }
      // Applying it here could assign to the very table entry whose sender the waiting send is
      // using.
      pending_.push_back(std::move(*command));
    }
  }

  void apply_pending() {
    for (auto& command : pending_) senders_.apply(std::move(command));
    pending_.clear();
  }

  RouterSenders senders_;
  session::SessionReceivers receivers_;
  CommandReceiver commands_;
  std::vector<RouterCommand> pending_;
  State state_ = State::Routing;
};
}  // namespace

void run_router(RouterSenders senders, session::SessionReceivers receivers, CommandReceiver commands) {
  RouterLoop(std::move(senders), std::move(receivers), std::move(commands)).run();
}

void should_exit(const CommandReceiver& commands) {
  for (;;) {
    // Commands are still taken in this state because the owner's send on the unbuffered channel
    // would otherwise block until the thread ended.
    auto command = commands.recv();
    if (!command) {
      log::error(kRouterThreadTarget, "Error receiving router command, shutting down: {}", ch::to_string(command.error()));
      return;
    }
    if (command->is_stop()) {
      log::info(kRouterThreadTarget, "Stopping router");
      return;
    }
    log::warn(kRouterThreadTarget, "Router ignored cmd while waiting for updated sessions");
  }
}

}  // namespace sorvik_net::router
