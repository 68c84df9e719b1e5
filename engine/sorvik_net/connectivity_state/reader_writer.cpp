/*
 * Runs the connectivity processing loop on a named thread and moves data between the static
 * channels and the sessions held by the state. Outgoing events go from the outbound receivers to
 * send_msg, incoming batches go from each interface through hand_over to the inbound senders, and
 * commands go to handle_command. While hand_over waits for the router it stashes arriving
 * commands, and the loop empties that stash before it waits on the channels again. new_with_start
 * builds the state on the calling thread and gives it to the new thread, which destroys it once
 * the loop has ended.
 */
#include "sorvik_net/connectivity_state/reader_writer.h"
#include "sorvik_net/overloaded.h"

#include <deque>
#include <stdexcept>

#include "sorvik_utils/debug_text.h"
#include "sorvik_utils/log.h"

namespace sorvik_net::connectivity_state {
namespace {

constexpr std::string_view kReaderWriterTarget = "sorvik_net::connectivity_state::inner_state";
namespace log = sorvik_utils::log;
namespace ch = sorvik_utils::channel;

class Loop {
 public:
  Loop(InnerState& state, const CommandReceiver& control, const FlowToOutbound& outbound, const FlowToInbound& inbound,
       LinkSettings& settings)
      : state_(state), control_(control), outbound_(outbound), inbound_(inbound), settings_(settings) {}

  void run() {
    // The observer and the ticker are made once, before the loop; a ticker made on each pass would
    // start its period again every time.
    auto preference = settings_.observe_key(kPreferenceKey);
    auto status = ch::tick(state_.options().status_period);
    while (!exit_) {
      // Stashed commands arrived before anything still in the control channel, so they go first
      // and in order. A Shutdown among them leaves the later ones unhandled.
      while (!stashed_.empty() && !exit_) {
        auto command = std::move(stashed_.front());
        stashed_.pop_front();
        handle_command(std::move(command));
      }
      if (exit_) break;
      pass();
      // A Shutdown taken inside pass has already shut the state down, so the periodic work below
      // must not run on it.
      if (exit_) break;
      poll_preference(preference);
      if (status.try_recv()) log::info(kReaderWriterTarget, "{}", state_.status_line());
      state_.check_runtime_termination();
      state_.check_unresponsive(std::chrono::steady_clock::now());
    }
    log::info(kReaderWriterTarget, "Thread `Connectivity: Main processing` will exit.");
  }

 private:
  void pass() {
    // The selection is built anew on each pass because a command can change the interface lists
    // and the two conditions below.
    ch::Select select;
    // The stream side is never dropped; while its deferred list is full its producers wait on the
    // bounded static channel instead.
    if (!state_.stream_deferred_full()) {
      select.recv(outbound_.stream, [&](std::expected<runtime::SocketSendEvent, ch::RecvError> e) {
        if (!e) {
          log::error(kReaderWriterTarget, "Connectivity error while consuming static tcp rx: RecvError");
          return;
        }
        state_.send_msg(SocketRole::Stream, std::move(*e));
      });
    }
    select.recv(outbound_.session, [&](std::expected<runtime::SocketSendEvent, ch::RecvError> e) {
      if (!e) {
        log::error(kReaderWriterTarget, "Connectivity error while consuming static session data rx: RecvError");
        return;
      }
      state_.send_msg(SocketRole::Session, std::move(*e));
    });
    select.recv(control_, [&](std::expected<ConnectivityCommand, ch::RecvError> c) {
      if (!c) {
        log::error(kReaderWriterTarget, "Connectivity error on control rx: RecvError");
        return;
      }
      handle_command(std::move(*c));
    });
    // Deactivated interfaces are listened to as well, so batches they still deliver reach the
    // router.
    auto add_inputs = [&](bool stream) {
      for (const auto* list : {&state_.interfaces(), &state_.deactivated()}) {
        for (const auto& i : *list) {
          const auto& rs = i.running_session;
          // The handler runs later, in wait_timeout, when add_inputs has returned; it therefore
          // holds its own copy of `stream`, since a reference to the parameter would dangle.
          select.recv(stream ? rs.stream_runtime().delivery_receiver() : rs.session_runtime().batch_receiver(),
                      [&, stream](std::expected<session::MessageBatch, ch::RecvError> b) {
                        if (!b) {
                          log::error(kReaderWriterTarget, "{}",
                                     stream ? "Disconnected channel while coalescing coordinator stream interface"
                                            : "Disconnected channel while coalescing coordinator session interface");
                          return;
                        }
                        hand_over(stream ? inbound_.stream : inbound_.session, std::move(*b), stream);
                      });
        }
      }
    };
    add_inputs(true);
    add_inputs(false);
    if (!state_.peer_ready()) {
      // The timer starts afresh with each pass, so it measures quiet time within this pass and not
      // the time since the last check.
      select.recv(ch::after(state_.options().peer_ready_tick), [&](std::expected<ch::Instant, ch::RecvError> t) {
        if (!t) {
          log::error(kReaderWriterTarget, "Connectivity error while attempting peer ready check: {}", ch::to_string(t.error()));
          return;
        }
        state_.peer_ready_check();
      });
    }
    // With nothing to receive, the wait ends after source_wait so that run still gets to its
    // periodic work.
    select.wait_timeout(state_.options().source_wait);
  }

  // Waits for the router to take the batch, watching the control channel meanwhile: once the
  // router has stopped, nobody reads the static inbound channel although the state still holds
  // its receiver, and only a Shutdown ends the wait.
  void hand_over(const session::BatchSender& to, session::MessageBatch batch, bool stream) {
    for (;;) {
      auto sent = to.send_timeout(std::move(batch), state_.options().handover_slice);
      if (sent) return;
      if (sent.error().is_disconnected()) {
        log::error(kReaderWriterTarget, "{}: SendError {{ .. }}",
                   stream ? "Failed to send incoming stream messages" : "Failed to coalesce incoming session messages");
        return;
      }
      // A timed-out send gives the batch back in its error; taking it back lets the next round
      // retry the same batch, so order is kept.
      batch = std::move(sent.error().value);
      auto command = control_.try_recv();
      if (!command) continue;
      // The kind must be read before the next line moves the command into the stash.
      const bool shutdown = std::holds_alternative<ConnectivityCommand::Shutdown>(command->value);
      stashed_.push_back(std::move(*command));
      // The Shutdown is only stashed here and exit_ is still false, so run does one more round of
      // periodic work before it handles the stash and stops. Other commands wait there until the
      // batch is taken.
      if (shutdown) {
        log::error(kReaderWriterTarget, "Shutdown while the router is not taking incoming {} messages: dropping a batch of {}",
                   stream ? "stream" : "session", batch.size());
        return;
      }
    }
  }

  void handle_command(ConnectivityCommand command) {
    std::visit(Overloaded{
                   [&](ConnectivityCommand::DiscoveredInterface& d) {
                     state_.report_processed(state_.add_interface(std::move(d.pending)));
                   },
                   [&](ConnectivityCommand::ShutdownExternalSocket& s) {
                     log::debug(kReaderWriterTarget, "recv shutdown_external {}", connectivity::adapter_type_name(s.type));
                     state_.shutdown_external(s.type);
                   },
                   [&](ConnectivityCommand::Shutdown&) {
                     state_.shutdown();
                     exit_ = true;
                   },
                   [&](auto&) {
                     // Reached by UpdatedNetworkQuality, Terminated and
                     // ProcessedDiscoveredInterface, which this loop does not accept as input.
                     // Nothing in the loop catches the exception, so it ends run.
                     throw std::logic_error("not implemented: Not yet implemented " + command.to_string());
                   },
               },
               command.value);
  }

  // Takes at most one event per pass and never waits; an empty channel is the normal case and is
  // passed over silently. The event is compared with the key's name, and the state is told only
  // that the preference changed.
  void poll_preference(const ch::Receiver<std::string>& preference) {
    auto event = preference.try_recv();
    if (!event) {
      if (event.error() == ch::TryRecvError::Disconnected) {
        log::error(kReaderWriterTarget, "State sync observer failed: {}", ch::to_string(event.error()));
      }
      return;
    }
    if (*event == kPreferenceKey) {
      state_.on_preference_changed();
    } else {
      log::warn(kReaderWriterTarget, "Unexpected event for observer on {}: {}", kPreferenceKey,
                sorvik_utils::debug_text::quoted(*event));
    }
  }

  // These are references, so what they name must outlive the loop; on the processing thread they
  // are the captures of the thread's closure.
  InnerState& state_;
  const CommandReceiver& control_;
  const FlowToOutbound& outbound_;
  const FlowToInbound& inbound_;
  LinkSettings& settings_;
  std::deque<ConnectivityCommand> stashed_;  // taken while a hand-over waited; handled first
  bool exit_ = false;
};

}  // namespace

void start_reader_writer(InnerState& state, const CommandReceiver& control, const FlowToOutbound& outbound,
                         const FlowToInbound& inbound, LinkSettings& settings) {
  Loop(state, control, outbound, inbound, settings).run();
}

sorvik_utils::thread::JoinHandle<void> new_with_start(CommandReceiver control, CommandSender external_state_tx,
                                                      FlowToOutbound outbound, FlowToInbound inbound,
                                                      QualitySlot active_quality, SharedFlag has_wifi_interface,
                                                      std::shared_ptr<LinkSettings> settings,
                                                      ConnectivityOptions options) {
  // `settings` is copied here and not moved, because the closure below needs its own share of it.
  auto state = std::make_unique<InnerState>(std::move(external_state_tx), std::move(active_quality),
                                            std::move(has_wifi_interface), settings, std::move(options));
  log::info(kReaderWriterTarget, "Starting thread {}", kThreadName);
  return sorvik_utils::thread::spawn_named(
      kThreadName, [state = std::move(state), control = std::move(control), outbound = std::move(outbound),
                    inbound = std::move(inbound), settings = std::move(settings)]() mutable {
        start_reader_writer(*state, control, outbound, inbound, *settings);
        // Destroys the state on this thread while the channel ends and settings captured beside it
        // still exist.
        state.reset();
      });
}

}  // namespace sorvik_net::connectivity_state
