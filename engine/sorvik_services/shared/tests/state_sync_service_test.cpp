// The state-sync worker over the two real roots: initial states in store order, batched updates,
// echo suppression, what the tablet may write, verify messages and stopping.
#include <gtest/gtest.h>

#include <thread>

#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_runtime/sorvik_statesync_tovel/tovel_state.h"
#include "sorvik_services/shared/state_sync/protocol.h"
#include "sorvik_services/shared/state_sync/service.h"
#include "support/log_capture.h"

namespace sorvik_services_shared::state_sync {
namespace {

using namespace std::chrono_literals;
using protocol::SyncMessage;
using sorvik_net::protocol::NetworkMessage;
namespace ch = sorvik_utils::channel;
constexpr std::string_view kTarget = "sorvik_services_shared::state_sync";

struct Sent {
  Channel channel;
  std::uint8_t type;
  SyncMessage body;
};

struct Fixture {
  Fixture() {
    auto [st_tx, st_rx] = ch::unbounded<SocketSendEvent>();
    auto [se_tx, se_rx] = ch::unbounded<SocketSendEvent>();
    auto [dc_tx, dc_rx] = ch::bounded<std::monostate>(1);
    senders = {st_tx, se_tx, dc_rx};
    stream_out = st_rx;
    auto [t_tx, t_rx] = ch::bounded<ch::Instant>(0);
    tick_tx = t_tx;
    StateSyncTimings timings;
    timings.ticks = [t_rx] { return t_rx; };
    StateSyncServiceBuilder builder({{sync_store(global), Channel::StateSync},
                                     {sync_store(tovel), Channel::AppSpecificStateSync}},
                                    Origin::Server, timings);
    auto configured = builder.build();
    inbox = configured.new_sender();
    auto started = std::move(configured).start(senders);
    service = std::move(*started);
  }
  ~Fixture() {
    if (service) (void)std::move(*service).stop();
  }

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
    for (int i = 0; i < 2000 && !done(); ++i) std::this_thread::sleep_for(1ms);
    return done();
  }

  sorvik_runtime::store::GlobalState global = *sorvik_runtime::store::GlobalState::temporary();
  sorvik_statesync_tovel::TovelState tovel = *sorvik_statesync_tovel::TovelState::temporary();
  SessionSenders senders;
  ch::Receiver<SocketSendEvent> stream_out;
  ch::Sender<ch::Instant> tick_tx;
  ch::Sender<SocketSendEvent> inbox;
  std::unique_ptr<DynamicOnceService> service;
};

TEST(StateSyncService, InitialStatesInStoreOrderThenOnlyChangedKeys) {
  sorvik_net::test::LogCapture logs;
  Fixture f;
  auto first = f.next();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->channel, Channel::StateSync);
  EXPECT_EQ(first->type, 1);
  const auto server_keys = f.global.synced_keys(Origin::Server);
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
  f.tick();
  auto update = f.next();
  ASSERT_TRUE(update);
  EXPECT_EQ(update->channel, Channel::AppSpecificStateSync);
  EXPECT_EQ(update->type, 2);
  EXPECT_EQ(update->body, (SyncMessage{{"target_display_id", "9"}}));

  // Changed and changed back to what the tablet holds: nothing.
  f.tovel.set_target_display_id(3);
  f.tovel.set_target_display_id(9);
  f.settle();
  EXPECT_FALSE(f.next(20ms));
  EXPECT_EQ(logs.count_starting(kTarget, "INFO Sending init message for origin: Server"), 2u);
}

TEST(StateSyncService, AValueFromTheTabletIsAppliedToItsStoreAndNotSentBack) {
  Fixture f;
  ASSERT_TRUE(f.next());
  ASSERT_TRUE(f.next());
  f.receive(Channel::AppSpecificStateSync, 2, {{"counter", "5"}});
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

TEST(StateSyncService, TheTabletMayWriteOnlySyncedKeysWithValuesOfTheirType) {
  sorvik_net::test::LogCapture logs;
  Fixture f;
  ASSERT_TRUE(f.next());
  ASSERT_TRUE(f.next());
  const bool was = f.global.drawing.pencil_draw_active();
  f.receive(Channel::AppSpecificStateSync, 2, {{"nope", "1"}, {"counter", "\"x\""}, {"target_display_id", "4"}});
  f.receive(Channel::StateSync, 2, {{"drawing.pencil_draw_active", was ? "false" : "true"}});
  ASSERT_TRUE(Fixture::eventually([&] { return f.tovel.target_display_id() == 4; }));
  ASSERT_TRUE(logs.wait_for(kTarget, "Error setting raw key: drawing.pencil_draw_active"));
  EXPECT_EQ(f.tovel.counter(), 0u);
  EXPECT_EQ(f.global.drawing.pencil_draw_active(), was) << "a key synced for neither side stays";
  EXPECT_EQ(logs.count_starting(kTarget, "ERROR Error setting raw key: nope: not a synced key"), 1u);
  EXPECT_EQ(logs.count_starting(kTarget, "ERROR Error setting raw key: counter: "), 1u);
  EXPECT_EQ(logs.count_starting(kTarget, "ERROR Error setting raw key: drawing.pencil_draw_active: not a synced key"), 1u);
}

TEST(StateSyncService, VerifyBadBodiesAndUnknownTypesChangeNothing) {
  sorvik_net::test::LogCapture logs;
  Fixture f;
  ASSERT_TRUE(f.next());
  ASSERT_TRUE(f.next());
  f.receive(Channel::AppSpecificStateSync, 3, {{"counter", "7"}});
  f.receive(Channel::AppSpecificStateSync, 9, {{"counter", "7"}});
  ASSERT_TRUE(f.inbox.send(SocketSendEvent::message(
      NetworkMessage::make(Channel::AppSpecificStateSync, 2, sorvik_net::protocol::Bytes{1, 2, 3}))));
  ASSERT_TRUE(logs.wait_for(kTarget, "Got verify!"));
  ASSERT_TRUE(logs.wait_for(kTarget, "Received invalid message type: 9"));
  ASSERT_TRUE(logs.wait_for(kTarget, "Error processing StateSync (AppSpecificStateSync) message: failed to fill whole buffer original: "));
  EXPECT_EQ(f.tovel.counter(), 0u);
}

TEST(StateSyncService, StopsOnStopAndAfterTheRouterClosedItsChannel) {
  sorvik_net::test::LogCapture logs;
  {
    Fixture f;
    ASSERT_TRUE(f.next());
    (void)std::move(*f.service).stop();
    f.service.reset();
    EXPECT_EQ(logs.count_starting(kTarget, "INFO Stopping StateSync service"), 1u);
  }
  logs.clear();
  {
    Fixture f;
    ASSERT_TRUE(f.next());
    ASSERT_TRUE(f.next());
    f.inbox = {};
    ASSERT_TRUE(logs.wait_for(kTarget, "Service channel rx gone, shutting down"));
    (void)std::move(*f.service).stop();
    f.service.reset();
    EXPECT_EQ(logs.count_starting(kTarget, "ERROR Failed to send StateSync stop command: "), 1u);
  }
}

}  // namespace
}  // namespace sorvik_services_shared::state_sync
