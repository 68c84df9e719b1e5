// The state-sync worker over the two real roots: initial states in store order, batched updates,
// echo suppression, what the peer may write (on either side), verify messages and stopping.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <map>
#include <thread>

#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_runtime/sorvik_statesync_tovel/tovel_state.h"
#include "sorvik_services/shared/state_sync/protocol.h"
#include "sorvik_services/shared/state_sync/remote_state.h"
#include "sorvik_services/shared/state_sync/service.h"
#include "support/log_capture.h"
#include "tessa_identity/app_info.h"

namespace sorvik_services_shared::state_sync {
namespace {

using namespace std::chrono_literals;
using protocol::SyncMessage;
using sorvik_net::protocol::NetworkMessage;
using sorvik_net::protocol::channel_name;
namespace ch = sorvik_utils::channel;
// The log target that the captures below are filtered by, so lines of other components do not
// enter the counts.
constexpr std::string_view kTarget = "sorvik_services_shared::state_sync";

// One outgoing message taken apart, with its body already decoded so that tests can compare maps.
struct Sent {
  Channel channel;
  std::uint8_t type;
  SyncMessage body;
};

// Runs the real service over two temporary stores, with channels in place of the router and the
// timer. What the service sends is read through next(), what the peer sends goes in through
// receive(), and nothing is batched out until a test calls tick(). The constructor returns with
// the worker started, so the two initial states are the first things to take from next().
struct Fixture {
  explicit Fixture(Origin origin = Origin::Server) {
    auto [st_tx, st_rx] = ch::unbounded<SocketSendEvent>();
    auto [se_tx, se_rx] = ch::unbounded<SocketSendEvent>();
    auto [dc_tx, dc_rx] = ch::bounded<std::monostate>(1);
    senders = {st_tx, se_tx, dc_rx};
    // Of the queues made above, this receiver alone is kept for the tests, so next() sees just
    // what is sent on the first one.
    stream_out = st_rx;
    // With no capacity a send completes when the worker takes the tick, which is what lets
    // settle() tell that an earlier tick is done.
    auto [t_tx, t_rx] = ch::bounded<ch::Instant>(0);
    tick_tx = t_tx;
    StateSyncTimings timings;
    timings.ticks = [t_rx] { return t_rx; };
    // The order of this list is the order in which the initial states go out, and each store is
    // bound to its own channel.
    StateSyncServiceBuilder builder({{sync_store(global), Channel::StateSync},
                                     {sync_store(tovel), Channel::AppSpecificStateSync}},
                                    origin, timings);
    auto configured = builder.build();
    // The sender has to be taken before start, which consumes the configured service.
    inbox = configured.new_sender();
    auto started = std::move(configured).start(senders);
    service = std::move(*started);
  }
  ~Fixture() {
    // Tests that stop the service themselves reset the pointer, so it is stopped here just when
    // that has not happened.
    if (service) (void)std::move(*service).stop();
  }

  // Gives nullopt when nothing arrives in time. Tests use the long default to wait for a message
  // and a short wait, after settle(), to show that none was sent.
  std::optional<Sent> next(std::chrono::milliseconds wait = 5s) {
    auto e = stream_out.recv_timeout(wait);
    if (!e) return std::nullopt;
    auto& m = std::get<SocketSendEvent::Message>(e->value).message;
    return Sent{m.header.channel, m.header.msg_type, *protocol::decode(m.message_payload_slice())};
  }
  void tick() { ASSERT_TRUE(tick_tx.send(ch::Clock::now())); }
  void receive(Channel channel, std::uint8_t type, const SyncMessage& body) {
    ASSERT_TRUE(inbox.send(SocketSendEvent::message(NetworkMessage::make(channel, type, protocol::encode(body)))));
  }
  // Two handed-over ticks: the first one's sending is complete when the second is taken.
  void settle() {
    tick();
    tick();
  }
  template <typename F>
  static bool eventually(F&& done) {
    // Polls about once a millisecond for up to 2000 rounds and then asks a last time. The
    // condition runs many times, so it must have no side effects.
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(1ms);
    return done();
  }

  // Members are destroyed in reverse order, so the service, declared last, goes before the
  // channels and the stores it works on.
  sorvik_runtime::store::GlobalState global = *sorvik_runtime::store::GlobalState::temporary();
  sorvik_statesync_tovel::TovelState tovel = *sorvik_statesync_tovel::TovelState::temporary();
  SessionSenders senders;
  ch::Receiver<SocketSendEvent> stream_out;
  ch::Sender<ch::Instant> tick_tx;
  ch::Sender<SocketSendEvent> inbox;
  std::unique_ptr<DynamicOnceService> service;
};

TEST(StateSyncService, InitialStatesInStoreOrderThenOnlyChangedKeys) {
  // The capture has to exist before the fixture, since the worker starts in the fixture's
  // constructor and logs its init messages from then on.
  sorvik_net::test::LogCapture logs;
  Fixture f;
  auto first = f.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->channel, Channel::StateSync);
  EXPECT_EQ(first->type, 1);
  const auto server_keys = f.global.synced_keys(Origin::Server);
  // Checks that nothing outside the server's own keys was sent; it does not ask for all of them to
  // be present.
  for (const auto& [k, v] : first->body) {
    EXPECT_NE(std::find(server_keys.begin(), server_keys.end(), k), server_keys.end()) << k;
  }
  auto second = f.next();
  ASSERT_TRUE(second);
  EXPECT_EQ(second->channel, Channel::AppSpecificStateSync);
  EXPECT_EQ(second->type, 1);
  EXPECT_TRUE(second->body.contains("target_display_id"));
  EXPECT_FALSE(second->body.contains("counter")) << "the client's key is not in the server's initial state";

  // Twice within one tick: once, with the second value.
  f.tovel.set_target_display_id(8);
  f.tovel.set_target_display_id(9);
  // Both changes are made before the tick is handed over, so the worker compares once, against the
  // final value.
  f.tick();
  auto update = f.next();
  ASSERT_TRUE(update);
  EXPECT_EQ(update->channel, Channel::AppSpecificStateSync);
  EXPECT_EQ(update->type, 2);
  EXPECT_EQ(update->body, (SyncMessage{{"target_display_id", "9"}}));

  // Changed and changed back to what the tablet holds: nothing.
  f.tovel.set_target_display_id(3);
  // The last value sent was 9. The comparison is with what the tablet holds and not with a history
  // of changes, so going to 3 and back leaves nothing to send.
  f.tovel.set_target_display_id(9);
  f.settle();
  EXPECT_FALSE(f.next(20ms));
  // Two lines, one for each store.
  EXPECT_EQ(logs.count_starting(kTarget, "INFO Sending init message for origin: Server"), 2u);
}

TEST(StateSyncService, AValueFromTheTabletIsAppliedToItsStoreAndNotSentBack) {
  Fixture f;
  ASSERT_TRUE(f.next());
  ASSERT_TRUE(f.next());
  // The service runs for the server here, so counter is a key of the peer and may be written from
  // outside.
  f.receive(Channel::AppSpecificStateSync, 2, {{"counter", "5"}});
  // The value must be in the store before settle() hands over its ticks, otherwise they could pass
  // before there was anything to echo.
  ASSERT_TRUE(Fixture::eventually([&] { return f.tovel.counter() == 5; }));
  f.settle();
  EXPECT_FALSE(f.next(20ms)) << "no echo";
  // An initial state from the tablet is handled alike; channel 3 goes to the main tree only.
  f.receive(Channel::StateSync, 1, {{"drawing.hide_cursor_enabled", "false"}});
  ASSERT_TRUE(Fixture::eventually([&] { return !f.global.drawing.hide_cursor_enabled(); }));
  EXPECT_EQ(f.tovel.counter(), 5u);
  f.settle();
  EXPECT_FALSE(f.next(20ms));
}

// Values that read as one key type or another; the first one a key takes that differs from its
// stored one is sent.
std::vector<std::string> candidates() {
  // The list mixes booleans, whole and broken numbers, texts, a date, null, a list and small
  // records, so that most key types find something they can read.
  std::vector<std::string> out{"true", "false", "0", "1", "2", "7", "0.5", "-1", "1.5", "\"00FF00\"", "\"x\"",
                               "\"2024-01-02T03:04:05Z\"", "null", "[]", "{\"x\":1.0,\"y\":2.0}",
                               "{\"x\":1.0,\"y\":2.0,\"width\":3.0,\"height\":4.0}", "1230196512" /* a layout code */};
  // An identity as the store writes it.
  auto scratch = *sorvik_runtime::store::GlobalState::temporary();
  // An identity is a record too detailed to spell out here, so a scratch store writes one and its
  // raw text is taken as a candidate.
  scratch.app_info.setup(Origin::Client, *tessa_identity::AppInfo::from_bundle_id_str("com.tessa-hq.TessaronDrennor", "1.0", "1"));
  out.push_back(*scratch.get_raw("app_info.client_identity"));
  return out;
}

// Finds a raw value that the key's type accepts and that differs from the stored text. The root is
// const and check_value stores nothing, so the search leaves the store as it was. Gives nullopt
// when no candidate fits.
template <typename Root>
std::optional<std::string> other_value(const Root& root, const std::string& key) {
  // A static in a template exists once per root type, so the list is built once for each of the
  // two roots.
  static const auto kCandidates = candidates();
  const auto current = root.get_raw(key);
  auto tried = kCandidates;
  // Records: the stored one with its first null, zero or text field changed.
  if (current) {
    // Each edit starts from the stored text and changes one place. From {"a":null,"b":0} come
    // {"a":"x","b":0}, the same with a date, and {"a":null,"b":1}; a pattern that is not found
    // adds nothing.
    for (const auto& [from, to] : std::initializer_list<std::pair<std::string_view, std::string_view>>{
             {"null", "\"x\""}, {"null", "\"2024-01-02T03:04:05Z\""}, {":0", ":1"}, {"\":\"", "\":\"z"}}) {
      if (const auto at = current->find(from); at != std::string::npos) {
        tried.push_back(std::string(*current).replace(at, from.size(), to));
      }
    }
  }
  for (const auto& candidate : tried) {
    // A value equal to the stored one would make a write impossible to tell from a refusal.
    if (current && *current == candidate) continue;
    if (root.check_value(key, candidate)) return candidate;
  }
  return std::nullopt;
}

// Each key's stored bytes ("absent" for none).
template <typename Root>
std::map<std::string, std::string> stored(const Root& root, const std::vector<std::string>& keys) {
  std::map<std::string, std::string> out;
  for (const auto& key : keys) out[key] = root.get_raw(key).value_or("absent");
  return out;
}

// One body with a new value for every synced key of both sides of `root`: only the peer's are
// stored, the rest unchanged after the worker's next ticks, and one line tells of the refusals.
template <typename Root>
void expect_only_peer_keys_written(Fixture& f, const Root& root, Channel channel, Origin origin) {
  sorvik_net::test::LogCapture logs;
  sorvik_utils::log::advance_rate_limit_clock(1h);  // the refusal line's interval starts afresh
  const auto own = root.synced_keys(origin);
  const auto peer = root.synced_keys(peer_of(origin));
  // Taken before the message goes in, as the reference for the keys that must not move.
  const auto own_before = stored(root, own);
  SyncMessage body, expected_peer;
  // A list whose elements none of the candidates make goes with its stored value.
  const auto value_for = [&](const std::string& key) {
    // The stored value, or null where there is none, stands in when no candidate fits, so the key
    // is still part of the body.
    return other_value(root, key).value_or(root.get_raw(key).value_or("null"));
  };
  for (const auto& key : own) body[key] = value_for(key);
  for (const auto& key : peer) {
    body[key] = value_for(key);
    expected_peer[key] = body[key];
  }
  f.receive(channel, 2, body);
  // Waits until all the peer's keys hold exactly the bytes that were sent. The settle() after it
  // gives the worker two more ticks in which a late write to an own key would show.
  ASSERT_TRUE(Fixture::eventually([&] { return stored(root, peer) == expected_peer; }));
  f.settle();
  EXPECT_EQ(stored(root, own), own_before);
  const auto prefix = fmt::format("WARN state-sync ({}): refused key ", channel_name(channel));
  // All of the side's own keys are refused in this one body, yet a single line may appear.
  EXPECT_EQ(logs.count_starting(kTarget, prefix), 1u) << "one line, rate-limited";
  const auto lines = logs.lines(kTarget);
  const auto refusal = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(prefix); });
  ASSERT_NE(refusal, lines.end());
  // The body is an ordered map, so the key named in the line is the first one in key order that
  // belongs to this side.
  const auto first_refused = std::find_if(body.begin(), body.end(), [&](const auto& entry) {
    return std::find(own.begin(), own.end(), entry.first) != own.end();
  });
  EXPECT_TRUE(refusal->starts_with(prefix + first_refused->first + ": the peer does not publish it")) << *refusal;
}

TEST(StateSyncService, TheTabletWritesOnlyTheKeysItPublishes) {
  Fixture f;
  ASSERT_TRUE(f.next());
  ASSERT_TRUE(f.next());
  expect_only_peer_keys_written(f, f.global, Channel::StateSync, Origin::Server);
  // The same service goes on with the second store. The helper opens a new capture and moves the
  // rate-limit clock, so the first store's line does not use up this one's.
  expect_only_peer_keys_written(f, f.tovel, Channel::AppSpecificStateSync, Origin::Server);
  EXPECT_FALSE(f.next(20ms)) << "nothing refused or written goes back";
}

TEST(StateSyncService, TheTabletsSideWritesOnlyTheKeysTheServerPublishes) {
  // Run for the client, the two key lists swap roles: what the server publishes is now the part
  // that may be written.
  Fixture f(Origin::Client);
  ASSERT_TRUE(f.next());
  ASSERT_TRUE(f.next());
  expect_only_peer_keys_written(f, f.global, Channel::StateSync, Origin::Client);
  expect_only_peer_keys_written(f, f.tovel, Channel::AppSpecificStateSync, Origin::Client);
}

TEST(StateSyncService, RefusedAndUnwritableEntriesAreSkippedTheRestApplied) {
  sorvik_net::test::LogCapture logs;
  sorvik_utils::log::advance_rate_limit_clock(1h);
  Fixture f;
  ASSERT_TRUE(f.next());
  ASSERT_TRUE(f.next());
  // One byte over the cap before the quotes are added, so the value sent is three bytes over; the
  // expected log text counts the quotes through large.size() + 2.
  const std::string large(kMaxReceivedValue + 1, ' ');
  // Three outcomes in one body: nope is refused as unknown, counter is a peer key but its text is
  // no number and the store rejects it, and target_display_id is the server's own.
  f.receive(Channel::AppSpecificStateSync, 2, {{"nope", "1"}, {"counter", "\"x\""}, {"target_display_id", "4"}});
  f.receive(Channel::StateSync, 2,
            {{"drawing.pencil_draw_active", "true"}, {"user.name", "\"" + large + "\""}, {"user.email", "\"a@b\""}});
  // Both bodies go through the same inbox in order, so seeing the second one applied means that
  // the first was handled too.
  ASSERT_TRUE(Fixture::eventually([&] { return f.global.user.email() == "a@b"; }));
  EXPECT_EQ(f.tovel.counter(), 0u);
  EXPECT_EQ(f.tovel.target_display_id(), 0u);
  EXPECT_FALSE(f.global.drawing.pencil_draw_active()) << "a key synced for neither side stays";
  EXPECT_EQ(f.global.user.name(), "");
  EXPECT_EQ(logs.count_starting(kTarget, "WARN state-sync (AppSpecificStateSync): refused key nope: the peer does not publish it"), 1u);
  EXPECT_EQ(logs.count_starting(kTarget, "ERROR Error setting raw key: counter: "), 1u);
  // This line is expected although pencil_draw_active is refused in the same body for another
  // reason.
  EXPECT_EQ(logs.count_starting(kTarget, fmt::format("WARN state-sync (StateSync): refused key user.name: its value of {} bytes "
                                                     "is over the limit of {}", large.size() + 2, kMaxReceivedValue)),
            1u);
}

// A refused entry is not taken as what the tablet holds: the desktop's own later change to that
// value still reaches the tablet.
TEST(StateSyncService, ARefusedValueDoesNotHideTheDesktopsLaterChange) {
  Fixture f;
  ASSERT_TRUE(f.next());
  ASSERT_TRUE(f.next());
  // The setting must start as true, or the false sent below would not be a change.
  ASSERT_TRUE(f.global.connectivity.wifi_enabled());
  f.receive(Channel::StateSync, 2, {{"connectivity.wifi_enabled", "false"}});
  f.settle();
  EXPECT_TRUE(f.global.connectivity.wifi_enabled());
  // The same text that was refused. Had it been noted as held by the tablet, the next tick would
  // find no difference and next() would time out.
  ASSERT_TRUE(f.global.set_raw("connectivity.wifi_enabled", "false"));
  f.tick();
  auto update = f.next();
  ASSERT_TRUE(update);
  EXPECT_EQ(update->body, (SyncMessage{{"connectivity.wifi_enabled", "false"}}));
}

TEST(StateSyncService, VerifyBadBodiesAndUnknownTypesChangeNothing) {
  sorvik_net::test::LogCapture logs;
  sorvik_utils::log::advance_rate_limit_clock(std::chrono::hours(1));
  Fixture f;
  ASSERT_TRUE(f.next());
  ASSERT_TRUE(f.next());
  // The bodies with types 3 and 9 are well formed, so if either were applied the counter would
  // read 7 at the end.
  f.receive(Channel::AppSpecificStateSync, 3, {{"counter", "7"}});
  f.receive(Channel::AppSpecificStateSync, 9, {{"counter", "7"}});
  ASSERT_TRUE(f.inbox.send(SocketSendEvent::message(
      NetworkMessage::make(Channel::AppSpecificStateSync, 2, sorvik_net::protocol::Bytes{1, 2, 3}))));
  ASSERT_TRUE(logs.wait_for(kTarget, "Got verify!"));
  ASSERT_TRUE(logs.wait_for(kTarget, "Received invalid message type: 9"));
  // The undecodable body was sent last, so once its line is there all three messages have been
  // dealt with and the counter can be checked.
  ASSERT_TRUE(logs.wait_for(kTarget, "Error processing StateSync (AppSpecificStateSync) message: failed to fill whole buffer original: "));
  EXPECT_EQ(f.tovel.counter(), 0u);
}

// A peer sending bytes that do not decode, as fast as it likes, writes a line now and then with
// the count of those it replaced.
TEST(StateSyncService, AFloodOfUndecodableMessagesWritesALineNowAndThen) {
  sorvik_net::test::LogCapture logs;
  sorvik_utils::log::advance_rate_limit_clock(std::chrono::hours(1));
  Fixture f;
  ASSERT_TRUE(f.next());
  ASSERT_TRUE(f.next());
  // Three bytes are too few even for the eight-byte entry count, so decoding fails at once.
  const auto junk = [&] {
    ASSERT_TRUE(f.inbox.send(SocketSendEvent::message(
        NetworkMessage::make(Channel::AppSpecificStateSync, 2, sorvik_net::protocol::Bytes{1, 2, 3}))));
  };
  for (int i = 0; i < 300; ++i) junk();
  // A verify message queued behind the 300 serves as a marker: when its line appears, all of them
  // have been processed.
  f.receive(Channel::AppSpecificStateSync, 3, {{"counter", "7"}});
  ASSERT_TRUE(logs.wait_for(kTarget, "Got verify!"));
  EXPECT_EQ(logs.count_starting(kTarget, "ERROR Error processing StateSync (AppSpecificStateSync) message: "), 1u);
  logs.clear();
  // Moves the clock past the interval without waiting, so the next failure may write a line again.
  sorvik_utils::log::advance_rate_limit_clock(std::chrono::seconds(11));
  junk();
  ASSERT_TRUE(logs.wait_for(kTarget, "Error processing StateSync (AppSpecificStateSync) message: "));
  const auto lines = logs.lines(kTarget);
  ASSERT_EQ(lines.size(), 1u);
  // Of the 300 failures one wrote its line and 299 were held back; the count comes with the next
  // line that is let through.
  EXPECT_TRUE(lines[0].ends_with("(299 more like this dropped)")) << lines[0];
}

TEST(StateSyncService, StopsOnStopAndAfterTheRouterClosedItsChannel) {
  sorvik_net::test::LogCapture logs;
  {
    Fixture f;
    ASSERT_TRUE(f.next());
    (void)std::move(*f.service).stop();
    // Without the reset the fixture's destructor would stop the service a second time.
    f.service.reset();
    EXPECT_EQ(logs.count_starting(kTarget, "INFO Stopping StateSync service"), 1u);
  }
  logs.clear();
  {
    Fixture f;
    ASSERT_TRUE(f.next());
    ASSERT_TRUE(f.next());
    // Replacing the sender drops the last one, which closes the inbox and makes the worker end by
    // itself.
    f.inbox = {};
    // The worker has to be gone before stop is called; that is what makes the stop command fail
    // and write the expected error line.
    ASSERT_TRUE(logs.wait_for(kTarget, "Service channel rx gone, shutting down"));
    (void)std::move(*f.service).stop();
    f.service.reset();
    EXPECT_EQ(logs.count_starting(kTarget, "ERROR Failed to send StateSync stop command: "), 1u);
  }
}

}  // namespace
}  // namespace sorvik_services_shared::state_sync
