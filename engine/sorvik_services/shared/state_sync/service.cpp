/*
 * Runs a worker thread that waits on three inputs: commands, messages from the peer and a ticker.
 * On a tick, observed changes are merged per key, filtered against the store's remote map, split
 * to message size and sent. Incoming messages are decoded, matched to a store by channel, admitted
 * into that same map and then written, so the map links the two directions. Starting a configured
 * service moves the receiving ends into the worker and leaves the running handle with just the
 * command sender and the thread to join.
 */
#include "sorvik_services/shared/state_sync/service.h"

#include <fmt/format.h>

#include <set>

#include "sorvik_services/shared/state_sync/protocol.h"
#include "sorvik_services/shared/state_sync/remote_state.h"
#include "sorvik_utils/log.h"

namespace sorvik_services_shared::state_sync {
namespace {

constexpr std::string_view kServiceTarget = "sorvik_services_shared::state_sync";
namespace log = sorvik_utils::log;
namespace ch = sorvik_utils::channel;
using protocol::MessageType;
using protocol::SyncMessage;
using sorvik_net::protocol::channel_name;
using sorvik_net::protocol::NetworkMessage;

struct StateSyncState {
  sorvik_runtime_core::observe::FilteredObserver observer;
  std::shared_ptr<SomeStateSync> store;
  Channel channel;
  // What the peer is known to hold, and which of its entries it may write.
  RemoteState remote;
};

// A peer can send these at will: each line is written at most once per interval.
log::RateLimit not_peer_keys, too_large_values, unwritable_entries, undecodable_messages, unknown_types;

std::string entries_text(const SyncMessage& m) {
  std::string out;
  for (const auto& [k, v] : m) out += fmt::format("\n{} = {}", k, v);
  return out;
}

NetworkMessage make_message(Channel channel, MessageType type, const SyncMessage& body) {
  return NetworkMessage::make(channel, static_cast<std::uint8_t>(type), protocol::encode(body));
}

// Cuts a change set into messages that fit; an entry too large alone is dropped with a line.
std::vector<SyncMessage> fit(SyncMessage message, Channel channel) {
  auto split = protocol::split_to_fit(std::move(message));
  for (const auto& key : split.dropped) {
    log::error(kServiceTarget, "state-sync ({}): dropping key {}: its value does not fit one message",
               channel_name(channel), key);
  }
  // A member of a local object is not moved implicitly on return; without the explicit move the
  // whole list of messages would be copied.
  return std::move(split.parts);
}

class Worker {
 public:
  Worker(ch::Sender<SocketSendEvent> stream, std::vector<StateSyncState> states,
         ch::Receiver<StateSyncServiceCommand> commands, ch::Receiver<SocketSendEvent> messages, Origin origin,
         StateSyncTimings timings)
      : stream_(std::move(stream)),
        states_(std::move(states)),
        commands_(std::move(commands)),
        messages_(std::move(messages)),
        origin_(origin),
        timings_(timings) {}

  // Sends the initial states before it first waits for input, so commands and peer messages stay
  // in their channels until that is done. A failed initial send ends the thread without entering
  // the loop.
  void run() {
    for (auto& s : states_) {
      if (!send_initial_state(s)) return;
    }
    auto ticker = timings_.ticks ? timings_.ticks() : ch::tick(timings_.tick);
    bool running = true;
    ch::Select select;
    select.recv(commands_, [&](std::expected<StateSyncServiceCommand, ch::RecvError> cmd) {
      // A closed command channel ends the loop just as Stop does. The destructor of the running
      // handle depends on this: it drops its sender and then joins.
      if (!cmd) {
        log::error(kServiceTarget, "Error on StateSyncService command channel: {}, shutting down", ch::to_string(cmd.error()));
        running = false;
        return;
      }
      if (std::holds_alternative<StateSyncServiceCommand::Stop>(cmd->value)) {
        log::info(kServiceTarget, "Stopping StateSync service");
        running = false;
        return;
      }
      log::info(kServiceTarget, "state-sync: update senders");
      // Takes over only the stream sender. The remote maps carry over, so values recorded through
      // the old stream still count as held by the peer.
      stream_ = std::get<StateSyncServiceCommand::UpdateSenders>(cmd->value).senders.stream;
    });
    select.recv(messages_, [&](std::expected<SocketSendEvent, ch::RecvError> event) {
      if (!event) {
        log::error(kServiceTarget, "Service channel rx gone, shutting down");
        running = false;
        return;
      }
      // Other kinds of socket event are ignored here.
      if (auto* m = std::get_if<SocketSendEvent::Message>(&event->value)) handle_received(m->message);
    });
    select.recv(ticker, [&](std::expected<ch::Instant, ch::RecvError>) {
      for (auto& s : states_) send_pending(s);
    });
    while (running) select.wait();
  }

 private:
  // Walks the whole store and keeps the keys this side publishes, then sends them in as many
  // messages as they need. Returns false only when a send fails, which tells run to end.
  bool send_initial_state(StateSyncState& s) {
    log::info(kServiceTarget, "Sending init message for origin: {}", sorvik_runtime_core::sync::to_string(origin_));
    const auto keys = s.store->synced_keys(origin_);
    // These views point into the strings of `keys`, which must therefore stay alive and unchanged
    // while the set is in use.
    const std::set<std::string_view> published(keys.begin(), keys.end());
    SyncMessage initial;
    auto it = s.store->iter();
    while (auto pair = it.next()) {
      if (published.contains(pair->key)) initial.insert_or_assign(std::move(pair->key), std::move(pair->value));
    }
    auto parts = fit(std::move(initial), s.channel);
    for (std::size_t i = 0; i < parts.size(); ++i) {
      // Only the first part is marked as the initial state: three parts go out as InitialState,
      // Update, Update. With no parts the loop sends nothing and the method still succeeds.
      const auto type = i == 0 ? MessageType::InitialState : MessageType::Update;
      if (auto sent = stream_.send(SocketSendEvent::message(make_message(s.channel, type, parts[i]))); !sent) {
        // The session is gone: nothing more can be carried, so the worker ends.
        log::error(kServiceTarget, "state-sync: Failed to send init message: {}, shutting down", sent.error().message());
        return false;
      }
      // The observer already existed before this walk, so a change made in between can be both in
      // this snapshot and queued in the observer. Recording what was sent lets the next tick drop
      // that duplicate.
      for (const auto& [k, v] : parts[i]) s.remote.record_sent(k, v);
    }
    return true;
  }

  void send_pending(StateSyncState& s) {
    // Merges the queued events by key, with a later event replacing an earlier one: x = 1, x = 2,
    // x = 3 within one tick leaves just x = 3.
    SyncMessage changes;
    auto drain = s.observer.try_iter();
    while (auto event = drain.next()) changes.insert_or_assign((*event)->keypath, (*event)->value);
    for (auto it = changes.begin(); it != changes.end();) {
      // Drops values the peer already has, whether it sent them or received them from here. A key
      // that goes from 1 to 2 and back to 1 within one tick still matches the recorded 1 and is
      // not sent.
      if (s.remote.holds(it->first, it->second)) {
        log::trace(kServiceTarget, "state-sync ({}): skipping key {} = {}", channel_name(s.channel), it->first, it->second);
        // Erasing invalidates the current iterator, so the loop continues from the one erase
        // returns and steps forward only in the other branch.
        it = changes.erase(it);
      } else {
        ++it;
      }
    }
    if (changes.empty()) return;
    log::trace(kServiceTarget, "state-sync ({}): sending {}", channel_name(s.channel), entries_text(changes));
    for (auto& part : fit(std::move(changes), s.channel)) {
      // The wait is bounded because this runs on the thread that also serves commands and received
      // messages. The limit applies to each part: at the default 500 ms, three parts can hold the
      // loop for about 1.5 s.
      auto sent = stream_.send_timeout(SocketSendEvent::message(make_message(s.channel, MessageType::Update, part)),
                                       timings_.send_wait);
      if (!sent) {
        log::error(kServiceTarget, "state-sync: Failed to send sync message: {}", sent.error().message());
        continue;
      }
      // Recorded only once the send has succeeded; otherwise `holds` would filter out a value that
      // never left this side.
      for (const auto& [k, v] : part) s.remote.record_sent(k, v);
    }
  }

  void handle_received(const NetworkMessage& message) {
    // Decoding comes before the type check, so a message with an unreadable body is reported as
    // undecodable whatever its type.
    auto decoded = protocol::decode(message.message_payload_slice());
    if (!decoded) {
      undecodable_messages.error(kServiceTarget, "Error processing StateSync ({}) message: {} original: {}",
                                 channel_name(message.header.channel), decoded.error().text(), message.display());
      return;
    }
    const auto type = message.header.msg_type;
    if (type == 3) {
      log::info(kServiceTarget, "Got verify!");
      return;
    }
    // Types 1 and 2 are handled alike: the entries are applied key by key, and keys the message
    // does not mention keep their values.
    if (type != 1 && type != 2) {
      unknown_types.error(kServiceTarget, "Received invalid message type: {}", type);
      return;
    }
    for (auto& s : states_) {
      // Stores are matched by channel alone; a message on a channel that no store uses changes
      // nothing.
      if (s.channel != message.header.channel) continue;
      // Every admitted entry is recorded before any is written, so writing them causes no echo.
      std::vector<const std::pair<const std::string, std::string>*> admitted;
      // The collected pointers refer to entries inside `decoded`, which outlives them and is not
      // modified, so no strings are copied.
      for (const auto& entry : *decoded) {
        if (admit(s, entry.first, entry.second)) admitted.push_back(&entry);
      }
      for (const auto* entry : admitted) write_entry(s, entry->first, entry->second);
    }
  }

  // The peer may write only the keys it publishes, with values of bounded size; a refused entry
  // is neither recorded nor written, and the rest of its message still applies.
  static bool admit(StateSyncState& s, const std::string& key, const std::string& value) {
    const auto refused = s.remote.admit(key, value);
    if (!refused) return true;
    if (*refused == Refusal::NotPublishedByPeer) {
      not_peer_keys.warn(kServiceTarget, "state-sync ({}): refused key {}: the peer does not publish it",
                         channel_name(s.channel), key);
    } else {
      too_large_values.warn(kServiceTarget, "state-sync ({}): refused key {}: its value of {} bytes is over the limit of {}",
                            channel_name(s.channel), key, value.size(), s.remote.max_value());
    }
    return false;
  }

  // Bytes of the key's type only.
  static void write_entry(StateSyncState& s, const std::string& key, const std::string& value) {
    // By now the entry is in the remote map, and it stays there even if this check or the write
    // fails: the map describes what the peer holds, not what this store holds.
    if (auto checked = s.store->check_value(key, value); !checked) {
      unwritable_entries.error(kServiceTarget, "Error setting raw key: {}: {}", key, checked.error().log_text());
      return;
    }
    if (auto written = s.store->set_raw(key, value); !written) {
      unwritable_entries.error(kServiceTarget, "Error setting raw key: {}: {}", key, written.error().log_text());
    }
  }

  ch::Sender<SocketSendEvent> stream_;
  std::vector<StateSyncState> states_;
  ch::Receiver<StateSyncServiceCommand> commands_;
  ch::Receiver<SocketSendEvent> messages_;
  Origin origin_;
  StateSyncTimings timings_;
};

}  // namespace

StateSyncServiceBuilder::StateSyncServiceBuilder(std::vector<SyncState> states, Origin origin,
                                                 StateSyncTimings timings)
    : states_(std::move(states)), origin_(origin), timings_(timings) {
  // Reads the member, since the parameter of the same purpose has already been moved from. The
  // channels end up in the same order as the states.
  for (const auto& s : states_) channels_.push_back(s.channel);
}

StateSyncServiceBuilder StateSyncServiceBuilder::one(std::shared_ptr<SomeStateSync> global_state, Origin origin) {
  return StateSyncServiceBuilder({{std::move(global_state), Channel::StateSync}}, origin);
}

StateSyncServiceBuilder StateSyncServiceBuilder::two(std::shared_ptr<SomeStateSync> global_state,
                                                     std::shared_ptr<SomeStateSync> app_state, Origin origin) {
  return StateSyncServiceBuilder(
      {{std::move(global_state), Channel::StateSync}, {std::move(app_state), Channel::AppSpecificStateSync}}, origin);
}

ConfiguredStateSyncService::ConfiguredStateSyncService(const StateSyncServiceBuilder& builder)
    : states_(builder.states()), channels_(builder.channels()), origin_(builder.origin()), timings_(builder.timings()) {
  // The channel is made here rather than in start, so senders can be handed out before the worker
  // exists; messages sent early wait in the queue.
  std::tie(tx_, rx_) = ch::bounded<SocketSendEvent>(kServiceChannelCapacity);
}

std::expected<std::unique_ptr<DynamicOnceService>, ServiceError> ConfiguredStateSyncService::start(
    SessionSenders senders) && {
  auto [cmd_tx, cmd_rx] = ch::bounded<StateSyncServiceCommand>(0);
  auto stream = std::move(senders.stream);
  // Keeps the stream sender and lets go of the others before the worker starts.
  senders = {};
  std::vector<StateSyncState> states;
  for (auto& s : states_) {
    // Observation starts before the worker walks the store, so changes made during the walk are
    // not missed. Both origins are observed, so values written on the peer's behalf show up as
    // events too, and the remote map filters them out. A Server service admits the keys published
    // by the Client.
    states.push_back({s.store->observe_synced(Origin::Either), s.store, s.channel,
                      RemoteState(s.store->synced_keys(peer_of(origin_)))});
  }
  log::info(kServiceTarget, "state-sync: starting state sync thread");
  // Once start returns, the thread's function holds the remaining reference, so the worker and its
  // channel ends live as long as that function.
  auto worker = std::make_shared<Worker>(std::move(stream), std::move(states), std::move(cmd_rx), std::move(rx_),
                                         origin_, timings_);
  auto handle = sorvik_utils::thread::spawn_named("StateSync Service", [worker] { worker->run(); });
  // Drops this object's own sender; while it existed, the worker could not see the message channel
  // close after the other senders had gone.
  tx_ = {};
  return std::make_unique<StateSyncService>(std::move(cmd_tx), std::move(handle));
}

StateSyncService::~StateSyncService() {
  if (worker_.joinable()) {
    // Must come before the join: closing the channel is what makes the worker leave its loop when
    // stop was never called.
    commands_ = {};
    (void)worker_.join();
  }
}

// A failed send is logged but does not skip the join, and the result is success either way.
std::expected<void, ServiceError> StateSyncService::stop() && {
  if (auto sent = commands_.send(StateSyncServiceCommand{StateSyncServiceCommand::Stop{}}); !sent) {
    log::error(kServiceTarget, "Failed to send StateSync stop command: {}", sent.error().message());
  }
  commands_ = {};
  if (worker_.joinable()) (void)worker_.join();
  return {};
}

void StateSyncService::update_senders(SessionSenders senders) {
  if (auto sent = commands_.send(StateSyncServiceCommand{StateSyncServiceCommand::UpdateSenders{std::move(senders)}});
      !sent) {
    log::error(kServiceTarget, "Failed to send StateSync update senders command: {}", sent.error().message());
  }
}

}  // namespace sorvik_services_shared::state_sync
