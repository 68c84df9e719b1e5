// The earlier connection model on the manual main queue: a session's states, begin, cancel, the
// bootstrap thread and its notices; an interface's folding of states, its sessions, its pairing
// forwards and enabling; the Wi-Fi interface over a hand-driven reachability.
#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "framework/Foundation/tests/log_recorder.h"
#include "framework/Networking/Connectivity/qx_interface.h"
#include "framework/Networking/Connectivity/qx_net_interface.h"
#include "legacy_session_fakes.h"
#include "platform/dispatch/manual_main_queue.h"
#include "platform/systemconfiguration/recording_wifi_reachability.h"

namespace {

using namespace framework::networking::connectivity;
using framework::foundation::QXLogLevel;
using framework::foundation::QXLogWriter;
using framework::foundation::testing::LogRecorder;
using legacy_session_fakes::RecordingInterfaceDelegate;
using legacy_session_fakes::RecordingSession;
using legacy_session_fakes::RecordingSessionDelegate;
using platform::dispatch::ManualMainQueue;
using platform::foundation::PlistDictionary;
using platform::foundation::QXError;
using Calls = std::vector<std::string>;

// Sessions and interfaces built here share one hand-driven queue and one log recorder. A posted
// notice waits until a test calls drain(), so a test can check first what is told at once and
// then, after draining, what was deferred. A test's local objects die before the fixture's
// destructor body runs, and the members after it, so the last drain still finds the log and the
// delegates in place.
class LegacySessions : public ::testing::Test {
 protected:
  // The notices posted while the test's sessions and interfaces are torn down are delivered: a
  // cancelled session's notice holds the session, which holds the queue, so left waiting in the
  // queue they would keep each other alive.
  ~LegacySessions() override { queue->drain(); }
  // No delegate is set: a test sets one itself or leaves it to addSession, which installs the
  // interface. The role can be read back in recorded notices, as session(7) yields "willConnect
  // #7".
  std::shared_ptr<RecordingSession> session(std::int64_t role = 0) {
    return std::make_shared<RecordingSession>(role, QXSessionOptions{queue, QXLogWriter(log.sink())});
  }
  // A session already in `state`, its delegate's calls cleared.
  std::shared_ptr<RecordingSession> sessionIn(std::int64_t state) {
    auto s = session();
    s->setDelegate(delegate);
    // Walks up through the states instead of jumping. The cancelled state is 3 and lies below the
    // established state 4, so sessionIn(4) sets 1, 2 and 4, and 3 is set only when it is the
    // target itself.
    for (std::int64_t step = 1; step <= state; ++step) {
      if (step != QXSessionCancelledState || state == QXSessionCancelledState) s->setState(step);
    }
    delegate->clear();
    return s;
  }
  std::shared_ptr<QXInterface> interface(bool enabled = true) {
    auto i = std::make_shared<QXInterface>(QXInterfaceOptions{queue, QXLogWriter(log.sink())});
    i->setDelegate(interfaceDelegate);
    i->setEnabled(enabled);
    return i;
  }
  // Drains the queue until `done` holds, for work that other threads post.
  bool drainUntil(const std::function<bool()>& done) {
    // The limit turns a post that does not come into a failed test instead of a hang.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (std::chrono::steady_clock::now() < until) {
      queue->drain();
      if (done()) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return false;
  }
  // Counts since the last log.clear(), by the prefix that logged assertions begin with; a test
  // that wants an exact number for one step clears the log before it.
  std::size_t assertions() const {
    std::size_t n = 0;
    for (const auto& line : log.lines()) n += line.message.starts_with("Assertion failure: ") ? 1 : 0;
    return n;
  }

  std::shared_ptr<ManualMainQueue> queue = std::make_shared<ManualMainQueue>();
  LogRecorder log;
  std::shared_ptr<RecordingSessionDelegate> delegate = std::make_shared<RecordingSessionDelegate>();
  std::shared_ptr<RecordingInterfaceDelegate> interfaceDelegate = std::make_shared<RecordingInterfaceDelegate>();
};

// In the rows, 2 -> 4 and 0 -> 2 skip states and are accepted, 4 -> 3 goes down but is the
// cancellation and so allowed, 4 -> 2 is refused with an assertion and leaves 4 in place, and 2 ->
// 2 changes nothing without complaint.
TEST_F(LegacySessions, StatesMoveOnlyForwardOrIntoCancelled) {
  struct Case {
    std::int64_t from, to, result;
    bool assertion;
  } cases[] = {
      {2, 1, 2, true},   {2, 0, 2, true},   {2, 3, 3, false}, {2, 4, 4, false}, {0, 2, 2, false},
      {4, 3, 3, false},  {4, 2, 4, true},   {2, 2, 2, false},
  };
  for (const auto& c : cases) {
    const std::string label = std::to_string(c.from) + " -> " + std::to_string(c.to);
    auto s = sessionIn(c.from);
    log.clear();
    s->setState(c.to);
    EXPECT_EQ(s->state(), c.result) << label;
    EXPECT_EQ(assertions(), c.assertion ? 1u : 0u) << label;
    // A refused or repeated state leaves result equal to from, and then the delegate must have
    // heard nothing; a real move is told exactly once, without a drain.
    const bool moved = c.result != c.from;
    EXPECT_EQ(delegate->calls(), moved ? Calls{"stateDidChange " + std::to_string(c.to)} : Calls{}) << label;
  }
  auto s = sessionIn(2);
  log.clear();
  s->setState(1);
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0].level, QXLogLevel::Error);
  EXPECT_NE(log.lines()[0].message.find("going from QXSessionConnectingState to QXSessionResovingState, invalid progress"),
            std::string::npos)
      << log.lines()[0].message;
}

// begin() succeeds once and then answers false with a log line, while cancel() may be repeated:
// the second call changes no state and queues no second notice.
TEST_F(LegacySessions, BeginOnceAndCancelAnnouncedOnce) {
  auto s = session();
  s->setDelegate(delegate);
  EXPECT_TRUE(s->begin());
  EXPECT_FALSE(s->begin());
  EXPECT_EQ(log.count("Session is already begun"), 1u);

  s->setState(QXSessionEstablishedState);
  delegate->clear();
  s->cancel();
  s->cancel();
  EXPECT_TRUE(s->isCancelled());
  EXPECT_EQ(s->state(), QXSessionCancelledState);
  // The sockets are closed on both calls; it is the announcement that is kept to one.
  EXPECT_EQ(s->hooks.count("closeSockets"), 2u);
  // The state change is told at once; the cancellation only on the main queue, and once.
  EXPECT_EQ(delegate->calls(), Calls{"stateDidChange 3"});
  queue->drain();
  EXPECT_EQ(delegate->calls(), (Calls{"stateDidChange 3", "wasCancelled"}));
}

// The completion block is answered on both paths, true after a start and false for a session
// cancelled beforehand, so a caller waiting for it is not left hanging.
TEST_F(LegacySessions, BootstrapEstablishesOnItsThreadUnlessCancelled) {
  auto s = session();
  s->setDelegate(delegate);
  std::vector<bool> results;
  s->setCompletionBlock([&](bool ok) { results.push_back(ok); });
  // A host left over from earlier, so that the empty name checked below proves it was replaced.
  s->setRemoteHost(QXRemoteHost{"old", "secret", {}});
  s->detachBootstapThread();
  ASSERT_TRUE(drainUntil([&] { return !results.empty(); }));
  EXPECT_EQ(results, std::vector<bool>{true});
  EXPECT_EQ(s->state(), QXSessionEstablishedState);
  EXPECT_EQ(s->remoteHost().name, "");  // a fresh remote host
  EXPECT_EQ(s->hooks.calls(), Calls{"superSocketWillStart"});
  EXPECT_EQ(delegate->calls(), Calls{"stateDidChange 4"});
  s->detachBootstapThread();
  EXPECT_EQ(log.count("_bootstrapThread was already started!"), 1u);

  auto cancelled = session();
  std::vector<bool> cancelledResults;
  cancelled->setCompletionBlock([&](bool ok) { cancelledResults.push_back(ok); });
  cancelled->cancel();
  cancelled->detachBootstapThread();
  ASSERT_TRUE(drainUntil([&] { return !cancelledResults.empty(); }));
  EXPECT_EQ(cancelledResults, std::vector<bool>{false});
  EXPECT_EQ(cancelled->state(), QXSessionCancelledState);
  EXPECT_EQ(cancelled->hooks.count("superSocketWillStart"), 0u);
}

// The twelve notices are queued in call order and carry the session's role. The two validation
// results also name the remote host, which is taken from the session; didValidateVersion() is the
// call behind didValidateRemoteHost.
TEST_F(LegacySessions, NoticesReachTheDelegateOnTheMainQueue) {
  auto s = session(7);
  s->setDelegate(delegate);
  s->setRemoteHost(QXRemoteHost{"tablet", "", {}});
  const QXError error = QXSession::errorWithCode(QXSessionVersionMissmatchErrorCode, "too old");
  EXPECT_EQ(error, (QXError{"QXSession", 3001, "too old"}));
  s->willConnect();
  s->didConnect();
  s->didFailToConnect(error);
  s->willValidateRemoteHost();
  s->didValidateVersion();
  s->didFailToValidateRemoteHost(error);
  s->willPair();
  s->didPair();
  s->didFailToPair(error);
  s->willSetup();
  s->didSetup();
  s->didFailToSetup(error);
  EXPECT_TRUE(delegate->calls().empty());
  queue->drain();
  EXPECT_EQ(delegate->calls(),
            (Calls{"willConnect #7", "didConnect #7", "didFailToConnect too old #7", "willValidateRemoteHost #7",
                   "didValidateRemoteHost tablet #7", "didFailToValidateRemoteHost tablet too old #7", "willPair #7",
                   "didPair #7", "didFailToPair too old #7", "willSetup #7", "didSetup #7", "didFailToSetup too old #7"}));
  // A delegate gone before the queue runs hears nothing, and nothing fails.
  s->willConnect();
  // The fixture holds the last reference, since the session does not keep its delegate alive. The
  // drain still counts 1: the notice was queued and ran, but found nobody.
  delegate.reset();
  EXPECT_EQ(queue->drain(), 1u);
}

// The host name and device string are passed in, so those entries can be compared with fixed
// values on any machine, while the binary's date and time can only be checked for their shape.
TEST_F(LegacySessions, SessionInfoKeys) {
  const platform::foundation::ProgramBundleInfo info{"com.tessa-hq.TessaronDrennorMac", "Tessaron Drennor", "", "2.1",
                                                     "77"};
  const platform::foundation::Bundle bundle(info, "/usr/bin/tessaron-drennor");
  const PlistDictionary full = QXSession::makeSessionInfo(&bundle, "studio", "x86_64", QXLogWriter(log.sink()));
  EXPECT_EQ(full.at("CFBundleIdentifier"), PlistDictionary::mapped_type("com.tessa-hq.TessaronDrennorMac"));
  EXPECT_EQ(full.at("CFBundleVersion"), PlistDictionary::mapped_type("77"));
  EXPECT_EQ(full.at("QXConnectivityVersion"), PlistDictionary::mapped_type(std::int64_t{1003}));
  EXPECT_EQ(full.at("QXHostName"), PlistDictionary::mapped_type("studio"));
  EXPECT_EQ(full.at("QXDevicePlatformString"), PlistDictionary::mapped_type("x86_64"));
  const auto* date = full.at("QXBinaryDate").get<std::string>();
  const auto* time = full.at("QXBinaryTime").get<std::string>();
  ASSERT_TRUE(date && time);
  // The run of spaces allows for a one-digit day padded with a second space, as in the standard
  // __DATE__ layout.
  EXPECT_TRUE(std::regex_match(*date, std::regex(R"(^[A-Z][a-z]{2} +\d{1,2} \d{4}$)"))) << *date;
  EXPECT_TRUE(std::regex_match(*time, std::regex(R"(^\d{2}:\d{2}:\d{2}$)"))) << *time;
  EXPECT_TRUE(log.lines().empty());

  const PlistDictionary bare = QXSession::makeSessionInfo(nullptr, std::nullopt, std::nullopt, QXLogWriter(log.sink()));
  Calls keys;
  for (const auto& [key, value] : bare) keys.push_back(key);
  EXPECT_EQ(keys, (Calls{"QXBinaryDate", "QXBinaryTime", "QXConnectivityVersion"}));
  EXPECT_EQ(log.messages(), Calls{"infoDictionary is nil. weird unless is a test binary"});
  // The process's own is made once.
  EXPECT_EQ(&QXSession::sessionInfo(), &QXSession::sessionInfo());
  EXPECT_EQ(QXSession::sessionInfo().count("QXConnectivityVersion"), 1u);
}

// The interface keeps one state together with the session that set it, and judges a new report by
// both. Here it goes to 2 and 4 by a, then to 2 by b; the lower report from a and the repeat from
// b leave no entry, so the delegate hears three changes out of five reports.
TEST_F(LegacySessions, InterfaceFoldsStatesPerSession) {
  auto i = interface();
  auto a = session(1), b = session(2);
  ASSERT_TRUE(i->addSession(a));
  ASSERT_TRUE(i->addSession(b));
  // addSession has made the interface the delegate of both sessions, so setState() on a session
  // reaches it.
  a->setState(QXSessionConnectingState);
  a->setState(QXSessionEstablishedState);
  EXPECT_EQ(i->connectionState(), QXSessionEstablishedState);
  EXPECT_EQ(i->connectionStateSession(), a);
  // A lower report from the session that set the state is ignored ...
  i->sessionStateDidChange(a, QXSessionConnectingState);
  EXPECT_EQ(i->connectionState(), QXSessionEstablishedState);
  // ... the same report from the other session is taken.
  b->setState(QXSessionConnectingState);
  EXPECT_EQ(i->connectionState(), QXSessionConnectingState);
  EXPECT_EQ(i->connectionStateSession(), b);
  // A repeat of the same state from the same session tells no one.
  i->setConnectionState(QXSessionConnectingState, b);
  queue->drain();
  EXPECT_EQ(interfaceDelegate->calls(),
            (Calls{"connectionStateDidChange 2", "connectionStateDidChange 4", "connectionStateDidChange 2"}));
}

// addSession says no in three cases, each with its own log line: a disabled interface, a null
// session, and a session that cannot be begun because it already was.
TEST_F(LegacySessions, AddingSessions) {
  auto disabled = interface(false);
  auto refused = session();
  EXPECT_FALSE(disabled->addSession(refused));
  EXPECT_TRUE(refused->isCancelled());
  EXPECT_EQ(disabled->numberOfSessions(), 0u);
  EXPECT_EQ(log.count("Trying to add a session (QXSession) to a disabled interface"), 1u);

  auto i = interface();
  EXPECT_FALSE(i->addSession(nullptr));
  EXPECT_EQ(log.count("session is nil"), 1u);
  // addSession begins the session itself, so one must come to it unbegun.
  auto begun = session();
  begun->begin();
  EXPECT_FALSE(i->addSession(begun));
  EXPECT_EQ(log.count("Failed to start server session"), 1u);
  EXPECT_EQ(i->numberOfSessions(), 0u);

  auto s = session();
  EXPECT_TRUE(i->addSession(s));
  EXPECT_EQ(i->numberOfSessions(), 1u);
  EXPECT_EQ(s->delegate(), std::static_pointer_cast<QXSessionDelegate>(i));
}

// The first session to succeed becomes the active one and the others are cancelled, so that one
// connection is left. A success that comes later does not replace it: late is cancelled instead,
// without an assertion.
TEST_F(LegacySessions, SuccessActivatesOneSessionAndCancelledOnesLeave) {
  // Before the interface: its teardown still tells the observer, which writes here.
  std::vector<std::shared_ptr<QXSession>> actives;
  auto i = interface();
  i->setActiveSessionObserver([&](const std::shared_ptr<QXSession>& active) { actives.push_back(active); });
  auto a = session(1), b = session(2), c = session(3);
  for (const auto& s : {a, b, c}) ASSERT_TRUE(i->addSession(s));
  // b and c leave the count during this call, although their own cancel notices are still queued.
  i->sessionDidSucceed(a);
  EXPECT_EQ(i->activeSession(), a);
  EXPECT_EQ(i->numberOfSessions(), 1u);
  EXPECT_TRUE(b->isCancelled() && c->isCancelled());
  EXPECT_EQ(log.count("Starting interface (channel sender setup)"), 1u);
  EXPECT_EQ(interfaceDelegate->calls(), (Calls{"interfaceDidStart", "interfaceDidConnect"}));

  auto late = session(4);
  ASSERT_TRUE(i->addSession(late));
  i->sessionDidSucceed(late);
  EXPECT_EQ(i->activeSession(), a);
  EXPECT_TRUE(late->isCancelled());
  EXPECT_EQ(assertions(), 0u);

  // The cancellations reach the interface on the main queue and remove the sessions; removing
  // the active one disconnects, and with none left the state returns to 0.
  queue->drain();
  EXPECT_EQ(i->numberOfSessions(), 1u);
  interfaceDelegate->clear();
  a->setState(QXSessionEstablishedState);
  a->cancel();
  queue->drain();
  EXPECT_EQ(i->activeSession(), nullptr);
  EXPECT_EQ(i->numberOfSessions(), 0u);
  EXPECT_EQ(i->connectionState(), QXSessionZeroState);
  // (a's own cancelled state is below the one it set, so it is not told.)
  EXPECT_EQ(interfaceDelegate->calls(),
            (Calls{"connectionStateDidChange 4", "interfaceDidDisconnect", "connectionStateDidChange 0"}));
  EXPECT_EQ(actives, (std::vector<std::shared_ptr<QXSession>>{a, nullptr}));

  // sessionDidSucceed() expects the main thread; from another it logs an assertion, the first in
  // this test. The thread is joined before the log is read.
  std::thread([&] { i->sessionDidSucceed(session(5)); }).join();
  EXPECT_EQ(assertions(), 1u);
}

// The question to the delegate goes through the queue, and the block passed in gets its answer;
// both answers are tried.
TEST_F(LegacySessions, PairingForwards) {
  auto i = interface();
  auto s = session();
  ASSERT_TRUE(i->addSession(s));
  const QXRemoteHost host{"tablet", "", {}};
  std::vector<bool> answers;
  interfaceDelegate->approve = false;
  i->sessionPairToRemoteHost(s, host, [&](bool approved) { answers.push_back(approved); });
  EXPECT_TRUE(answers.empty());
  queue->drain();
  EXPECT_EQ(answers, std::vector<bool>{false});
  interfaceDelegate->approve = true;
  i->sessionPairToRemoteHost(s, host, [&](bool approved) { answers.push_back(approved); });
  queue->drain();
  EXPECT_EQ(answers, (std::vector<bool>{false, true}));

  // Called in this order, the denial is nevertheless recorded after the two validation results:
  // those are told at once, while the denial and the disconnect wait for the queue.
  i->sessionRemoteHostDeniedPairing(s, host);
  i->sessionDidValidateRemoteHost(s, host);
  i->sessionDidFailToValidateRemoteHost(s, host, QXError{"QXSession", 3002, "other app"});
  i->serverSessionDidDisconnect();
  i->sessionDidFailToSetup(s, QXError{"QXSession", 1, "no socket"});
  EXPECT_EQ(log.count("err: no socket"), 1u);
  queue->drain();
  EXPECT_EQ(interfaceDelegate->calls(),
            (Calls{"pairToRemoteHost tablet", "pairToRemoteHost tablet", "didValidateRemoteHost tablet",
                   "didFailToValidateRemoteHost tablet other app", "remoteHostDeniedPairing tablet",
                   "interfaceDidDisconnect"}));

  // A session cancelled while pairing tells the delegate and leaves.
  interfaceDelegate->clear();
  s->setPairing(true);
  s->setRemoteHost(host);
  s->cancel();
  queue->drain();
  EXPECT_EQ(interfaceDelegate->count("remoteHostCancelledPairing tablet"), 1u);
  EXPECT_EQ(i->numberOfSessions(), 0u);

  // Without a delegate nobody can approve: the answer is no, at once.
  auto orphan = interface();
  orphan->setDelegate({});
  answers.clear();
  orphan->sessionPairToRemoteHost(s, host, [&](bool approved) { answers.push_back(approved); });
  EXPECT_EQ(answers, std::vector<bool>{false});
  // A delegate that leaves before the question runs refuses the same way.
  auto leaving = std::make_shared<RecordingInterfaceDelegate>();
  orphan->setDelegate(leaving);
  orphan->sessionPairToRemoteHost(s, host, [&](bool approved) { answers.push_back(approved); });
  // The question is already queued here and the interface does not keep its delegate alive, so the
  // drain must find it gone and still answer.
  leaving.reset();
  queue->drain();
  EXPECT_EQ(answers, (std::vector<bool>{false, false}));
}

// Disabling cancels the sessions and drops them in the same call, with no drain, and the interface
// can take new ones once it is enabled again. Its destructor cancels what it still has.
TEST_F(LegacySessions, DisablingAndReleasingEndTheSessions) {
  auto i = interface();
  auto a = session(1), b = session(2);
  ASSERT_TRUE(i->addSession(a));
  ASSERT_TRUE(i->addSession(b));
  i->setEnabled(false);
  EXPECT_TRUE(a->isCancelled() && b->isCancelled());
  EXPECT_EQ(i->numberOfSessions(), 0u);
  EXPECT_FALSE(i->isEnabled());
  i->setEnabled(true);
  auto c = session(3);
  ASSERT_TRUE(i->addSession(c));
  log.clear();
  // This is the last reference, as a session does not keep its interface alive. The log was
  // cleared just before, so the count below belongs to the teardown.
  i.reset();
  EXPECT_TRUE(c->isCancelled());
  EXPECT_EQ(log.count("QXInterface"), 1u);
  queue->drain();  // the cancellations find no interface any more
}

// The monitor is reachable from the start, yet the interface says no until setEnabled(true) starts
// it. Losing reachability cancels the session and removes it, but not before the next drain.
TEST_F(LegacySessions, WirelessInterfaceFollowsReachability) {
  auto monitor = std::make_shared<platform::systemconfiguration::RecordingWifiReachability>(true);
  auto i = std::make_shared<QXNetInterface>(QXInterfaceOptions{queue, QXLogWriter(log.sink())}, [&] { return monitor; });
  EXPECT_EQ(i->name(), "Wireless");
  EXPECT_FALSE(i->isNetworkReachable());
  i->setEnabled(true);
  EXPECT_TRUE(monitor->started());
  EXPECT_TRUE(i->isNetworkReachable());
  auto s = session();
  ASSERT_TRUE(i->addSession(s));
  queue->drain();  // the present answer: reachable, nothing to do
  EXPECT_FALSE(s->isCancelled());

  monitor->setReachable(false);
  EXPECT_FALSE(s->isCancelled());  // only on the main queue
  queue->drain();
  EXPECT_TRUE(s->isCancelled());
  EXPECT_EQ(i->numberOfSessions(), 0u);

  i->setOfficeMode(true);
  EXPECT_TRUE(i->officeMode());
  i->setEnabled(false);
  EXPECT_EQ(monitor->stops(), 1u);
  EXPECT_FALSE(i->isNetworkReachable());
  // A notice still queued when the interface goes away finds nothing.
  i->setEnabled(true);
  monitor->setReachable(true);
  i.reset();
  // One stop came from disabling, the second from the teardown of an enabled interface.
  EXPECT_EQ(monitor->stops(), 2u);
  queue->drain();
  EXPECT_EQ(log.count("QXNetInterface"), 1u);
}

}  // namespace
