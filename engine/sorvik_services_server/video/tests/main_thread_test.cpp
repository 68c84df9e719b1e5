/*
 * Drives the encoder service's main-thread loop over hand-made channels, state, settings and
 * clock, and judges it from outside: by captured log lines, by what the fakes recorded, by what is
 * left in the channels and by what joining the thread returns. A test adjusts the fakes, starts
 * the thread on a chosen state, then sends items or swaps the state under its lock, and ends with
 * a stop command or with the failure under test. The loop does its housekeeping before it waits
 * for an item, so tests count passes or log lines to know that a step is finished before they take
 * the next.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "sorvik_net/connectivity/network_quality.h"
#include "sorvik_services_server/video/encoder_service.h"
#include "support.h"
#include "support/log_capture.h"

namespace {

using namespace video_test;
using sorvik_net::router::DatagramEvent;
using sorvik_net::runtime::datagram::bookkeeping_v2::LostMessage;
using sorvik_net::test::LogCapture;
using sorvik_utils::log::Level;
using std::chrono::milliseconds;
using std::chrono::nanoseconds;

// Time stamp given to each hand-built handshake. Scripted clocks are written as offsets from it,
// so `kT0 + milliseconds(100)` means a handshake exactly 100 ms old.
const v::Instant kT0 = v::Instant(std::chrono::seconds(100));
const v::TargetSize kKeptTarget{{1180, 820}, 2};

// Selects which state make() builds; Started is reached through the default branch of its switch.
enum Kind { Idle, AwaitingInit, AwaitingStart, Started };

// The main thread over test channels, with a state built by hand.
struct MainThread {
  std::shared_ptr<FakeController> controller = std::make_shared<FakeController>();
  std::shared_ptr<FakeSettings> settings = std::make_shared<FakeSettings>();
  // This one instant equals the handshake's stamp, so the handshake's age is zero and no resend is
  // due. A test that needs another script must replace the clock before start(), because make()
  // copies the pointer into the state.
  std::shared_ptr<const v::MonotonicClock> clock = std::make_shared<ScriptedClock>(std::vector<v::Instant>{kT0});
  SessionEnds session;
  // Only the sending half is kept; the receiver is destroyed at the end of this initialisation, so
  // no test here can read coordinator events.
  ch::Sender<sorvik_services_shared::ServerServiceEvent> coordinator =
      ch::bounded<sorvik_services_shared::ServerServiceEvent>(10).first;
  // The same flag object goes into the handshake states and into Started, so storing true here
  // reaches the thread whichever of them is current.
  std::shared_ptr<std::atomic<bool>> flag = std::make_shared<std::atomic<bool>>(false);
  // Both halves of the channels stay in the harness. Assigning an empty sender closes that channel
  // for the thread, while the kept receivers let a test read a queue's length or, with lost_rx,
  // stand in for the capture thread.
  ch::Sender<SocketSendEvent> stream_tx;
  ch::Receiver<SocketSendEvent> stream_rx;
  ch::Sender<DatagramEvent> dgram_tx;
  ch::Receiver<DatagramEvent> dgram_rx;
  ch::Sender<v::ServiceCommand> command_tx;
  ch::Receiver<v::ServiceCommand> command_rx;
  ch::Sender<ch::Instant> tick_tx;
  ch::Receiver<ch::Instant> tick_rx;
  ch::Sender<v::LostBatch> lost_tx;
  ch::Receiver<v::LostBatch> lost_rx;
  v::SharedServiceState state;
  sorvik_utils::thread::JoinHandle<void> thread;

  MainThread() {
    std::tie(stream_tx, stream_rx) = ch::unbounded<SocketSendEvent>();
    std::tie(dgram_tx, dgram_rx) = ch::unbounded<DatagramEvent>();
    std::tie(command_tx, command_rx) = ch::unbounded<v::ServiceCommand>();
    std::tie(tick_tx, tick_rx) = ch::unbounded<ch::Instant>();
    std::tie(lost_tx, lost_rx) = ch::unbounded<v::LostBatch>();
  }

  // Builds a fresh state from the current members on each call. States made by separate calls
  // still share the controller, clock, flag and channels, so swapping one for another leaves the
  // test's handles valid.
  v::ServiceState make(Kind kind) {
    // Built before the switch because both handshake kinds need it: AwaitingInit is this value,
    // and AwaitingStart wraps it with a time stamp and an initial state.
    v::HandshakingStateAwaitingInit init{{}, session.senders.session, coordinator, session.senders.disconnected, {},
                                         controller, nullptr, nullptr, flag, 60.0f, clock, nullptr};
    switch (kind) {
      case Idle:
        return v::ServiceState(v::ServiceState::Idle{coordinator});
      case AwaitingInit:
        return v::ServiceState(std::move(init));
      case AwaitingStart:
        // The stamp is fixed at kT0, so the age that the resend rule sees is the clock's reading
        // minus kT0. The initial state supplies the 1180x820 size and scale 2 that are expected in
        // resent messages.
        return v::ServiceState(v::HandshakingStateAwaitingStart{
            std::move(init), kT0, v::EncoderInitialState{{{1180, 820}, 2}, 1, {}, kKeptTarget}});
      default:
        // Takes a copy of lost_tx. The harness keeps its own copy, so replacing a Started state
        // does not close the channel to lost_rx.
        return v::ServiceState(v::StartedState{{}, {}, nullptr, lost_tx, coordinator, flag});
    }
  }
  // Swaps the state under the lock, so it waits for a pass or handler that is using the old one.
  // Needs start() first, since `state` is null until then.
  void set_state(Kind kind) { **state->lock() = make(kind); }

  // Fakes, clock and settings have to be prepared before this call: the thread reads the screen
  // index while starting up, and the first pass runs before any item arrives.
  void start(Kind kind) {
    state = std::make_shared<v::StateLock>(make(kind));
    // The receivers are copied and the senders are not handed over, so the test alone decides when
    // a channel closes. The last item returns the test's own tick channel, which means a tick
    // happens when a test sends one and not by elapsed time.
    v::MainThreadItems items{session.senders.stream, stream_rx, dgram_rx, command_rx, settings, state, controller,
                             [rx = tick_rx] { return rx; }};
    // The lambda is mutable because the items are moved out of its capture into the service loop.
    thread = sorvik_utils::thread::spawn_named(v::kMainThreadName, [items = std::move(items)]() mutable {
      v::EncoderService::start_service_thread(std::move(items));
    });
    // Writes of the settings count from the end of the thread's start-up.
    EXPECT_TRUE(wait_until([&] { return settings->retina_observers.load() == 1; }));
  }
  // The send result is ignored since the thread may already have ended. Items still queued when
  // the stop is taken stay unhandled, so a test must wait for their effects before calling this.
  std::expected<void, sorvik_utils::thread::Panic> stop_and_join() {
    (void)command_tx.send(v::ServiceCommand{});
    return thread.join();
  }
  // Counts clock readings, which stand for passes only while the state is AwaitingStart and the
  // lock is free. Housekeeping precedes the wait, so the count is 1 before any item is sent and 2
  // after the first item.
  std::size_t passes() const { return static_cast<const ScriptedClock&>(*clock).calls(); }
  void send_dgram_message() {
    (void)dgram_tx.send(DatagramEvent{DatagramEvent::Message{video_message(9, "x")}});
  }
  // Sends one batch with n consecutive ids: `send_lost(4, 2)` reports messages 4 and 5 in a single
  // event.
  void send_lost(std::uint32_t first, std::size_t n) {
    v::LostBatch batch;
    for (std::size_t i = 0; i < n; ++i) batch.push_back(LostMessage{first + static_cast<std::uint32_t>(i), 255,
                                                                    sorvik_services_shared::Channel::Video});
    (void)dgram_tx.send(DatagramEvent{DatagramEvent::Lost{std::move(batch)}});
  }
};

// Matches by prefix, and captured lines begin with their level, so the prefix starts with a word
// such as INFO or WARN.
std::size_t count(const LogCapture& logs, std::string_view prefix) { return logs.count_starting(kVideoTarget, prefix); }

// --- start-up and the resend rule ---

TEST(VideoMainThread, StartsWithItsFullNameAndReadsTheSelectedScreenFirst) {
  // Declared before the harness so that it is already capturing when the thread writes its start
  // line.
  LogCapture logs(Level::Info);
  MainThread t;
  // Set directly rather than through write_screen_index(), so no event is raised; the thread has
  // to pick the value up during start-up. Were it not read then, the later write of 2 would be
  // reported as a change.
  t.settings->screen_index = 2;
  t.start(Started);
  ASSERT_TRUE(logs.wait_for(kVideoTarget, "EncoderService: Main Thread thread started"));
  t.settings->write_screen_index(2);
  ASSERT_TRUE(wait_until([&] { return count(logs, "INFO Received observed event for selected screen index but skipping") == 1; }));
  // Index 0 holds the thread's start line, so the skip line is the second one.
  EXPECT_EQ(logs.lines(kVideoTarget)[1],
            "INFO Received observed event for selected screen index but skipping because there is no change `2` -> `2`");
  EXPECT_TRUE(t.stop_and_join().has_value());
}

// The age must exceed 100 ms, and a resend does not move the time stamp. The pass at 100 ms sends
// nothing; the pass 1 ns later sends, and so do the next two, although each comes just 1 ns after
// the previous resend.
TEST(VideoMainThread, ResendsOnlyStrictlyAfterOneHundredMillisecondsThenOnEveryPassWhileHandshaking) {
  LogCapture logs(Level::Info);
  MainThread t;
  // One instant per pass: exactly 100 ms, then 1 ns, 2 ns and 3 ns more.
  t.clock = std::make_shared<ScriptedClock>(std::vector<v::Instant>{
      kT0 + milliseconds(100), kT0 + milliseconds(100) + nanoseconds(1), kT0 + milliseconds(100) + nanoseconds(2),
      kT0 + milliseconds(100) + nanoseconds(3)});
  t.start(AwaitingStart);
  // Waiting for the count after each item ties every scripted instant to one known pass and shows
  // that each kind of item causes exactly one.
  ASSERT_TRUE(wait_until([&] { return t.passes() == 1; }));
  (void)t.tick_tx.send(ch::Instant{});  // a tick is a pass like any other item
  ASSERT_TRUE(wait_until([&] { return t.passes() == 2; }));
  t.send_dgram_message();
  ASSERT_TRUE(wait_until([&] { return t.passes() == 3; }));
  (void)t.stream_tx.send(SocketSendEvent::stop());
  ASSERT_TRUE(wait_until([&] { return t.passes() == 4; }));
  // Out of the handshake: later passes resend nothing.
  t.set_state(Started);
  // The housekeeping that follows this message runs in Started and must not resend. Waiting for
  // its log line places that pass before the stop.
  t.send_dgram_message();
  ASSERT_TRUE(wait_until([&] { return count(logs, "WARN Unexpected dgram message") == 2; }));
  ASSERT_TRUE(t.stop_and_join().has_value());

  // Four passes while handshaking, the first at exactly 100 ms: three resends.
  const auto sent = t.session.sent();
  // Passes two, three and four resend; the first, at exactly 100 ms, does not.
  ASSERT_EQ(sent.size(), 3u);
  for (const auto& m : sent) {
    EXPECT_EQ(m.header.msg_type, 1);
    EXPECT_TRUE(payload_text(m).starts_with(R"({"size":{"width":1180.0,"height":820.0},"scale":2.0,"config":)"));
  }
  EXPECT_EQ(count(logs, "WARN Timed out after sending video handshake init and waiting for start capture message from "
                        "client.  Resending."),
            3u);
  // A stop event on the stream is only logged. Ending the thread takes a command on the command
  // channel.
  EXPECT_EQ(count(logs, "WARN Stop received, ignored"), 1u);
  // The time stamp is the one the init step took.
  EXPECT_EQ(std::get<v::StartedState>((*t.state->lock())->value).termination, t.flag);
}

TEST(VideoMainThread, HousekeepingIsSkippedWhileAnotherThreadHoldsTheStateLock) {
  LogCapture logs(Level::Info);
  MainThread t;
  // At 500 ms a resend is due on every pass that gets the lock, so each such pass reads the clock
  // and shows up in the count.
  t.clock = std::make_shared<ScriptedClock>(std::vector<v::Instant>{kT0 + milliseconds(500)});
  t.start(AwaitingStart);
  ASSERT_TRUE(wait_until([&] { return t.passes() == 1; }));
  {
    auto held = t.state->lock();
    t.send_dgram_message();
    // After this first message the loop has to go through housekeeping while the lock is held. The
    // second message can be logged only if that pass gave up on the lock instead of waiting for
    // it.
    ASSERT_TRUE(wait_until([&] { return count(logs, "WARN Unexpected dgram message") == 1; }));
    t.send_dgram_message();
    ASSERT_TRUE(wait_until([&] { return count(logs, "WARN Unexpected dgram message") == 2; }));
  }
  EXPECT_EQ(t.passes(), 1u);  // the pass between the two messages found the lock busy
  ASSERT_TRUE(t.stop_and_join().has_value());
}

// --- the two settings ---

TEST(VideoMainThread, ScreenAndRetinaObserverCases) {
  struct Step {
    Kind state;          // the state before the write
    std::int32_t index;  // a write of the screen index; INT32_MIN: a retina write of false
  };
  struct Case {
    const char* name;
    // The index held by the settings when the thread starts, and therefore the first value that
    // writes are compared with.
    std::int32_t initial;
    // Monitor ids that the fake controller refuses.
    std::set<std::uint32_t> unknown;
    std::vector<Step> steps;
    // Every id passed to the controller, refused ones included: two failed attempts at monitor 3
    // give {3, 3}.
    std::vector<std::uint32_t> monitor_updates;
    std::vector<bool> retina_modes;
    std::vector<std::string> lines;  // each logged once, in this order
  };
  const std::string skip_same = "INFO Received observed event for selected screen index but skipping because there is no change ";
  const std::string skip_state =
      "INFO Received observed event for selected screen index but skipping informing orivane because we are not yet in "
      "a started state: ";
  // The last index moves only when the controller accepts the new one. A write of 2 skipped during
  // the handshake leaves it at 0, so writing 2 again after the start still counts as `0` -> `2`,
  // and a refused 3 is tried again. Index -1 is sign-extended to 64 bits and prints as
  // 18446744073709551615, not as the 32-bit 4294967295.
  const Case cases[] = {
      {"same value twice", 0, {}, {{Started, 0}, {Started, 0}}, {}, {},
       {skip_same + "`0` -> `0`", skip_same + "`0` -> `0`"}},
      {"negative index widened with its sign", -1, {}, {{Started, -1}}, {}, {},
       {skip_same + "`18446744073709551615` -> `18446744073709551615`"}},
      {"change while handshaking, applied after start", 0, {}, {{AwaitingStart, 2}, {Started, 2}}, {2}, {},
       {skip_state + "ServiceState::HandshakingStart",
        "INFO Received observed event for selected screen id `0` -> `2`.  Attempting to update orivane."}},
      {"applied index is the new last", 0, {}, {{Started, 2}, {Started, 2}}, {2}, {},
       {"INFO Received observed event for selected screen id `0` -> `2`.  Attempting to update orivane.",
        skip_same + "`2` -> `2`"}},
      {"a controller failure keeps the old index", 0, {3}, {{Started, 3}, {Started, 3}}, {3, 3}, {},
       {"ERROR Failed to update orivane monitor index after selected screen index changed: monitor not found",
        "ERROR Failed to update orivane monitor index after selected screen index changed: monitor not found"}},
      {"retina in every state", 0, {},
       {{Idle, INT32_MIN}, {AwaitingInit, INT32_MIN}, {AwaitingStart, INT32_MIN}, {Started, INT32_MIN}}, {},
       {false, false, false, false}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs(Level::Info);
    MainThread t;
    t.settings->screen_index = c.initial;
    t.controller->edit([&](ControllerRecord& r) { r.unknown_monitors = c.unknown; });
    t.start(c.steps.front().state);
    std::size_t handled = 0;
    for (const auto& step : c.steps) {
      // The state is set before the write because the handler looks at it when the event arrives.
      // The wait below keeps the next step from changing it too early.
      t.set_state(step.state);
      if (step.index == INT32_MIN) {
        t.settings->write_retina(false);
      } else {
        t.settings->write_screen_index(step.index);
      }
      ++handled;
      // Each event ends in a skip line, a failure line, a monitor switch or a retina call.
      ASSERT_TRUE(wait_until([&] {
        const auto r = t.controller->record();
        // A refused switch is recorded as an update and also logs an error line, so only known ids
        // are counted here. For the first write of the refused 3 the sum is 0 skips + 1 error + 0
        // switches + 0 retina calls = 1.
        const auto switched = std::count_if(r.monitor_updates.begin(), r.monitor_updates.end(),
                                            [&](std::uint32_t id) { return !c.unknown.count(id); });
        return count(logs, "INFO Received observed event for selected screen index but skipping") +
                   count(logs, "ERROR Failed to update orivane") + static_cast<std::size_t>(switched) +
                   r.retina_modes.size() >=
               handled;
      }));
    }
    ASSERT_TRUE(t.stop_and_join().has_value());
    const auto record = t.controller->record();
    EXPECT_EQ(record.monitor_updates, c.monitor_updates);
    EXPECT_EQ(record.retina_modes, c.retina_modes);
    auto lines = logs.lines(kVideoTarget);
    // Position after the last match. Each search starts there, so the expected lines must come in
    // order and a text listed twice needs two separate lines.
    std::size_t at = 0;
    for (const auto& want : c.lines) {
      auto found = std::find(lines.begin() + static_cast<std::ptrdiff_t>(at), lines.end(), want);
      ASSERT_NE(found, lines.end()) << want << "\n" << testing::PrintToString(lines);
      at = static_cast<std::size_t>(found - lines.begin()) + 1;
    }
  }
}

TEST(VideoMainThread, AClosedObserverIsLoggedOnceAndLeftOutOfLaterWaits) {
  LogCapture logs(Level::Info);
  MainThread t;
  t.start(AwaitingStart);  // every pass asks the clock once: the pass count
  ASSERT_TRUE(wait_until([&] { return t.passes() == 1; }));
  t.settings->close_screen_observer();
  ASSERT_TRUE(wait_until([&] {
    return count(logs, "ERROR Error attempting to receive on state sync selected screen index observer: ") == 1;
  }));
  // A closed queue would be ready at once on every wait; left out, the thread sleeps.
  std::this_thread::sleep_for(milliseconds(50));
  // One pass at start-up and one after the closed observer make two, with one to spare. A thread
  // spinning on the closed queue would run up far more in 50 ms.
  EXPECT_LE(t.passes(), 3u);
  EXPECT_EQ(count(logs, "ERROR Error attempting to receive on state sync selected screen index observer: "), 1u);
  // The other observer must still be served once the closed one has been left out.
  t.settings->write_retina(false);
  ASSERT_TRUE(wait_until([&] { return t.controller->record().retina_modes.size() == 1; }));
  EXPECT_TRUE(t.stop_and_join().has_value());
}

// --- loss reports ---

TEST(VideoMainThread, LossesAreCountedInEveryStateAndLoggedAtTheTick) {
  LogCapture logs(Level::Info);
  MainThread t;
  t.start(AwaitingInit);
  // In AwaitingInit there is no capture thread to forward to, yet the seven losses must still be
  // counted.
  t.send_lost(10, 7);
  t.send_dgram_message();  // behind the batch on the same channel: once it is logged, the batch was counted
  ASSERT_TRUE(wait_until([&] { return count(logs, "WARN Unexpected dgram message") == 1; }));
  (void)t.tick_tx.send(ch::Instant{});
  ASSERT_TRUE(wait_until([&] { return count(logs, "INFO Video informed of ") == 1; }));
  (void)t.tick_tx.send(ch::Instant{});
  (void)t.tick_tx.send(ch::Instant{});
  // An empty queue shows that both ticks were taken, not that the second one has been handled; the
  // message sent next settles that.
  ASSERT_TRUE(wait_until([&] { return t.tick_rx.len() == 0; }));
  t.send_dgram_message();  // taken in a later pass than both ticks
  ASSERT_TRUE(wait_until([&] { return count(logs, "WARN Unexpected dgram message") == 2; }));
  ASSERT_TRUE(t.stop_and_join().has_value());
  EXPECT_EQ(count(logs, "INFO Video informed of 7 lost messages in the last 5s"), 1u);
  // Three ticks but one line: reporting resets the count, and a tick with nothing lost logs
  // nothing.
  EXPECT_EQ(count(logs, "INFO Video informed of "), 1u);
  EXPECT_FALSE(t.lost_rx.try_recv().has_value());  // dropped outside Started
}

TEST(VideoMainThread, InStartedBatchesReachTheCaptureThreadInOrder) {
  LogCapture logs(Level::Info);
  MainThread t;
  t.start(Started);
  t.send_lost(1, 3);
  t.send_lost(4, 2);
  // Here the test takes the capture thread's place. The 20 seconds are a limit for a failing run,
  // not an expected delay.
  auto first = t.lost_rx.recv_timeout(std::chrono::seconds(20));
  auto second = t.lost_rx.recv_timeout(std::chrono::seconds(20));
  ASSERT_TRUE(first.has_value() && second.has_value());
  EXPECT_EQ(first->size(), 3u);
  EXPECT_EQ(first->front().msg_id, 1u);
  EXPECT_EQ(second->size(), 2u);
  EXPECT_EQ(second->front().msg_id, 4u);
  (void)t.tick_tx.send(ch::Instant{});
  // Both batches have been received by now, so the tick reports their sum, 3 + 2 = 5.
  ASSERT_TRUE(wait_until([&] { return count(logs, "INFO Video informed of 5 lost messages in the last 5s") == 1; }));
  // A capture thread that has gone loses the batch with a line; the thread goes on.
  t.lost_rx = {};
  // With the last receiver gone the forward fails. The batch is lost, but the clean join below
  // shows that the thread carried on until its stop.
  t.send_lost(6, 1);
  ASSERT_TRUE(wait_until([&] {
    return count(logs, "ERROR Error forwarding lost messages: sending on a disconnected channel") == 1;
  }));
  EXPECT_TRUE(t.stop_and_join().has_value());
}

// The batch and the stop can be ready together, and the wait may pick either. Whichever it picks,
// the batch must not be taken from its queue and then dropped.
TEST(VideoMainThread, AStopAndAReadyBatchInEitherOrderLeaveTheBatchWholeOrUntaken) {
  std::size_t whole = 0;
  for (int round = 0; round < 40; ++round) {
    MainThread t;
    t.start(Started);
    t.send_lost(100, 4);
    ASSERT_TRUE(t.stop_and_join().has_value());
    if (auto forwarded = t.lost_rx.try_recv()) {
      EXPECT_EQ(forwarded->size(), 4u);
      ++whole;
    } else {
      // The harness's receiver is a handle on the same queue, so it can count what the ended
      // thread left behind.
      EXPECT_EQ(t.dgram_rx.len(), 1u);  // the batch is still there, untouched
    }
  }
  // Guards against a test that passes without ever forwarding. Even if every round were an even
  // coin toss, 40 misses in a row would come up about once in 2^40 runs.
  EXPECT_GT(whole, 0u);
}

// --- exits ---

TEST(VideoMainThread, EveryExitWithItsLine) {
  struct Case {
    const char* name;
    Kind state;
    std::function<void(MainThread&)> cause;
    std::string line;    // "" when the join reports the failure instead
    std::string failure;  // the join's failure text, "" for a clean end
  };
  auto poison_state = [](MainThread& t) {
    try {
      // The exception unwinds while the guard is held, which is what poisons the lock.
      auto guard = t.state->lock();
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    t.send_dgram_message();  // wake the thread so that its next pass meets the lock
  };
  const Case cases[] = {
      {"stop command", AwaitingInit, [](MainThread& t) { (void)t.command_tx.send(v::ServiceCommand{}); },
       "INFO Video encoder thread stop received, Exiting thread", ""},
      {"command receiver closed", AwaitingInit, [](MainThread& t) { t.command_tx = {}; },
       "ERROR Error receiving command, exiting video service thread. error: RecvError", ""},
      {"stream receiver closed", AwaitingInit, [](MainThread& t) { t.stream_tx = {}; },
       "ERROR Error receiving on stream, exiting video service thread: receiving on an empty and disconnected channel",
       ""},
      {"datagram receiver closed", AwaitingInit, [](MainThread& t) { t.dgram_tx = {}; },
       "ERROR Error receiving dgram router message, exiting video service thread: receiving on an empty and "
       "disconnected channel",
       ""},
      {"termination flag", Started,
       [](MainThread& t) {
         // The flag is stored first because it does not wake the thread; the message does, and the
         // next pass then finds the flag set.
         t.flag->store(true);
         t.send_dgram_message();
       },
       "INFO EncoderService detected service terminated. Exiting thread.", ""},
      {"poisoned state lock", AwaitingInit, poison_state,
       "WARN Failed to get video service state lock for termination check. poisoned lock: another task failed inside - "
       "Exiting thread: ",
       ""},
      {"identified message", AwaitingInit,
       [](MainThread& t) {
         (void)t.stream_tx.send(SocketSendEvent::service(sorvik_net::protocol::ServiceMessage::make(
             9, sorvik_services_shared::Channel::Video, 0, {'{', '}'})));
       },
       "", "not implemented: Video service does not yet support v2 `ServiceMessage` rx - ServiceMessage("},
      {"poisoned controller, retina", AwaitingInit,
       [](MainThread& t) {
         t.controller->poison();
         t.settings->write_retina(true);
       },
       "", "called `Result::unwrap()` on an `Err` value: PoisonError { .. }"},
      {"poisoned controller, screen", Started,
       [](MainThread& t) {
         // Poisoned before the write, since the write wakes the thread. The state has to be
         // Started, because in the others a screen change is skipped without touching the
         // controller.
         t.controller->poison();
         t.settings->write_screen_index(4);
       },
       "", "Failed to get MutexGuard for orivane: PoisonError { .. }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs(Level::Info);
    MainThread t;
    t.start(c.state);
    ASSERT_TRUE(logs.wait_for(kVideoTarget, "EncoderService: Main Thread thread started"));
    c.cause(t);
    // Joins without a stop command, so the cause alone must have ended the thread.
    auto joined = t.thread.join();
    if (c.failure.empty()) {
      EXPECT_TRUE(joined.has_value());
      EXPECT_EQ(count(logs, c.line), 1u) << testing::PrintToString(logs.lines(kVideoTarget));
    } else {
      ASSERT_FALSE(joined.has_value());
      // Compared by prefix because some failure texts continue with the content of the message.
      EXPECT_TRUE(joined.error().message.value_or("").starts_with(c.failure)) << joined.error().message.value_or("");
    }
  }
}

// Unlike the poisoned-state exit above, the poison is met here by a handler that must have the
// state and not by the housekeeping check, so the thread fails with a message instead of logging
// and leaving.
TEST(VideoMainThread, AStateLockPoisonedWhileAHandlerWaitsForItFailsTheThread) {
  struct Case {
    const char* name;
    std::function<void(MainThread&)> wake;
    std::string failure;
  };
  const Case cases[] = {
      {"screen change", [](MainThread& t) { t.settings->write_screen_index(5); },
       "Failed to get MutexGuard for video service state: PoisonError { .. }"},
      {"lost messages", [](MainThread& t) { t.send_lost(1, 2); },
       "Failed to grab the state of the EncoderService!: PoisonError { .. }"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    MainThread t;
    // AwaitingStart makes the first pass visible through the clock. After it the thread is
    // waiting, so the next to need the lock is the item's handler.
    t.start(AwaitingStart);
    ASSERT_TRUE(wait_until([&] { return t.passes() == 1; }));
    try {
      // Taken once the first pass has let go of it; the thread's next wait then finds the item.
      auto held = t.state->lock();
      // Sent while the lock is held: the handler cannot get the state before the exception below
      // poisons it.
      c.wake(t);
      throw std::runtime_error("holder failed");
    } catch (const std::runtime_error&) {
    }
    auto joined = t.thread.join();
    ASSERT_FALSE(joined.has_value());
    EXPECT_EQ(joined.error().message.value_or(""), c.failure);
  }
}

TEST(VideoMainThread, UnexpectedItemsAreLoggedAndDropped) {
  LogCapture logs(Level::Info);
  MainThread t;
  t.start(AwaitingInit);
  t.send_dgram_message();
  (void)t.stream_tx.send(SocketSendEvent::pulse(
      sorvik_net::protocol::ServiceMessage::make(0, sorvik_services_shared::Channel::Root, 1, {})));
  (void)t.stream_tx.send(SocketSendEvent::stop());
  // Two channels are involved and the wait may serve them in either order, so the three lines are
  // summed instead of compared in sequence.
  ASSERT_TRUE(wait_until([&] {
    return count(logs, "WARN Unexpected dgram message: ") + count(logs, "ERROR Video service recv unexpected pulse message: Pulse(") +
               count(logs, "WARN Stop received, ignored") ==
           3;
  }));
  EXPECT_TRUE(t.stop_and_join().has_value());
}

// --- the wait ---

TEST(VideoMainThread, TwoAlwaysReadySourcesAreTakenFairly) {
  LogCapture logs(Level::Warn);
  MainThread t;
  // Queued before the start so that both sources are ready at the first wait. With 1000 items
  // each, neither can run dry before the thousandth pick.
  for (int i = 0; i < 1000; ++i) {
    t.send_dgram_message();
    (void)t.stream_tx.send(SocketSendEvent::stop());
  }
  t.start(AwaitingInit);
  ASSERT_TRUE(wait_until([&] {
    return count(logs, "WARN Unexpected dgram message") + count(logs, "WARN Stop received, ignored") >= 1000;
  }));
  ASSERT_TRUE(t.stop_and_join().has_value());
  const auto lines = logs.lines(kVideoTarget);
  std::size_t dgram = 0;
  for (std::size_t i = 0; i < 1000; ++i) dgram += lines[i].starts_with("WARN Unexpected dgram message") ? 1 : 0;
  // An even choice gives about 500 with a standard deviation near 16, so these bounds leave ample
  // room for chance, whereas a fixed priority would give 0 or 1000.
  EXPECT_GE(dgram, 300u);
  EXPECT_LE(dgram, 700u);
}

TEST(VideoMainThread, AnotherThreadChangingTheStateAndStoppingIt) {
  MainThread t;
  t.start(AwaitingStart);
  // Swaps the state while losses and screen changes are still being handled, so a handler may meet
  // either state. The results are left open; what matters is that nothing deadlocks or fails.
  std::thread other([&] {
    for (int i = 0; i < 200; ++i) {
      t.set_state(i % 2 ? Started : AwaitingStart);
      t.send_lost(static_cast<std::uint32_t>(i), 1);
      t.settings->write_screen_index(i % 3);
    }
    (void)t.command_tx.send(v::ServiceCommand{});
  });
  // The other thread sends the stop as its last act, so once it is joined the service thread is
  // certain to have its stop queued.
  other.join();
  EXPECT_TRUE(t.thread.join().has_value());
}

}  // namespace
