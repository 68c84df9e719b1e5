/*
 * Exercises the video service's state machine, handshake bytes, message checks and start and stop.
 * A state built by hand is fed client messages through handle_msg on the test's own thread; the
 * results are read from the state's debug name, the messages the session received, the fake
 * controller's record and the captured log. A manual clock makes the time limits exact to the
 * nanosecond. The start tests go through the builder instead, and those that could leave a thread
 * behind compare thread counts before and after.
 */
#include "sorvik_services_server/video/encoder_service.h"

#include <gtest/gtest.h>

#include <string>
#include <system_error>
#include <thread>

#include "sorvik_codec/qtables/qtables.h"
#include "sorvik_net/connectivity/network_quality.h"
#include "sorvik_utils/json/codec.h"
#include "support.h"
#include "support/log_capture.h"

namespace {

using namespace video_test;
using sorvik_net::test::LogCapture;
using sorvik_utils::log::Level;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// A service state built by hand, with no main thread behind it.
struct Hand {
  std::shared_ptr<FakeController> controller = std::make_shared<FakeController>();
  // Moves only when a test advances it, and the handshaking states share it, so a state already
  // built sees the new time.
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  SessionEnds session;
  ch::Sender<sorvik_services_shared::ServerServiceEvent> coordinator;
  ch::Receiver<sorvik_services_shared::ServerServiceEvent> coordinator_rx;
  // Shared with the states built below, so a test can raise the termination flag after or before
  // it builds one.
  std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);

  // The two ends are assigned to existing members, hence the tie. Holding the receiver here keeps
  // the coordinator channel open for the life of the Hand.
  Hand() { std::tie(coordinator, coordinator_rx) = ch::bounded<sorvik_services_shared::ServerServiceEvent>(10); }

  v::HandshakingStateAwaitingInit awaiting_init() {
    // Keeps only the sending half of the command channel; its receiver is dropped at once, since
    // no main thread is there to read it.
    return {ch::unbounded<v::ServiceCommand>().first, session.senders.session, coordinator, session.senders.disconnected,
            {}, controller, quality(), nullptr, flag, 60.0f, clock, nullptr};
  }
  v::HandshakingStateAwaitingStart awaiting_start() {
    // The wait for the start message counts from the clock's time at this call, so a test can
    // advance the clock afterwards and ask for timed_out().
    return {awaiting_init(), clock->now(), v::EncoderInitialState{{{800, 600}, 1}, 1, {}, {{800, 600}, 1}}};
  }
  v::StartedState started() {
    // The meter is null, so a network quality update in this state has no receiver.
    return {{}, {}, nullptr, ch::unbounded<v::LostBatch>().first, coordinator, flag};
  }
  // 0 Idle, 1 HandshakingInit, 2 HandshakingStart, 3 Started.
  v::SharedServiceState state(int kind) {
    // Every call builds a new lock around a new state, while the controller, clock, flag and
    // session stay those of this Hand.
    switch (kind) {
      case 0:
        return std::make_shared<v::StateLock>(v::ServiceState(v::ServiceState::Idle{coordinator}));
      case 1:
        return std::make_shared<v::StateLock>(v::ServiceState(awaiting_init()));
      case 2:
        return std::make_shared<v::StateLock>(v::ServiceState(awaiting_start()));
      // Any number other than 0, 1 or 2 gives Started.
      default:
        return std::make_shared<v::StateLock>(v::ServiceState(started()));
    }
  }
  void handle(const v::SharedServiceState& s, NetworkMessage m) {
    // handle_msg is static and gets all it needs as arguments. The stream sender belongs to this
    // Hand's session, which is why replies turn up in session.sent().
    v::EncoderService::handle_msg(s, controller, session.senders.stream, std::move(m));
  }
};

const v::HandshakingStateAwaitingStart& awaiting_start_of(const v::ServiceState& s) {
  // Throws std::bad_variant_access if the state is a different one. The reference points into the
  // locked state, so the caller must keep its guard while using it.
  return std::get<v::HandshakingStateAwaitingStart>(s.value);
}

// --- the service state machine, one row per transition ---

TEST(VideoServiceState, EveryClientMessageRowOfTheTransitionTable) {
  // Each row puts one message into one starting state and gives the state, the number of
  // handshakes and the number of controller updates expected afterwards.
  struct Row {
    const char* name;
    int from;
    // The message's type number: 0 is the init, 1 the server's own handshake, 2 the start and 3 a
    // resize.
    std::uint8_t type;
    std::string_view json;
    const char* to;
    std::size_t handshakes;
    // Counts the client screens recorded by the fake controller. A resize reports one in all four
    // states, an init only in the two handshaking states.
    std::size_t controller_calls;
    // A null pointer means that the row checks no log line.
    const char* log_line;  // one line the handler writes
  };
  const Row rows[] = {
      {"init awaiting init", 1, 0, kInit1024, "ServiceState::HandshakingStart", 1, 1, nullptr},
      {"init awaiting start", 2, 0, kInit1024, "ServiceState::HandshakingStart", 1, 1, nullptr},
      {"init in idle", 0, 0, kInit1024, "ServiceState::Idle", 0, 0,
       "ERROR Unexpected video init msg with state: ServiceState::Idle"},
      {"init when started", 3, 0, kInit1024, "ServiceState::Started", 0, 0,
       "ERROR Unexpected video init msg with state: ServiceState::Started"},
      {"start in idle", 0, 2, R"({"success":true})", "ServiceState::Idle", 0, 0,
       "ERROR Unexpected state, cannot start capture pipeline from idle!"},
      {"start awaiting init", 1, 2, R"({"success":true})", "ServiceState::HandshakingInit", 0, 0,
       "ERROR Unexpected state, cannot start capture pipeline while awaiting initial video handshake init msg."},
      {"start when started", 3, 2, R"({"success":false})", "ServiceState::Started", 0, 0,
       "TRACE Tried to start pipeline when already started. Likely a target size change which sends the client an "
       "update via `handshake_client`"},
      {"resize in idle", 0, 3, R"({"size":{"width":1366,"height":1024},"scale":2})", "ServiceState::Idle", 0, 1, nullptr},
      {"resize awaiting init", 1, 3, R"({"size":{"width":1366,"height":1024},"scale":2})",
       "ServiceState::HandshakingInit", 0, 1, nullptr},
      {"resize awaiting start", 2, 3, R"({"size":{"width":1366,"height":1024},"scale":2})",
       "ServiceState::HandshakingStart", 0, 1, nullptr},
      {"resize when started", 3, 3, R"({"size":{"width":1366,"height":1024},"scale":2})", "ServiceState::Started", 0, 1,
       nullptr},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    // Captures from Trace up because the "start when started" row expects a TRACE line.
    LogCapture logs(Level::Trace);
    // A new Hand for each row starts the handshake and controller counts at zero.
    Hand hand;
    auto state = hand.state(row.from);
    hand.handle(state, video_message(row.type, row.json));
    EXPECT_EQ(debug_of(state), row.to);
    EXPECT_EQ(hand.session.sent().size(), row.handshakes);
    EXPECT_EQ(hand.controller->record().client_infos.size(), row.controller_calls);
    if (row.log_line) {
      const auto lines = logs.lines(kVideoTarget);
      // Looks for the complete line among those captured, so other lines may surround it; on
      // failure the whole list is printed.
      EXPECT_NE(std::find(lines.begin(), lines.end(), row.log_line), lines.end()) << testing::PrintToString(lines);
    }
  }
}

TEST(VideoServiceState, AnInitTellsTheControllerAndKeepsWhatTheHandshakeAnnounced) {
  Hand hand;
  hand.controller->edit([](ControllerRecord& r) {
    // The target of 1280 by 960 differs from the client's 1024 by 768, so the checks can tell
    // which of the two was kept and which was announced.
    r.fixed_target = v::TargetSize{{1280, 960}, 2};
    r.monitor = 7;
    r.selection = {{10, 20}, {1280, 960}};
  });
  auto state = hand.state(1);
  // Moves the clock off its starting value, so that a timestamp not taken from the current time
  // would be noticed.
  hand.clock->advance(milliseconds(5));
  const auto before = hand.clock->now();
  hand.handle(state, video_message(0, kInit1024));
  auto guard = state->lock();
  const auto& awaiting = awaiting_start_of(**guard);
  EXPECT_EQ(awaiting.timestamp, before);
  // The state keeps the client's own screen here and the controller's answer in target_size; the
  // two must not be mixed up.
  EXPECT_EQ(awaiting.initial_state.client_info, (v::ClientInfo{{1024, 768}, 2}));
  EXPECT_EQ(awaiting.initial_state.monitor_id, 7u);
  EXPECT_EQ(awaiting.initial_state.selection, (v::HostRect{{10, 20}, {1280, 960}}));
  EXPECT_EQ(awaiting.initial_state.target_size, (v::TargetSize{{1280, 960}, 2}));
  EXPECT_EQ(hand.controller->record().client_infos, std::vector<v::ClientInfo>{(v::ClientInfo{{1024, 768}, 2})});
  const auto sent = hand.session.sent();
  ASSERT_EQ(sent.size(), 1u);
  // The handshake announces the controller's target and not the client's screen. Whole numbers are
  // written with a decimal part, as in 1280.0.
  EXPECT_TRUE(payload_text(sent[0]).starts_with(R"({"size":{"width":1280.0,"height":960.0},"scale":2.0,"config":)"));
}

TEST(VideoServiceState, AResizeBeforeTheInitLeavesTheInitsOwnScreenToTheHandshake) {
  Hand hand;
  auto state = hand.state(1);
  // A resize before the init reaches the controller but leaves the service awaiting its init.
  hand.handle(state, video_message(3, R"({"size":{"width":2732,"height":2048},"scale":2})"));
  hand.handle(state, video_message(0, kInit1024));
  const auto record = hand.controller->record();
  ASSERT_EQ(record.client_infos.size(), 2u);
  // Entry 0 is the resize and entry 1 the init, which must report its own screen and not repeat
  // the earlier one.
  EXPECT_EQ(record.client_infos[1], (v::ClientInfo{{1024, 768}, 2}));
  const auto sent = hand.session.sent();
  ASSERT_EQ(sent.size(), 1u);
  // The handshake follows the latest screen, 1024 by 768, and nothing of the 2732 by 2048 resize
  // is left in it.
  EXPECT_TRUE(payload_text(sent[0]).starts_with(R"({"size":{"width":1024.0,"height":768.0},"scale":2.0,)"));
}

TEST(VideoServiceState, TimedOutOnlyStrictlyAfterOneHundredMilliseconds) {
  Hand hand;
  auto awaiting = hand.awaiting_start();
  // Exactly 100 ms have passed, which is still within the limit; the one nanosecond added below is
  // what crosses it.
  hand.clock->advance(milliseconds(100));
  EXPECT_FALSE(awaiting.timed_out());
  hand.clock->advance(nanoseconds(1));
  EXPECT_TRUE(awaiting.timed_out());
}

TEST(VideoServiceState, TerminatedOnlyWhenStartedWithTheFlagRaised) {
  Hand hand;
  // The flag is up for all four kinds, so the table shows that the state decides: only Started
  // reports termination.
  hand.flag->store(true);
  const std::pair<int, bool> cases[] = {{0, false}, {1, false}, {2, false}, {3, true}};
  for (const auto& [kind, want] : cases) {
    // The state is a temporary that lives until the comparison is complete, so the guard is
    // released before its lock is destroyed.
    EXPECT_EQ((*hand.state(kind)->lock())->terminated(), want) << kind;
  }
  hand.flag->store(false);
  // With the flag lowered even Started is not terminated, so both conditions are needed.
  EXPECT_FALSE((*hand.state(3)->lock())->terminated());
}

TEST(VideoServiceState, TwoInitsSixtyMillisecondsApartSendTwoHandshakesAndTheResendCountsFromTheSecond) {
  Hand hand;
  auto state = hand.state(1);
  hand.handle(state, video_message(0, kInit1024));
  hand.clock->advance(milliseconds(60));
  // Taken just before the second init, 60 ms after the first; the state must carry this time and
  // not the earlier one.
  const auto second_at = hand.clock->now();
  // The second init names a different screen, so the checks can tell a replaced state from one
  // that was merely given a new timestamp.
  hand.handle(state, video_message(0, R"({"size":{"width":1180,"height":820},"scale":2,"color_gamut":"SRGB"})"));
  EXPECT_EQ(hand.session.sent().size(), 2u);
  auto guard = state->lock();
  const auto& awaiting = awaiting_start_of(**guard);
  EXPECT_EQ(awaiting.timestamp, second_at);
  EXPECT_EQ(awaiting.initial_state.client_info, (v::ClientInfo{{1180, 820}, 2}));
  // The state reads the shared clock each time it is asked, so the reference taken above sees this
  // advance.
  hand.clock->advance(milliseconds(100));
  EXPECT_FALSE(awaiting.timed_out());  // 160 ms after the first, 100 ms after the second
  hand.clock->advance(nanoseconds(1));
  EXPECT_TRUE(awaiting.timed_out());
}

// Runs the update in all four states. The two handshaking ones must store the new handle; Idle and
// the Started state built here, which has no meter, only have to keep their state.
TEST(VideoServiceState, ANewNetworkQualityIsKeptWhileHandshakingAndChangesNoState) {
  for (int kind = 0; kind < 4; ++kind) {
    SCOPED_TRACE(kind);
    Hand hand;
    v::EncoderService service(hand.state(kind));
    const std::string before = debug_of(service.state());
    auto next = quality();
    // Passes a copy, so next still holds the handle for the comparisons below.
    service.update_network_quality(next);
    auto guard = service.state()->lock();
    EXPECT_EQ((*guard)->debug(), before);
    if (auto* init = std::get_if<v::HandshakingStateAwaitingInit>(&(*guard)->value)) {
      EXPECT_EQ(init->network_quality, next);
    }
    if (auto* start = std::get_if<v::HandshakingStateAwaitingStart>(&(*guard)->value)) {
      EXPECT_EQ(start->awaiting_init.network_quality, next);
    }
  }
}

// --- the handshake's bytes ---

TEST(VideoHandshake, GoldenBytesForAnInitOf1024By768AtScale2) {
  Hand hand;
  auto state = hand.state(1);
  hand.handle(state, video_message(0, kInit1024));
  const auto sent = hand.session.sent();
  ASSERT_EQ(sent.size(), 1u);
  const auto& m = sent[0];
  EXPECT_EQ(m.header.channel, sorvik_services_shared::Channel::Video);
  EXPECT_EQ(m.header.msg_type, 1);
  const std::string text = payload_text(m);
  // The header's length must equal the payload's size in bytes; text.size() counts bytes, not
  // characters.
  EXPECT_EQ(m.header.expected_message_length, text.size());
  // In this raw literal the backslashes are part of the expected bytes: the config is JSON text
  // carried inside a JSON string, so its line breaks and quotes arrive escaped.
  const std::string_view head = R"({"size":{"width":1024.0,"height":768.0},"scale":2.0,"config":"{\n    \"qtables\": [)";
  EXPECT_TRUE(text.starts_with(head)) << text.substr(0, 120);
  EXPECT_TRUE(text.ends_with(R"(\n}\n"})")) << text.substr(text.size() - 40);
  // "config" decodes to the table text byte for byte.
  auto decoded = sorvik_utils::json::decode_from<sorvik_services_shared::video_network::MessageHandshake>(text);
  ASSERT_TRUE(decoded.has_value());
  // The checks above cover only the two ends of the payload; this one covers the whole table text
  // between them.
  EXPECT_EQ(decoded->config, sorvik_codec::qtables::builtin_document());
  EXPECT_EQ(decoded->size.width, 1024.0f);
  EXPECT_EQ(decoded->scale, 2.0f);
}

TEST(VideoHandshake, AClosedStreamPathDropsTheHandshakeWithADebugLine) {
  LogCapture logs(Level::Debug);
  Hand hand;
  auto state = hand.state(1);
  // Replacing the receiver drops the old one, so the handler's send has nowhere to go.
  hand.session.stream_out = {};  // the session's stream path is gone
  hand.handle(state, video_message(0, kInit1024));
  // Losing the handshake does not undo the transition: the service still goes on to await the
  // start message.
  EXPECT_EQ(debug_of(state), "ServiceState::HandshakingStart");
  EXPECT_EQ(logs.count_starting(kVideoTarget, "DEBUG Video handshake dropped"), 1u);
}

// --- messages that are refused ---

TEST(VideoClientMessages, RefusedMessagesAreLoggedAndChangeNothing) {
  struct Row {
    const char* name;
    std::uint8_t type;
    // Owns its text, because one row builds its JSON from a temporary string that a view would
    // outlive.
    std::string json;
    // Only a prefix, so a row can leave out the part of the message that depends on the parser's
    // details.
    const char* line;  // the handler's error line starts with it
  };
  const Row rows[] = {
      {"unknown gamut", 0, R"({"size":{"width":1024,"height":768},"scale":2,"color_gamut":"AdobeRGB"})",
       "ERROR Error processing video message: Error processing JSON in protocol: unknown variant `AdobeRGB`"},
      {"missing scale", 0, R"({"size":{"width":1024,"height":768},"color_gamut":"P3"})",
       "ERROR Error processing video message: Error processing JSON in protocol: missing field `scale`"},
      {"handshake type", 1, R"({"size":{"width":1,"height":1},"scale":1,"config":""})",
       "ERROR Error processing video message: Invalid message type: 1"},
      {"type 7", 7, "{}", "ERROR Error processing video message: Invalid message type: 7"},
      {"not UTF-8", 0, std::string("{\"size\":\xff}"), "ERROR Error processing video message: Error processing JSON in protocol: "},
      {"zero width", 0, R"({"size":{"width":0,"height":768},"scale":2,"color_gamut":"P3"})",
       "ERROR Error processing video message: Client screen refused: size 0 x 768, scale 2"},
      {"negative height", 0, R"({"size":{"width":1024,"height":-768},"scale":2,"color_gamut":"P3"})",
       "ERROR Error processing video message: Client screen refused: size 1024 x -768, scale 2"},
      {"side above 8192", 0, R"({"size":{"width":8193,"height":768},"scale":2,"color_gamut":"P3"})",
       "ERROR Error processing video message: Client screen refused: size 8193 x 768, scale 2"},
      {"zero scale", 0, R"({"size":{"width":1024,"height":768},"scale":0,"color_gamut":"P3"})",
       "ERROR Error processing video message: Client screen refused: size 1024 x 768, scale 0"},
      {"null scale", 0, R"({"size":{"width":1024,"height":768},"scale":null,"color_gamut":"P3"})",
       "ERROR Error processing video message: Error processing JSON in protocol: invalid type: null, expected f32"},
      {"scale above 8", 3, R"({"size":{"width":1024,"height":768},"scale":8.5})",
       "ERROR Error processing video message: Client screen refused: size 1024 x 768, scale 8.5"},
      {"resize above 8192", 3, R"({"size":{"width":1024,"height":9000},"scale":2})",
       "ERROR Error processing video message: Client screen refused: size 1024 x 9000, scale 2"},
  };
  // Twelve messages in four states make 48 runs. The outcome must be the same in each, which
  // requires the checks on a message to come before any decision based on the state.
  for (int kind = 0; kind < 4; ++kind) {
    for (const auto& row : rows) {
      SCOPED_TRACE(std::string(row.name) + " in state " + std::to_string(kind));
      LogCapture logs(Level::Trace);
      Hand hand;
      auto state = hand.state(kind);
      const std::string before = debug_of(state);
      hand.handle(state, video_message(row.type, row.json));
      EXPECT_EQ(debug_of(state), before);
      EXPECT_TRUE(hand.session.sent().empty());
      // A refused screen must not reach the controller either, not even from a resize, which is
      // otherwise passed on in every state.
      EXPECT_TRUE(hand.controller->record().client_infos.empty());
      // Exactly one line may match, so a refusal reported twice fails as well.
      EXPECT_EQ(logs.count_starting(kVideoTarget, row.line), 1u) << testing::PrintToString(logs.lines(kVideoTarget));
    }
  }
}

TEST(VideoClientMessages, TheLimitsThemselvesAndAnExtraKeyAreAccepted) {
  // The upper limits are inclusive: 8192 and scale 8 pass, while the test above has 8193 and 8.5
  // refused. Fractions below 1 pass because a side or scale only has to be above zero. The unknown
  // key "hdr" is ignored.
  const std::string_view accepted[] = {
      R"({"size":{"width":8192,"height":8192},"scale":8,"color_gamut":"SRGB"})",
      R"({"size":{"width":0.5,"height":1},"scale":0.25,"color_gamut":"P3"})",
      R"({"size":{"width":1024,"height":768},"scale":2,"color_gamut":"P3","hdr":true})",
  };
  for (auto json : accepted) {
    SCOPED_TRACE(std::string(json));
    Hand hand;
    auto state = hand.state(1);
    hand.handle(state, video_message(0, json));
    EXPECT_EQ(debug_of(state), "ServiceState::HandshakingStart");
    EXPECT_EQ(hand.session.sent().size(), 1u);
  }
}

TEST(VideoClientMessages, TheTypeOneMessageAlsoLogsTheUnexpectedServerMessage) {
  LogCapture logs(Level::Info);
  Hand hand;
  auto state = hand.state(1);
  // Type 1 travels from server to client, so receiving it is an error whatever its payload holds.
  hand.handle(state, video_message(1, "{}"));
  // Compares the complete list for this log target, so the order matters and an extra line would
  // fail.
  EXPECT_EQ(logs.lines("sorvik_services_shared::video_network"),
            (std::vector<std::string>{"INFO Received payload: {}", "ERROR Unexpected message from server: Handshake"}));
}

// --- poisoned locks ---

TEST(VideoClientMessages, PoisonedLocks) {
  {
    SCOPED_TRACE("state lock, init");
    Hand hand;
    auto state = hand.state(1);
    try {
      // The guard is still held when the exception leaves the block. Its destruction during
      // unwinding is what poisons the lock.
      auto guard = state->lock();
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    try {
      hand.handle(state, video_message(0, kInit1024));
      // Reached only if the handler returned normally, so a missing exception cannot pass
      // unnoticed.
      ADD_FAILURE() << "the handler went on";
    } catch (const std::runtime_error& e) {
      EXPECT_EQ(std::string(e.what()), "Failed to grab the state of the EncoderService!: PoisonError { .. }");
    }
  }
  {
    SCOPED_TRACE("controller lock, init");
    Hand hand;
    auto state = hand.state(1);
    // Poisons the controller's lock alone; the state lock is sound when the handler starts.
    hand.controller->poison();
    try {
      hand.handle(state, video_message(0, kInit1024));
      ADD_FAILURE() << "the handler went on";
    } catch (const std::runtime_error& e) {
      // The text differs from the state lock's message above, which shows that the controller's
      // lock was the one that failed.
      EXPECT_EQ(std::string(e.what()), "called `Result::unwrap()` on an `Err` value: PoisonError { .. }");
    }
    // The state was taken out when the step failed: the state lock is poisoned too.
    EXPECT_TRUE(state->is_poisoned());
    // The failure comes before the handshake is sent, so the client has been promised nothing.
    EXPECT_TRUE(hand.session.sent().empty());
  }
  {
    SCOPED_TRACE("controller lock, resize");
    LogCapture logs(Level::Info);
    Hand hand;
    auto state = hand.state(2);
    hand.controller->poison();
    // A resize treats the same poisoned controller more mildly than an init: it logs the error and
    // returns without throwing.
    hand.handle(state, video_message(3, R"({"size":{"width":1366,"height":1024},"scale":2})"));
    EXPECT_EQ(logs.count_starting(kVideoTarget, "ERROR Failed to lock orivane while processing resize: PoisonError { .. }"), 1u);
    // Reading the state still works, so the failed resize has neither changed it nor poisoned its
    // lock.
    EXPECT_EQ(debug_of(state), "ServiceState::HandshakingStart");
  }
}

// --- builder, will_start, start ---

TEST(VideoServiceStart, WithoutWillStartItFailsAndStartsNoThread) {
  Built built;
  SessionEnds session;
  // The names are counted before the service exists, so threads that were already running do not
  // disturb the comparison.
  const auto threads_before = test_support::threadCount("EncoderService:");
  auto configured = built.builder().build();
  auto started = std::move(configured).start_service(session.senders);
  ASSERT_FALSE(started.has_value());
  EXPECT_EQ(started.error().message, "will_start should've set this");
  // The missing items are noticed before any spawn is attempted, so there is no thread to clean
  // up.
  EXPECT_EQ(built.spawns.load(), 0);
  EXPECT_EQ(test_support::threadCountOnceSettled(threads_before, "EncoderService:"), threads_before);
}

// Two records with separate flags, qualities and receivers show that the later call wins as a
// whole and leaves no mixture of the two.
TEST(VideoServiceStart, ASecondWillStartReplacesAllThreeItems) {
  Built built;
  auto configured = built.builder().build();
  auto [first, first_rx] = sorvik_services_shared::SessionReadyState::make(quality());
  auto [second, second_rx] = sorvik_services_shared::SessionReadyState::make(quality());
  configured.will_start(first);
  configured.will_start(second);
  EXPECT_EQ(*configured.termination(), second.flag);
  EXPECT_EQ(*configured.network_quality(), second.network_quality);
  // The coordinator sender is the second's: an event sent on it reaches the second receiver.
  ASSERT_TRUE(configured.coordinator()->send(v::video_event(v::EncoderEvent{v::EncoderEvent::Stopped{}})).has_value());
  EXPECT_TRUE(second_rx.try_recv().has_value());
  // The first receiver stays empty, so the event was not sent to both.
  EXPECT_FALSE(first_rx.try_recv().has_value());
  // The first record's flag is no longer held by the service.
  EXPECT_EQ(first.flag.use_count(), 1);
}

TEST(VideoServiceStart, ARefusedThreadFailsTheStartAndLeavesNothingRunning) {
  Built built;
  // Makes the spawn itself fail after will_start has supplied everything, which is a later failure
  // than in the test without will_start.
  built.refuse_spawn = true;
  SessionEnds session;
  auto configured = built.builder().build();
  auto [ready, events_rx] = sorvik_services_shared::SessionReadyState::make(quality());
  configured.will_start(ready);
  const auto threads_before = test_support::threadCount("EncoderService:");
  auto started = std::move(configured).start(session.senders);
  ASSERT_FALSE(started.has_value());
  // Only the beginning of the message is fixed; the cause that may follow is left open.
  EXPECT_TRUE(started.error().message.starts_with("failed to spawn the video service's main thread"));
  EXPECT_EQ(test_support::threadCountOnceSettled(threads_before, "EncoderService:"), threads_before);
}

// Runs the whole path with a real main thread: a message goes in through the service's own
// channel, the handshake comes out of the session, and stop() joins the thread.
TEST(VideoServiceStart, AStartedServiceHandshakesThroughItsStreamChannelAndStops) {
  LogCapture logs(Level::Info);
  Built built;
  SessionEnds session;
  const auto threads_before = test_support::threadCount("EncoderService:");
  auto configured = built.builder().build();
  // The senders must be taken before start_service, which consumes the configured service.
  auto stream_tx = configured.new_stream_sender();
  auto dgram_tx = configured.new_dgram_sender();
  EXPECT_EQ(configured.channel(), sorvik_services_shared::Channel::Video);
  auto [ready, events_rx] = sorvik_services_shared::SessionReadyState::make(quality());
  configured.will_start(ready);
  auto started = std::move(configured).start_service(session.senders);
  ASSERT_TRUE(started.has_value()) << started.error().message;
  EXPECT_EQ(debug_of(started->state()), "ServiceState::HandshakingInit");
  // The thread starts on its own time, so the test waits for its first log line before counting
  // threads.
  ASSERT_TRUE(logs.wait_for(kVideoTarget, "EncoderService: Main Thread thread started"));
  EXPECT_EQ(test_support::threadCount("EncoderService:"), threads_before + 1);

  ASSERT_TRUE(stream_tx.send(SocketSendEvent::message(video_message(0, kInit1024))).has_value());
  // Twenty seconds is only the bound for a failure; the call returns as soon as the handshake
  // arrives.
  auto handshake = session.stream_out.recv_timeout(std::chrono::seconds(20));
  ASSERT_TRUE(handshake.has_value());
  EXPECT_EQ(std::get<SocketSendEvent::Message>(handshake->value).message.header.msg_type, 1);
  EXPECT_EQ(debug_of(started->state()), "ServiceState::HandshakingStart");

  // The service is awaiting the start message at this point, so stop() has the main thread alone
  // to signal and join.
  ASSERT_TRUE(std::move(*started).stop().has_value());
  EXPECT_EQ(test_support::threadCountOnceSettled(threads_before, "EncoderService:"), threads_before);
  // One such line shows that the thread left because it received the stop command.
  EXPECT_EQ(logs.count_starting(kVideoTarget, "INFO Video encoder thread stop received, Exiting thread"), 1u);
}

}  // namespace
