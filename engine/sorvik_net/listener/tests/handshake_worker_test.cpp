// The handshake worker with approval events sent straight into its channel, a scripted QUIC source
// behind a real stream listener worker and a stand-in application that answers pairing requests:
// who is asked when, what the key store then holds, what the commands switch, and that a stop
// returns when the owner stopped taking results.
#include "sorvik_net/listener/handshake_worker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

#include "sorvik_net/handshake/tests/runtime_support.h"
#include "pairing_application.h"
#include "sorvik_net/tests/support/log_capture.h"
#include "sorvik_net/listener/tests/wait_support.h"
#include "sorvik_utils/tests/prompt.h"
#include "tests/support/process_threads.h"

namespace sorvik_net::listener {
namespace {

using namespace std::chrono_literals;
using sorvik_net::test::LogCapture;
using tessa_peer_identity::AuthorizationKind;
using tessa_peer_identity::PeerId;
using tessa_peer_identity::PeerInfo;
namespace approval_event = tessa_sync_quic::server::approval_event;

// The tests find the worker's own lines under this log target. The line about a discarded answer
// is looked up under sorvik_net::listener instead.
constexpr std::string_view kHandshakeWorkerTarget = "sorvik_net::listener::handshake_worker";

using test::eventually;

// The random id makes each call a different peer even when the name repeats. Cases that loop over
// one fixture therefore never meet an entry that an earlier case left in the key store.
PeerInfo peer_named(std::string name) {
  PeerInfo info;
  info.peer_id = PeerId::new_random();
  info.name = std::move(name);
  info.hash = "hash-" + info.name;
  info.last_seen = 1;
  return info;
}

// A connection object of no QUIC connection: the coordinator reports it at once.
class NoConnection final : public PendingQuicConnection {
 public:
  SocketAddress remote_addr() const override { return handshake::testing::v4_address("127.0.0.1", 9000); }
};

// Shared by the test and the source, since the source itself is moved into the worker and out of
// the test's reach. The mutex guards the count, which the test raises while try_accept lowers it.
struct Arrivals {
  std::mutex mutex;
  int waiting = 0;
};

class CountedSource final : public QuicConnectionSource {
 public:
  explicit CountedSource(std::shared_ptr<Arrivals> arrivals) : arrivals_(std::move(arrivals)) {}
  // An empty optional means that nobody is waiting, which is not an error. Each call takes one
  // peer off the count, so after arrive(3) three calls return a connection and the fourth returns
  // empty.
  std::expected<std::optional<Accepted>, std::string> try_accept() override {
    std::lock_guard lock(arrivals_->mutex);
    if (arrivals_->waiting == 0) return std::optional<Accepted>{};
    --arrivals_->waiting;
    return std::optional<Accepted>{Accepted{std::make_unique<NoConnection>(), QuicAdapterType::Unknown}};
  }
  // Starting and stopping leave the count alone, so peers that a test has announced are still
  // there afterwards.
  std::expected<void, std::string> start() override { return {}; }
  std::expected<void, std::string> stop() override { return {}; }

 private:
  std::shared_ptr<Arrivals> arrivals_;
};

using Application = testing::PairingApplication;

class HandshakeWorkerTest : public ::testing::Test {
 public:
  // Members are destroyed in reverse order, so at the end of a scope the application goes first,
  // then the sender, and the worker last. A test that wants to watch the stop resets the worker
  // itself.
  struct Started {
    std::unique_ptr<HandshakeWorker> worker;
    tessa_sync_quic::server::ApprovalEventSender approvals;
    std::unique_ptr<Application> application;
  };

  // Reads answer_wait, forget_period and clock at the moment of the call, so a test must set them
  // first; changing the fields later does not reach a running worker. Only the value inside the
  // clock can be moved afterwards.
  Started start(Application::Policy policy, bool with_listener = true) {
    // The worker gets the receiving end of the approval events and the test keeps the sender,
    // standing where the QUIC server would be. PairingApproval splits the same way: approval goes
    // to the worker, manager to the application.
    auto [events, sender] = tessa_sync_quic::server::ConnectionApprovalEvents::create();
    auto [approval, manager] = PairingApproval::create(answer_wait);
    std::optional<StreamListenerWorker> listener;
    if (with_listener) listener.emplace(std::make_unique<CountedSource>(arrivals), side.state);
    HandshakeWorkerOptions options;
    options.pass_pause = 2ms;
    options.forget_period = forget_period;
    // With no clock set, both now and rest_limit keep their defaults and the worker runs on real
    // time. The test of the resting thread depends on this, because the short rest limit below
    // would keep waking it.
    if (clock) {
      // The lambda holds its own shared pointer, so the clock lives as long as the worker's
      // options need it. A stored 61'000 reads as 61 seconds after the clock's epoch.
      options.now = [clock = clock] { return std::chrono::steady_clock::time_point(std::chrono::milliseconds(clock->load())); };
      // The test moves this clock by jumps the resting thread would not see.
      options.rest_limit = options.pass_pause;
    }
    // Each attempt is counted and then fails, so no USB worker ever comes up, yet a test can still
    // tell how often one was tried.
    options.make_usb_worker = [made = usb_made]() -> std::expected<UsbWorker, UsbWorkerError> {
      ++*made;
      return std::unexpected(UsbWorkerError{UsbWorkerError::Kind::ListenerInitFailed, std::nullopt});
    };
    Started s;
    // The application exists before the worker does, so a request is never raised without someone
    // there to receive it.
    s.application = std::make_unique<Application>(std::move(manager), std::move(policy));
    s.worker = std::make_unique<HandshakeWorker>(std::move(listener), std::move(events), side.app, side.state, side.keys,
                                                 std::move(approval), options);
    s.approvals = std::move(sender);
    return s;
  }

  // A worker whose application answers only by hand, already showing the prompt about `peer`.
  Started start_prompting(const PeerInfo& peer) {
    // The empty answer leaves the request open; it ends only through answer_late or its deadline.
    auto s = start([](const PeerInfo&) { return std::optional<bool>(); });
    // EXPECT rather than ASSERT, because the ASSERT macros return without a value and so do not
    // compile in a function that returns one.
    EXPECT_TRUE(s.approvals.send(approval_event::AwaitingApproval{peer}));
    // Waiting here means the prompt is already showing when the caller goes on, so events sent
    // next meet a pending request.
    EXPECT_TRUE(eventually([&] { return s.application->times_asked(peer.peer_id) == 1; }));
    return s;
  }

  void arrive(int n) {
    std::lock_guard lock(arrivals->mutex);
    arrivals->waiting += n;
  }

  // Searches the same key store that the worker was given. An empty result means no entry at all,
  // which the tests keep apart from a refusal, stored as TemporarilyDenied.
  std::optional<AuthorizationKind> stored(const PeerId& id) const {
    for (const auto& p : side.keys->peer_list()) {
      if (p.peer.peer_id == id) return p.authorization;
    }
    return std::nullopt;
  }

  // One per test, not per worker: a test that starts several workers in a loop gives them all the
  // same key store, and entries from earlier rounds remain.
  handshake::testing::Side side;
  std::shared_ptr<Arrivals> arrivals = std::make_shared<Arrivals>();
  std::shared_ptr<std::atomic<int>> usb_made = std::make_shared<std::atomic<int>>(0);
  // Measured on the worker's clock, so when clock is set this much time passes only when the test
  // moves it.
  std::chrono::milliseconds answer_wait{5000};
  std::chrono::milliseconds forget_period{60000};
  // Set: the worker's clock, in milliseconds, moved by the test.
  std::shared_ptr<std::atomic<std::int64_t>> clock;
};

// Each row sends two events about one peer, the second only after the first has run its course,
// and compares how often the application was asked, what was stored and what was logged.
TEST_F(HandshakeWorkerTest, ApprovalEventsAskOncePerPeerAndStoreTheAnswer) {
  enum class Answer { Approve, Reject, Never };
  struct Case {
    const char* name;
    Answer answer;
    // After the first AwaitingApproval, what the second event is, and how often the application
    // has then been asked.
    bool second_is_auto_approved;
    std::size_t times_asked;
    std::optional<AuthorizationKind> stored;
    std::string line;
  };
  // The first three rows expect one question because an answered peer stays remembered. The last
  // expects two, because running out of time takes the peer off the asked list again.
  const std::vector<Case> cases = {
      {"approved, asked again", Answer::Approve, false, 1, AuthorizationKind::Authorized,
       "DEBUG Already asked about pairing of peer "},
      {"rejected, asked again", Answer::Reject, false, 1, AuthorizationKind::TemporarilyDenied,
       "DEBUG Already asked about pairing of peer "},
      {"approved, then auto-approved", Answer::Approve, true, 1, AuthorizationKind::Authorized,
       "DEBUG ApprovalEvent::AutoApproved -> identity_store.authorize_peer, peer info: PeerInfo {"},
      {"unanswered, asked again", Answer::Never, false, 2, std::nullopt,
       "WARN Got no response for pairing request, removing from already asked list"},
  };
  // Real time here, kept short so that the unanswered row reaches its deadline quickly.
  answer_wait = 150ms;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    const PeerInfo tablet = peer_named(c.name);
    // Captures the row by reference, which holds because the worker and its application end within
    // the same round of the loop. The marker peer gets the same answer as the tablet.
    auto s = start([&](const PeerInfo&) -> std::optional<bool> {
      if (c.answer == Answer::Never) return std::nullopt;
      return c.answer == Answer::Approve;
    });
    ASSERT_TRUE(s.approvals.send(approval_event::AwaitingApproval{tablet}));
    ASSERT_TRUE(eventually([&] { return s.application->times_asked(tablet.peer_id) == 1; }));
    // The second event must not overtake the first one's outcome. Sent before the deadline in the
    // unanswered row, it would find the peer still remembered and the count would stay at 1
    // instead of 2.
    if (c.answer == Answer::Never) {
      ASSERT_TRUE(logs.wait_for(kHandshakeWorkerTarget, "Got no response for pairing request"));
    } else {
      ASSERT_TRUE(eventually([&] { return stored(tablet.peer_id).has_value(); }));
    }
    if (c.second_is_auto_approved) {
      ASSERT_TRUE(s.approvals.send(approval_event::AutoApproved{tablet}));
      ASSERT_TRUE(logs.wait_for(kHandshakeWorkerTarget, "ApprovalEvent::AutoApproved"));
    } else {
      ASSERT_TRUE(s.approvals.send(approval_event::AwaitingApproval{tablet}));
    }
    // A third peer's event passes only once the second event has been handled.
    const PeerInfo marker = peer_named("marker");
    // In the unanswered row the marker first has to wait until the tablet's second prompt has run
    // out, another 150 ms, since one prompt shows at a time.
    ASSERT_TRUE(s.approvals.send(approval_event::AwaitingApproval{marker}));
    ASSERT_TRUE(eventually([&] { return s.application->times_asked(marker.peer_id) == 1; }));
    EXPECT_EQ(s.application->times_asked(tablet.peer_id), c.times_asked);
    EXPECT_EQ(stored(tablet.peer_id), c.stored);
    EXPECT_GE(logs.count_starting(kHandshakeWorkerTarget, c.line), 1u);
  }
}

TEST_F(HandshakeWorkerTest, AnUnansweredRequestEndsAtItsDeadlineUnrefusedAndOnlyItsOwnAnswerCounts) {
  // The worker's clock only: a minute of it passes in no time, and nothing else times out.
  clock = std::make_shared<std::atomic<std::int64_t>>(0);
  // On the test's clock a request raised at 0 is still open at 59'000 and over at 61'000, the two
  // points checked below.
  answer_wait = 60s;
  // Longer than the 200 seconds the clock reaches, so the periodic clearing cannot be what lets
  // the first tablet be asked about again; only the missed deadline can.
  forget_period = 600s;
  struct Case {
    const char* name;
    bool answer_late;          // the user answers the first tablet only after its deadline
    std::optional<bool> next;  // the second tablet's answer
  };
  const Case cases[] = {{"nobody answers", false, std::nullopt},
                        {"a late yes for the first, no for the second", true, false},
                        {"a late yes for the first, yes for the second", true, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture logs;
    // Set back before the new worker starts, so its first request counts from 0 again. The
    // previous round's worker is already gone and does not see the clock run backwards.
    clock->store(0);
    const PeerInfo first = peer_named("first");
    const PeerInfo second = peer_named("second");
    auto s = start_prompting(first);
    clock->store(59'000);
    // Gives the worker time for several 2 ms passes at 59 seconds; without it the check for no
    // warning could run before the worker had looked at the clock.
    std::this_thread::sleep_for(20ms);
    EXPECT_EQ(logs.count_starting(kHandshakeWorkerTarget, "WARN Got no response"), 0u);
    clock->store(61'000);
    ASSERT_TRUE(logs.wait_for(kHandshakeWorkerTarget, "Got no response for pairing request, removing from already asked list"));
    // Not answered is not refused.
    EXPECT_FALSE(stored(first.peer_id));
    // No request is open at this point, so this yes waits for nobody. The danger is that it gets
    // taken as the answer about the second tablet.
    if (c.answer_late) s.application->answer_late(first.peer_id, true);

    ASSERT_TRUE(s.approvals.send(approval_event::AwaitingApproval{second}));
    ASSERT_TRUE(eventually([&] { return s.application->times_asked(second.peer_id) == 1; }));
    if (c.next) s.application->answer_late(second.peer_id, *c.next);
    if (c.next) {
      ASSERT_TRUE(eventually([&] { return stored(second.peer_id).has_value(); }));
      // In the row with a late yes and then a no, a mixed-up answer would show here as Authorized.
      // In the row with two yeses the stored value cannot tell, so the discard line below decides.
      EXPECT_EQ(stored(second.peer_id), *c.next ? AuthorizationKind::Authorized : AuthorizationKind::TemporarilyDenied);
    }
    if (c.answer_late) {
      EXPECT_TRUE(eventually([&] {
        return logs.count_starting("sorvik_net::listener",
                                   "WARN Discarding pairing answer for another peer: Approved(" + first.peer_id.to_string() + ")") == 1;
      }));
    }
    EXPECT_FALSE(stored(first.peer_id));
    // The first tablet's next attempt asks again.
    clock->store(200'000);
    // The jump to 200'000 also ends the second tablet's request in the row where nobody answers:
    // raised at 61'000, it runs out at 121'000. Otherwise its prompt would still be in the way.
    ASSERT_TRUE(s.approvals.send(approval_event::AwaitingApproval{first}));
    EXPECT_TRUE(eventually([&] { return s.application->times_asked(first.peer_id) == 2; }));
  }
}

// The prompt stays open for a real minute, so everything below has to happen beside it. Time
// limits well under that minute would catch a worker that waits for the answer.
TEST_F(HandshakeWorkerTest, APendingRequestHoldsUpNoOtherPeerNorCommandNorStop) {
  answer_wait = 60s;
  LogCapture logs;
  const PeerInfo stranger = peer_named("stranger");
  auto s = start_prompting(stranger);
  // Connections keep reaching the coordinator and their results the owner.
  for (int i = 0; i < 3; ++i) {
    arrive(1);
    // Each result is taken before the next peer arrives, so three separate rounds get through and
    // not one batch.
    ASSERT_TRUE(eventually([&] { return s.worker->try_event().has_value(); }, 2s)) << i;
  }
  s.worker->set_enabled(false);
  ASSERT_TRUE(logs.wait_for(kHandshakeWorkerTarget, "Stopped coordinator."));
  // A known tablet's AutoApproved is handled meanwhile too.
  const PeerInfo known = peer_named("known");
  ASSERT_TRUE(s.approvals.send(approval_event::AutoApproved{known}));
  // This peer was never asked about, so the event is logged as unexpected and authorises nobody.
  // The line only proves that the event was handled while the prompt was open.
  ASSERT_TRUE(logs.wait_for(kHandshakeWorkerTarget, "Unexpected approval event: AutoApproved: "));
  const auto before = std::chrono::steady_clock::now();
  s.worker.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  // Stopping with a request open is not a refusal: nothing is stored about the peer.
  EXPECT_FALSE(stored(stranger.peer_id));
}

// One prompt shows, kWaitingPrompts more peers fill the line, and the next one is turned away. The
// events are handled in the order sent, which makes the busy peer the one too many.
TEST_F(HandshakeWorkerTest, OnePromptShowsAtATimeAndOthersWaitTheirTurnOrAreAskedLater) {
  answer_wait = 60s;
  LogCapture logs;
  const PeerInfo showing = peer_named("showing");
  auto s = start_prompting(showing);
  std::vector<PeerInfo> waiting;
  for (std::size_t i = 0; i < HandshakeWorker::kWaitingPrompts; ++i) waiting.push_back(peer_named("waiting-" + std::to_string(i)));
  const PeerInfo busy = peer_named("busy");
  for (const auto& p : waiting) ASSERT_TRUE(s.approvals.send(approval_event::AwaitingApproval{p}));
  ASSERT_TRUE(s.approvals.send(approval_event::AwaitingApproval{busy}));
  // The showing peer's own retries change nothing.
  ASSERT_TRUE(s.approvals.send(approval_event::AwaitingApproval{showing}));
  ASSERT_TRUE(logs.wait_for(kHandshakeWorkerTarget, "Pairing prompt busy, refusing to ask about peer " + busy.peer_id.to_string()));
  ASSERT_TRUE(logs.wait_for(kHandshakeWorkerTarget, "Already asked about pairing of peer " + showing.peer_id.to_string()));
  // The two log lines above come from events sent after these, so the waiting peers have been
  // handled by now and a count of 0 means queued, not merely late.
  for (const auto& p : waiting) EXPECT_EQ(s.application->times_asked(p.peer_id), 0u);
  EXPECT_EQ(s.application->times_asked(showing.peer_id), 1u);

  // Each answer lets the next one in line be asked, in order.
  s.application->answer_late(showing.peer_id, true);
  // Walks the line in the order it was filled. Every prompt has to be answered before the next can
  // show, so a peer asked out of turn would leave this loop waiting.
  for (const auto& p : waiting) {
    ASSERT_TRUE(eventually([&] { return s.application->times_asked(p.peer_id) == 1; })) << p.name;
    EXPECT_EQ(stored(p.peer_id), std::nullopt);
    s.application->answer_late(p.peer_id, false);
    ASSERT_TRUE(eventually([&] { return stored(p.peer_id) == AuthorizationKind::TemporarilyDenied; })) << p.name;
  }
  EXPECT_EQ(stored(showing.peer_id), AuthorizationKind::Authorized);
  // The peer refused as busy was not remembered: its next attempt is asked about.
  EXPECT_EQ(s.application->times_asked(busy.peer_id), 0u);
  // The line is empty by now, so the same event that was turned away before leads to a prompt.
  ASSERT_TRUE(s.approvals.send(approval_event::AwaitingApproval{busy}));
  EXPECT_TRUE(eventually([&] { return s.application->times_asked(busy.peer_id) == 1; }));
}

TEST_F(HandshakeWorkerTest, AutoApprovedAuthorisesOnlyAPeerThatWasAsked) {
  LogCapture logs;
  auto s = start([](const PeerInfo&) { return std::optional<bool>(true); });
  const PeerInfo stranger = peer_named("stranger");
  ASSERT_TRUE(s.approvals.send(approval_event::AutoApproved{stranger}));
  // Waiting for the line ensures the event has been handled; without it the two negative checks
  // below would pass simply by running too early.
  ASSERT_TRUE(logs.wait_for(kHandshakeWorkerTarget, "Unexpected approval event: AutoApproved: PeerInfo {"));
  EXPECT_FALSE(stored(stranger.peer_id));
  EXPECT_EQ(s.application->times_asked(stranger.peer_id), 0u);
}

// The application refuses at once, so no deadline is involved, and the second question can only
// come from the clearing.
TEST_F(HandshakeWorkerTest, TheAlreadyAskedSetIsEmptiedAfterItsPeriod) {
  forget_period = 300ms;
  LogCapture logs;
  auto s = start([](const PeerInfo&) { return std::optional<bool>(false); });
  const PeerInfo tablet = peer_named("tablet");
  ASSERT_TRUE(s.approvals.send(approval_event::AwaitingApproval{tablet}));
  ASSERT_TRUE(eventually([&] { return s.application->times_asked(tablet.peer_id) == 1; }));
  // The second event must follow the clearing, or it would be dropped as already asked.
  ASSERT_TRUE(logs.wait_for(kHandshakeWorkerTarget, "Clearing last asked cache"));
  ASSERT_TRUE(s.approvals.send(approval_event::AwaitingApproval{tablet}));
  EXPECT_TRUE(eventually([&] { return s.application->times_asked(tablet.peer_id) == 2; }));
}

TEST_F(HandshakeWorkerTest, OtherApprovalEventsAreOnlyLogged) {
  LogCapture logs;
  auto s = start([](const PeerInfo&) { return std::optional<bool>(true); });
  ASSERT_TRUE(s.approvals.send(approval_event::MismatchRejected{{"known-hash", "current-hash"}}));
  ASSERT_TRUE(s.approvals.send(approval_event::TimedOut{}));
  // TimedOut was sent last, so its line also shows that the mismatch before it has been handled.
  ASSERT_TRUE(logs.wait_for(kHandshakeWorkerTarget, "Unexpected approval event: TimedOut"));
  EXPECT_EQ(logs.count_starting(kHandshakeWorkerTarget, "ERROR Can't accept client due to mismatch info: known: known-hash current: current-hash"),
            1u);
  // Once the QUIC server's side is gone every pass sees Interrupted.
  s.approvals = {};
  // Three or more lines show that the closed channel does not end the thread: it keeps making
  // passes.
  EXPECT_TRUE(eventually([&] { return logs.count_starting(kHandshakeWorkerTarget, "WARN Unexpected approval event: Interrupted") >= 3; }));
  EXPECT_TRUE(side.keys->peer_list().empty());
}

TEST_F(HandshakeWorkerTest, CommandsSwitchTheCoordinatorAndTheUsbWorker) {
  LogCapture logs;
  auto s = start([](const PeerInfo&) { return std::optional<bool>(true); });
  // A fresh worker hands a peer to its coordinator before any command.
  arrive(1);
  std::optional<HandshakeEvent> event;
  ASSERT_TRUE(eventually([&] { return (event = s.worker->try_event()).has_value(); }));
  EXPECT_EQ(std::get<ListenerError>(std::get<HandshakeEvent::Result>(event->value).outcome).kind, ListenerError::Kind::QuicError);
  // The one attempt the worker makes by itself, before any command.
  EXPECT_EQ(usb_made->load(), 1);

  // An empty switch sends no command. The line starts with its log level, which is cut off before
  // waiting for it.
  struct Step {
    std::optional<bool> set_enabled;
    std::optional<bool> set_usb;
    std::string line;
  };
  // The order matters, since each step starts from the state the one before left. The first finds
  // the coordinator that a fresh worker has.
  const std::vector<Step> steps = {
      {false, std::nullopt, "INFO Stopped coordinator."},
      {false, std::nullopt, "INFO Coordinator already stopped."},
      {true, std::nullopt, "INFO Creating new coordinator."},
      {true, std::nullopt, "INFO Coordinator already exists"},
      {std::nullopt, true, "INFO Creating new USB worker and listener."},
      {std::nullopt, false, "INFO Disabling USB worker."},
  };
  for (const auto& step : steps) {
    SCOPED_TRACE(step.line);
    // Without clearing, a line from an earlier step could satisfy the wait.
    logs.clear();
    if (step.set_enabled) s.worker->set_enabled(*step.set_enabled);
    if (step.set_usb) s.worker->set_usb_listener_enabled(*step.set_usb);
    // Cuts after the first space: "INFO Stopped coordinator." becomes "Stopped coordinator.".
    ASSERT_TRUE(logs.wait_for(kHandshakeWorkerTarget, step.line.substr(step.line.find(' ') + 1)));
  }
  // Enabling the USB listener tried a second USB worker; disabling tried none.
  EXPECT_EQ(usb_made->load(), 2);

  // Without a coordinator a client is dropped; after re-enabling the next one is handled.
  s.worker->set_enabled(false);
  // The peer may arrive only once the coordinator is gone, or it would still be handled. The last
  // step cleared the log, so this line belongs to the command just sent.
  ASSERT_TRUE(logs.wait_for(kHandshakeWorkerTarget, "Stopped coordinator."));
  arrive(1);
  // The drop has to be seen before enabling again; otherwise this peer could reach the new
  // coordinator and its result would pass for the next one's.
  ASSERT_TRUE(logs.wait_for(kHandshakeWorkerTarget, "No active handshake coordinator - ignoring new connection from QUIC worker: AcceptedPeer {"));
  s.worker->set_enabled(true);
  ASSERT_TRUE(logs.wait_for(kHandshakeWorkerTarget, "Creating new coordinator."));
  arrive(1);
  EXPECT_TRUE(eventually([&] { return s.worker->try_event().has_value(); }));
}

TEST_F(HandshakeWorkerTest, StopReturnsWhenTheOwnerStoppedTakingResults) {
  LogCapture logs;
  auto s = start([](const PeerInfo&) { return std::optional<bool>(true); });
  // More results than the owner's channel holds, none taken.
  arrive(static_cast<int>(HandshakeWorker::kEventCapacity) + 5);
  // One result more than the channel can hold has been received and none taken, so the worker is
  // left with a result it cannot hand over when the stop comes.
  ASSERT_TRUE(eventually([&] {
    return logs.count_starting(kHandshakeWorkerTarget, "INFO Handshake worker received HSC coordinator event: ") > HandshakeWorker::kEventCapacity;
  }));
  s.worker.reset();
  const auto lines = logs.lines(kHandshakeWorkerTarget);
  // Guards the call to back() below, which must not run on an empty list.
  ASSERT_GE(lines.size(), 4u);
  // The destructor's line comes last, so the thread logs nothing after the worker is gone.
  EXPECT_EQ(lines.back(), "INFO drop'd HandshakeWorker ");
  EXPECT_EQ(logs.count_starting(kHandshakeWorkerTarget, "INFO Exiting thread: \"Handshake Worker\""), 1u);
  EXPECT_EQ(logs.count_starting(kHandshakeWorkerTarget, "INFO Stopping Handshake worker thread."), 1u);
}

// Between passes the thread slept its pass pause whatever came; now it sleeps until a peer, an
// approval event, a command or the stop (the fixture's 2 ms pause made it wake 500 times a second).
TEST_F(HandshakeWorkerTest, AtRestTheThreadSleepsUntilSomethingArrivesOrTheStop) {
  using test_support::voluntarySwitchesOfThreadsNamed;
  // Linux keeps at most 15 characters of a thread name, so "Handshake Worker" with its 16 loses
  // the last one.
  constexpr std::string_view kThread = "Handshake Worke";
  LogCapture logs;
  auto s = start([](const PeerInfo&) { return std::optional<bool>(true); });
  ASSERT_TRUE(logs.wait_for(kHandshakeWorkerTarget, "Starting thread: \"Handshake Worker\""));
  // Lets the work of starting up settle, so that it is not counted as waking at rest.
  std::this_thread::sleep_for(200ms);
  const long before = voluntarySwitchesOfThreadsNamed(kThread);
  std::this_thread::sleep_for(1s);
  // Allows two stray switches in the second; a thread that polls on its pass pause would go far
  // beyond that.
  EXPECT_LE(voluntarySwitchesOfThreadsNamed(kThread) - before, 2) << "woken at rest";

  // Each kind of arrival still wakes it: a peer from the listener, whose handshake result comes
  // back, an approval event, a command.
  arrive(1);
  EXPECT_TRUE(eventually([&] { return s.worker->try_event().has_value(); }));
  const PeerInfo tablet = peer_named("tablet");
  ASSERT_TRUE(s.approvals.send(approval_event::AwaitingApproval{tablet}));
  EXPECT_TRUE(eventually([&] { return stored(tablet.peer_id) == AuthorizationKind::Authorized; }));
  s.worker->set_enabled(false);
  EXPECT_TRUE(logs.wait_for(kHandshakeWorkerTarget, "Stopped coordinator."));

  std::this_thread::sleep_for(200ms);
  const long after = voluntarySwitchesOfThreadsNamed(kThread);
  std::this_thread::sleep_for(1s);
  EXPECT_LE(voluntarySwitchesOfThreadsNamed(kThread) - after, 2) << "woken at rest after the arrivals";

  const auto stopping = std::chrono::steady_clock::now();
  // Called on a resting thread, so the stop itself has to wake it. The check after it shows that
  // the thread has ended by the time stop returns.
  s.worker->stop();
  EXPECT_LT(std::chrono::steady_clock::now() - stopping, sorvik_utils::test::kPrompt);
  EXPECT_FALSE(test_support::hasThreadNamed(kThread));
}

TEST_F(HandshakeWorkerTest, WithoutAQuicListenerCommandsStillWork) {
  LogCapture logs;
  auto [approval, manager] = PairingApproval::create();
  HandshakeWorkerOptions options;
  options.pass_pause = 2ms;
  options.make_usb_worker = []() -> std::expected<UsbWorker, UsbWorkerError> {
    return std::unexpected(UsbWorkerError{UsbWorkerError::Kind::ListenerInitFailed, std::nullopt});
  };
  // As the listener coordinator makes it when its QUIC listener could not be set up.
  auto worker = handshake_worker_factory(options)(
      HandshakeWorkerParts{std::nullopt, std::nullopt, side.app, side.state, side.keys, std::move(approval)});
  worker->set_enabled(false);
  ASSERT_TRUE(logs.wait_for(kHandshakeWorkerTarget, "Stopped coordinator."));
  // With no listener no peer can arrive, so there is no result to take.
  EXPECT_FALSE(worker->try_event());
  worker->stop();
  // A second stop is allowed: it logs its own stopping line, hence 2 below, but the thread has
  // already left, so the exit line appears once.
  worker->stop();
  EXPECT_EQ(logs.count_starting(kHandshakeWorkerTarget, "INFO Stopping Handshake worker thread."), 2u);
  EXPECT_EQ(logs.count_starting(kHandshakeWorkerTarget, "INFO Exiting due to thread exit flag."), 1u);
}

}  // namespace
}  // namespace sorvik_net::listener
