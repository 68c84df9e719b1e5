/*
 * Drives a QXHost through scripted server events and checks its delegate calls, notifications, log
 * lines and engine calls. A test queues events or failures on the scripted manager, the host's
 * event thread takes them, and the work it posts to the main queue runs when the test drains that
 * queue. Delegate and notification callbacks write into the same journal as the engine calls, so
 * one list shows the order across threads. A test therefore starts the host, queues its script,
 * settles or pumps, and only then reads the journal. Teardown ends the host's threads before the
 * fakes they use are destroyed.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <functional>
#include <thread>

#include "connectivity_fakes.h"
#include "framework/Networking/Connectivity/qx_host.h"
#include "framework/Networking/Connectivity/qx_socket_run_time.h"
#include "platform/dispatch/manual_main_queue.h"
#include "platform/foundation/notification_center.h"
#include "qx_host_fakes.h"

namespace qx_host_test {

using namespace framework::networking::connectivity;
using connectivity_fakes::FakeEngine;
using connectivity_fakes::LogCapture;
using platform::foundation::NotificationCenter;
using platform::foundation::NotificationRegistration;
using platform::foundation::PlistDictionary;
using qx_host_fakes::FakeClient;
using qx_host_fakes::RecordingPeerToPeerManager;
using qx_host_fakes::ScriptedManager;

// Makes a heap copy, because the event that carries the text owns and releases it. Null stays
// null, which lets a case send a peer without a name or identity.
char* dup(const char* text) { return text ? strdup(text) : nullptr; }

// Every delegate call goes into the scripted manager's journal, so that it orders with the
// engine calls; "main=1" when it came on the main thread.
class RecordingDelegate : public QXHostDelegate {
 public:
  RecordingDelegate(ScriptedManager& manager, platform::dispatch::MainQueue& queue) : manager_(manager), queue_(queue) {}
  // Keeps the completion instead of answering, so that a test can answer later and from a thread
  // of its own choice. The journal entry for a device called Tab reads "delegate pair Tab main=1".
  bool hostPairToRemoteHost(QXHost&, const QXRemoteHost& remote, PairingCompletion completion) override {
    add("pair " + remote.name);
    pairing = std::move(completion);
    return true;
  }
  // Writes domain, code and bundle identifier into one entry, such as "fail Tab QXHostError 3002
  // id=42". A missing key gives "id=?", while an identifier that is present but empty gives "id=",
  // so the two can be told apart. The null identity case expects the second form.
  void hostDidFailToValidateRemoteHost(QXHost&, const QXRemoteHost& remote,
                                       const platform::foundation::QXError& error) override {
    const auto id = remote.infoDictionary.find("CFBundleIdentifier");
    add("fail " + remote.name + " " + error.domain + " " + std::to_string(error.code) +
        " id=" + (id == remote.infoDictionary.end() ? "?" : *id->second.get<std::string>()));
  }
  void hostDidConnect(QXHost&) override { add("hostDidConnect"); }
  void hostDidDisconnect(QXHost&) override { add("hostDidDisconnect"); }
  // An empty value means that the delegate has no figure to give; the host then makes no "metered"
  // call at all.
  std::optional<std::int64_t> smoothedMeteredThroughput() override { return throughput; }
  // The first four bytes of a record hold the sequence number that the input tests put there. They
  // are copied out with memcpy because a byte pointer promises no alignment for a 32-bit read. The
  // vector has no lock, so a call from another thread is noted in offMain for the test to check.
  void hostDidRecvInputEvent(QXHost&, const std::uint8_t* record) override {
    std::uint32_t sequence;
    std::memcpy(&sequence, record, sizeof sequence);
    records.push_back(sequence);
    if (!queue_.isMainThread()) offMain = true;
  }

  PairingCompletion pairing;
  std::optional<std::int64_t> throughput;
  std::vector<std::uint32_t> records;  // main thread only
  bool offMain = false;

 private:
  // Samples the thread at the moment of the call, so the suffix tells where the callback ran and
  // not where its cause arose.
  void add(const std::string& call) { manager_.record("delegate " + call + (queue_.isMainThread() ? " main=1" : " main=0")); }
  ScriptedManager& manager_;
  platform::dispatch::MainQueue& queue_;
};

// The test's own thread plays the main thread: work posted to the manual queue waits until the
// test drains it or moves its clock. This lets a test hold the main thread still while the host's
// other threads run on.
class HostTest : public ::testing::Test {
 public:
  // The queue and the peer-to-peer manager are installed process-wide before a test makes its
  // host, so the host finds the fakes from its first call on. Creation itself can post a
  // notification, hence the observers are in place here too.
  void SetUp() override {
    platform::dispatch::install_main_queue(queue);
    installPeerToPeerManager(p2p);
    for (auto name : {QXHostDidConnectNotification, QXHostDidDisconnectNotification,
                      QXHostPrimaryInterfaceDidChangeNotification, QXHostInterfaceStateDidChangeNotification,
                      QXSorvikStateSyncCantDowngradeNotificationName,
                      framework::runtime::QXSorvikStartupErrorNotificationName}) {
      // The callback captures the fixture, so its registration is held in observers and dropped in
      // TearDown while the journal still exists.
      observers.push_back(NotificationCenter::defaultCenter().addObserverForName(
          std::string(name), [this](const platform::foundation::Notification& note) {
            std::string text = "note " + note.name;
            // Only a notification whose object is a dictionary gets the wired suffix, as in "note
            // QXHostPrimaryInterfaceDidChangeNotification wired=1 main=1". The others go straight
            // to the thread suffix.
            if (const auto* info = std::any_cast<PlistDictionary>(&note.object)) {
              text += std::string(" wired=") + (*info->at("isWiredInterface").get<bool>() ? "1" : "0");
            }
            manager.record(text + (queue->isMainThread() ? " main=1" : " main=0"));
          }));
    }
  }

  void TearDown() override {
    if (host) {
      // Waiting for the exit line makes sense only if an event thread ran; for a host that was
      // made but not started the wait would time out and fail the test. The log keeps its lines,
      // so a test that already disconnected passes the wait at once.
      const bool running = logs.count("Server: server manager online") > 0;
      host->disconnect();
      if (running) {
        EXPECT_TRUE(pumpUntil([&] { return logs.count("We've been told to stop, exiting loop") > 0; }));
      }
      // An input thread finishes once its receiver reports the end. The two counters are used here
      // instead of the journal because tests clear the journal midway.
      for (const auto& client : clients) manager.endInput(client);
      EXPECT_TRUE(pumpUntil([&] { return manager.inputsFreed == manager.inputsTaken; }));
      // The names are copied before the receivers are ended, so the loop below has its own list
      // whatever happens to the manager's. Waiting for each release shows that the router's
      // threads have let go of their handles.
      const auto names = manager.receiverNames;
      manager.endReceivers();
      for (const auto& name : names) EXPECT_TRUE(engine.waitReleased(name)) << name;
      queue->drain();
      // The event thread hands its reference to the main queue: pump until the host has ended
      // there, so that it never outlives the fakes it talks to.
      const std::weak_ptr<QXHost> gone = host;
      host.reset();
      EXPECT_TRUE(pumpUntil([&] { return gone.expired(); }));
      // Channel notices queued on the pulse thread hold their channels, whose end releases
      // handles into the fakes.
      QXSocketRunTime::pulseThread().sync([] {});
    }
    // The observers go before the main queue is uninstalled, because their callbacks ask that
    // queue which thread they are on.
    observers.clear();
    installPeerToPeerManager(nullptr);
    platform::dispatch::install_main_queue(nullptr);
  }

  // Makes a host without starting it, for tests of calls that need no event thread. Most tests
  // take role 1; with role 2 the host makes no server manager.
  void makeHost(std::int64_t role = 1) {
    host = QXHost::initWithRole(role, manager.functions());
    ASSERT_NE(host, nullptr);
    host->setDelegate(delegate);
  }
  // Returns once the manager is online and the event thread has made its first peer-to-peer call.
  // Tests can then count later calls from a known starting point.
  void startHost() {
    makeHost();
    host->start();
    ASSERT_TRUE(logs.waitFor("Server: server manager online"));
    // The event thread starts peer-to-peer discovery first: until it has, a test's count of the
    // discovery calls could take that one in or not (a busy machine started the thread late).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (p2p->calls().empty() && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ASSERT_FALSE(p2p->calls().empty()) << "the event thread did not start";
  }

  // Drains the main queue until `done` holds, for up to two seconds.
  bool pumpUntil(const std::function<bool()>& done) {
    // The condition is tested before the time limit, so one that already holds costs no wait. The
    // short sleep gives the host's threads room to post more work between drains.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (!done()) {
      queue->drain();
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // Runs whatever was posted between the last drain and the moment the condition came true, so
    // that callers see its effects as well.
    queue->drain();
    return true;
  }
  // Lets the event thread use up the script, then runs what it posted.
  void settle() {
    // waitIdle blocks this thread without draining the main queue. An event whose handling waits
    // for a main queue block, such as ClientDisconnected, would keep it waiting until it times
    // out; such tests call pumpUntil first.
    ASSERT_TRUE(manager.waitIdle());
    queue->drain();
  }
  // Remembers the client so that TearDown can end its input; otherwise its input thread would go
  // on waiting for records.
  FakeClient connect(std::uint32_t type) {
    clients.push_back(manager.connect(type));
    return clients.back();
  }
  // Whether `expected` appears in the journal in this order, other calls between.
  ::testing::AssertionResult inOrder(const std::vector<std::string>& expected) {
    // Works on a copy of the journal, so entries added meanwhile by other threads can't disturb
    // the search.
    const auto calls = manager.calls();
    auto at = calls.begin();
    for (const auto& call : expected) {
      at = std::find(at, calls.end(), call);
      if (at == calls.end()) {
        std::string all;
        for (const auto& c : calls) all += "\n  " + c;
        return ::testing::AssertionFailure() << "missing in order: " << call << "; journal:" << all;
      }
      // Steps past the match, so a text expected twice needs two entries in the journal.
      ++at;
    }
    return ::testing::AssertionSuccess();
  }

  // The order of these members matters. The manager is built from the engine and the delegate from
  // the manager and the queue, and destruction runs backwards, so the host goes first and the log
  // and engine last.
  LogCapture logs;
  FakeEngine engine;
  ScriptedManager manager{engine};
  std::shared_ptr<platform::dispatch::ManualMainQueue> queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  std::shared_ptr<RecordingPeerToPeerManager> p2p = std::make_shared<RecordingPeerToPeerManager>();
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>(manager, *queue);
  std::vector<NotificationRegistration> observers;
  std::vector<FakeClient> clients;
  std::shared_ptr<QXHost> host;
};

// Events ------------------------------------------------------------------------------------

void* peer(const char* name, const char* identity) {
  // The object is heap allocated because the event takes ownership of it. Either text may be null.
  return new sorvik_server_manager_incompatible_peer_t{dup(name), dup(identity), 3, 0};
}

// Runs the cases on one host, one after the other, and compares the whole journal each time. An
// extra call, a second free or a missing one therefore fails the case. The number in "free event
// 2" is the event's type. Delegate calls follow the free because the event thread posts them, and
// they run only when settle drains the queue; the host must have copied what it needs by then.
TEST_F(HostTest, EachEventTypeHasItsEffectAndIsFreed) {
  struct Case {
    const char* name;
    std::function<void(HostTest&)> act;
    std::vector<std::string> calls;
    std::vector<std::string> lines;
  };
  const std::vector<Case> cases = {
      {"pair request",
       [](HostTest& t) { t.manager.event(SorvikServerManagerEventTypePairRequest, dup("Tab")); },
       {"free event 2", "delegate pair Tab main=1"},
       {}},
      {"incompatible protocol, null identity",
       [](HostTest& t) { t.manager.event(SorvikServerManagerEventTypeIncompatibleNetProtocol, peer("Tab", nullptr)); },
       {"free event 3", "delegate fail Tab QXHostError 3001 id= main=1"},
       {}},
      {"incompatible protocol, null name",
       [](HostTest& t) { t.manager.event(SorvikServerManagerEventTypeIncompatibleNetProtocol, peer(nullptr, "7")); },
       {"free event 3", "delegate fail  QXHostError 3001 id=7 main=1"},
       {}},
      {"incompatible protocol without payload",
       [](HostTest& t) { t.manager.event(SorvikServerManagerEventTypeIncompatibleNetProtocol); },
       {"free event 3"},
       {"No payload available for IncompatibleNetProtocol event."}},
      {"incompatible application",
       [](HostTest& t) { t.manager.event(SorvikServerManagerEventTypeIncompatibleApplication, peer("Tab", "42")); },
       {"free event 4", "delegate fail Tab QXHostError 3002 id=42 main=1"},
       {}},
      {"incompatible application without payload",
       [](HostTest& t) { t.manager.event(SorvikServerManagerEventTypeIncompatibleApplication); },
       {"free event 4"},
       {"No payload available for IncompatibleApplication event."}},
      {"services started", [](HostTest& t) { t.manager.event(SorvikServerManagerEventTypeServicesStarted, dup("Tab")); },
       {"free event 6"}, {}},
      {"services stopped", [](HostTest& t) { t.manager.event(SorvikServerManagerEventTypeServicesStopped); },
       {"free event 7"}, {"Server: unhandled server event `ServicesStopped`"}},
      {"video started", [](HostTest& t) { t.manager.event(SorvikServerManagerEventTypeVideoStarted); },
       {"free event 8"}, {"Server: unhandle server event `VideoStarted`"}},
      {"quality update",
       [](HostTest& t) {
         t.manager.event(SorvikServerManagerEventTypeQualityUpdate, new sorvik_network_quality_t{});
       },
       {"free event 9"}, {"QUALITY UPDATE"}},
      {"quality update that cannot be read",
       [](HostTest& t) {
         t.manager.qualityCode = -1;
         t.manager.event(SorvikServerManagerEventTypeQualityUpdate, new sorvik_network_quality_t{});
       },
       {"free event 9"}, {"Failed to access quality struct, invalid event?"}},
      {"metered throughput",
       [](HostTest& t) {
         // The metered call is expected before the free, unlike the pairing and failure callbacks,
         // since the answer goes back to the engine while the event is still being handled.
         t.delegate->throughput = 1234;
         t.manager.event(SorvikServerManagerEventTypeMeteredThroughputRequest);
       },
       {"metered 1234", "free event 10"}, {}},
      {"metered throughput above 32 bits saturates",
       [](HostTest& t) {
         // This exceeds the largest 32-bit value, 4294967295. Plain truncation would give
         // 705032704, so the expected entry shows that the host clamps.
         t.delegate->throughput = 5'000'000'000;
         t.manager.event(SorvikServerManagerEventTypeMeteredThroughputRequest);
       },
       {"metered 4294967295", "free event 10"}, {}},
      {"negative metered throughput gives 0",
       [](HostTest& t) {
         // Converted to 32 unsigned bits without a check, -5 would become 4294967291, a huge
         // throughput instead of none.
         t.delegate->throughput = -5;
         t.manager.event(SorvikServerManagerEventTypeMeteredThroughputRequest);
       },
       {"metered 0", "free event 10"}, {}},
      {"metered throughput the delegate does not give",
       [](HostTest& t) {
         // The delegate is shared by the cases and still holds the -5 of the case before, so the
         // value has to be removed here.
         t.delegate->throughput.reset();
         t.manager.event(SorvikServerManagerEventTypeMeteredThroughputRequest);
       },
       {"free event 10"}, {}},
      {"unknown type", [](HostTest& t) { t.manager.event(12); }, {"free event 12"}, {}},
  };
  startHost();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Settling before the journal is cleared keeps late calls from startup or from the previous
    // case out of this case's list.
    settle();
    manager.clear();
    // The case with an unreadable quality struct sets this code to -1; resetting it keeps the
    // cases after it independent.
    manager.qualityCode = 0;
    c.act(*this);
    settle();
    EXPECT_EQ(manager.calls(), c.calls);
    // The log isn't cleared between cases, so a count of one covers the whole run up to here. Each
    // line may thus belong to one case only.
    for (const auto& line : c.lines) EXPECT_EQ(logs.count(line), 1u) << line;
  }
}

TEST_F(HostTest, PairingAnswerReachesTheManager) {
  startHost();
  manager.event(SorvikServerManagerEventTypePairRequest, dup("Tab"));
  settle();
  ASSERT_TRUE(delegate->pairing);
  // Answers from a thread that is neither the main nor the event thread. The approval is counted
  // right after the join with no further wait, so the completion has to reach the manager before
  // it returns.
  std::thread([answer = delegate->pairing] { answer(true); }).join();
  EXPECT_EQ(manager.count("approve 1"), 1u);
}

TEST_F(HostTest, IdleEventThreadWaitsInTheEngineAndStillTakesEvents) {
  startHost();
  settle();
  // The event thread changes this counter while the test runs, so it is read under the manager's
  // lock.
  const auto polls = [&] {
    std::scoped_lock guard(manager.lock);
    return manager.idlePolls;
  };
  const int before = polls();
  // Waits of 100 ms fit about four times into this span, which makes about 8 counts; the limit of
  // 10 below leaves room for one wait more.
  std::this_thread::sleep_for(std::chrono::milliseconds(400));
  // Each wait counts twice here (when it begins and when it times out): a few 100 ms waits in
  // 0.4 s, where a poll every 500 µs made 800 and the backed-off one 25.
  EXPECT_LE(polls() - before, 10);

  manager.event(SorvikServerManagerEventTypePairRequest, dup("Tab"));
  // The event arrives while the thread is inside a wait, so this also shows that a long idle wait
  // doesn't keep an event from being taken in time.
  settle();
  EXPECT_TRUE(delegate->pairing);
}

TEST_F(HostTest, QrTextAndModulesFailApart) {
  struct Case {
    const char* name;
    std::int32_t textCode, modulesCode;
    const char* sent;
    std::string text;  // what the host holds afterwards
    std::vector<std::uint8_t> modules;
    const char* line;
  };
  // The cases build on each other and must stay in this order. When the text fails in the second
  // case, the host still holds "pairing-secret-a" from the first, while the modules of the same
  // event are taken. In the first case no modules had arrived before, so the list is empty.
  const std::vector<Case> cases = {
      {"modules fail", 0, -1, "pairing-secret-a", "pairing-secret-a", {}, "Failure getting QR code: -1"},
      {"text fails", -2, 0, "pairing-secret-b", "pairing-secret-a", {1, 0, 0, 1}, "Failed to get QR code"},
      {"both", 0, 0, "pairing-secret-c", "pairing-secret-c", {1, 0, 0, 1}, nullptr},
  };
  startHost();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    manager.clear();
    // Log lines add up over the cases, so both counts are taken beforehand and only the increase
    // is checked.
    const auto received = logs.count("QR Payload received");
    const auto failed = c.line ? logs.count(c.line) : 0;
    manager.qrTextCode = c.textCode;
    manager.qrCodeCode = c.modulesCode;
    manager.event(SorvikServerManagerEventTypeQrCodeGenerated, qx_host_fakes::qrInfo(c.sent, {1, 0, 0, 1}));
    // A second, plain event follows to show that a failure in either half neither ends the loop
    // nor leaves the QR event unfreed.
    manager.event(SorvikServerManagerEventTypeServicesStopped);
    settle();
    EXPECT_EQ(host->qrPayloadString(), c.text);
    EXPECT_EQ(host->qrPayload(), c.modules);
    EXPECT_EQ(manager.calls(), (std::vector<std::string>{"free event 0", "free event 7"}));
    if (c.line) {
      EXPECT_EQ(logs.count(c.line), failed + 1);
    }
    // The received line depends on the text alone: it appears when the modules fail and is absent
    // when the text does.
    EXPECT_EQ(logs.count("QR Payload received"), received + (c.textCode == 0 ? 1u : 0u));
  }
  // All three texts share this prefix, so one search over the messages shows that the payload
  // stays out of the log, on success as well as on failure.
  for (const auto& line : logs.lines()) EXPECT_EQ(line.message.find("pairing-secret"), std::string::npos) << line.message;
}

TEST_F(HostTest, FromTheSixthConsecutiveFailureTheStartupErrorIsPosted) {
  // The suffix main=0 is part of the rule: this notification is posted straight from the event
  // thread and not through the main queue, so observers get it there.
  const std::string posted = "note QXSorvikStartupErrorNotificationName main=0";
  struct Step {
    std::int32_t code;  // 0: a handled event
    int times;
  };
  struct Case {
    const char* name;
    std::vector<Step> script;
    std::size_t posts;
  };
  // Each case starts after empty polls, which reset the count.
  const std::vector<Case> cases = {
      {"five failures post nothing", {{-1000, 5}}, 0},
      {"the sixth and seventh post", {{-1000, 7}}, 2},
      {"an empty poll restarts the count", {{-1000, 5}, {SorvikResultEmptyChannel, 1}, {-1000, 5}}, 0},
      {"a handled event restarts the count", {{-1000, 5}, {0, 1}, {-1000, 5}}, 0},
      {"other codes count but only -1000 posts", {{-1, 6}, {-1000, 1}}, 1},
  };
  startHost();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    settle();
    manager.clear();
    for (const auto& step : c.script) {
      for (int i = 0; i < step.times; ++i) {
        // A step with code 0 queues a real event without a payload, which the host handles as a
        // success.
        if (step.code == 0) {
          manager.event(SorvikServerManagerEventTypeServicesStarted);
        } else {
          manager.failure(step.code);
        }
      }
    }
    settle();
    EXPECT_EQ(manager.count(posted), c.posts);
  }
  // Every -1000 is logged whether or not it posts: 5, 7, twice 5 + 5 and 1 make 33. The six
  // failures of -1 are not part of this sum.
  EXPECT_EQ(logs.count("Failed to receive server manager event: -1000"), 5u + 7u + 10u + 10u + 1u);
}

// Lifecycle ---------------------------------------------------------------------------------

TEST_F(HostTest, StartTwiceStartsOneEventThread) {
  startHost();
  host->start();
  settle();
  EXPECT_EQ(logs.count("Already started QXHost, ignoring request"), 1u);
  EXPECT_EQ(manager.count("start"), 1u);
  // Discovery is started by the event thread, so a single entry also shows that no second thread
  // was made.
  EXPECT_EQ(p2p->calls(), std::vector<std::string>{"startDiscovery"});
}

TEST_F(HostTest, RoleTwoMakesNoManagerAndStartsNothing) {
  makeHost(2);
  host->start();
  // The app info is released even though no manager was made from it. With role 1, creating a host
  // leaves no such entry, as PeerIdentityAndStateOperations shows.
  EXPECT_EQ(manager.calls(), std::vector<std::string>{"free appinfo"});
  EXPECT_FALSE(host->hasServerManager());
  EXPECT_EQ(logs.count("Server: QXHost::start()"), 0u);
}

TEST_F(HostTest, DisconnectThenStartFailsWithNullHandle) {
  startHost();
  host->disconnect();
  // The first event thread must be gone before the restart, so that the counts below can't be
  // mixed with its last steps.
  ASSERT_TRUE(logs.waitFor("We've been told to stop, exiting loop"));
  host->start();
  // The scripted start result is still 0, so this -1 comes from the lost handle: a host that was
  // disconnected can't be started again.
  EXPECT_EQ(logs.count("Failed to start ServerManager...: -1"), 1u);
  EXPECT_EQ(logs.count("Server: server manager online"), 1u);
  EXPECT_EQ(manager.count("stop"), 1u);
  // A second disconnect finds no manager to stop, so the count stays at one.
  host->disconnect();
  EXPECT_EQ(manager.count("stop"), 1u);
  EXPECT_EQ(host->globalState(), nullptr);
  EXPECT_EQ(logs.count("Failed to get global state"), 1u);
}

TEST_F(HostTest, FailedStartLeavesTheHostStartable) {
  makeHost();
  // A failed start must leave both the manager and the host's not-started state as they were.
  // Otherwise the second call would be ignored as a repeat, or fail as it does after a disconnect.
  manager.startCode = -1000;
  host->start();
  EXPECT_EQ(logs.count("Failed to start ServerManager...: -1000"), 1u);
  manager.startCode = 0;
  host->start();
  EXPECT_TRUE(logs.waitFor("Server: server manager online"));
}

TEST_F(HostTest, ManagerCreationFailures) {
  struct Case {
    std::int32_t code;
    std::size_t downgradeNotes;
  };
  // Only 5001 also posts the downgrade notification; -6 stands for the other failures, which are
  // just logged.
  for (const Case& c : {Case{5001, 1}, Case{-6, 0}}) {
    SCOPED_TRACE(c.code);
    manager.clear();
    manager.newCode = c.code;
    // Creation runs on the test's thread and the note is counted without a drain, so it is posted
    // before initWithRole returns.
    EXPECT_EQ(QXHost::initWithRole(1, manager.functions()), nullptr);
    EXPECT_EQ(manager.count("note QXSorvikStateSyncCantDowngradeNotificationName main=1"), c.downgradeNotes);
    EXPECT_EQ(logs.count("Failed to create server manager: " + std::to_string(c.code)), 1u);
  }
}

TEST_F(HostTest, SleepWakeAndToggle) {
  startHost();
  // Startup has already made discovery calls, and the comparison at the end skips that many
  // entries.
  const std::size_t before = p2p->calls().size();
  host->sleep();
  host->sleep();
  host->wake();
  host->wake();
  EXPECT_EQ(logs.count("Unexpected call to `sleep` when system is already sleeping - ignoring."), 1u);
  EXPECT_EQ(logs.count("Unexpected call to `wake` when system is not sleeping - ignoring."), 1u);
  host->toggleServerConnectivity();
  // One switch-off comes from the first sleep and one from the toggle; the repeated sleep adds
  // none.
  EXPECT_EQ(manager.count("connectivity 0"), 2u);
  // The toggle switches back on after 1000 ms on the queue's own clock. At 999 ms only the
  // switch-on from wake is there, and one more millisecond brings the second.
  queue->advance(std::chrono::milliseconds(999));
  EXPECT_EQ(manager.count("connectivity 1"), 1u);
  queue->advance(std::chrono::milliseconds(1));
  EXPECT_EQ(manager.count("connectivity 1"), 2u);
  // Peer-to-peer discovery goes down with each switch-off and comes back, delayed, with each switch-on.
  const auto calls = p2p->calls();
  EXPECT_EQ(std::vector<std::string>(calls.begin() + static_cast<std::ptrdiff_t>(before), calls.end()),
            (std::vector<std::string>{"shutdown", "startDiscoveryDelayed", "shutdown", "startDiscoveryDelayed"}));
  EXPECT_EQ(logs.count("SetConnectivityEnabled Setting connectivity to false"), 2u);
}

TEST_F(HostTest, PeerIdentityAndStateOperations) {
  makeHost();
  // These calls work on a host that was made but not started. Reading our own peer info leaves no
  // journal entry, so the list below begins with the approval.
  EXPECT_EQ(host->getOurPeerInfo(), std::optional<std::string>("{\"peer\":1}"));
  host->approvePeerJson("{}");
  host->fullStateSyncReset();
  EXPECT_TRUE(QXHost::rebuildStateSync(manager.functions()));
  // The state handle fetched for the reset is released right after it, and the rebuild, which
  // needs no host, releases the app info it used.
  EXPECT_EQ(manager.calls(), (std::vector<std::string>{"approve peer {}", "reset 1", "free state", "rebuild 1",
                                                        "free appinfo"}));
  manager.clear();
  // One code makes all four operations fail. The reset logs two lines, one for the state handle it
  // can't get and one for itself, whose error text is then "(null)" instead of the scripted one.
  manager.peerCode = -1000;
  EXPECT_EQ(host->getOurPeerInfo(), std::nullopt);
  host->approvePeerJson("{}");
  host->fullStateSyncReset();
  EXPECT_FALSE(QXHost::rebuildStateSync(manager.functions()));
  EXPECT_EQ(logs.count("Failed to approve peer's json: scripted failure"), 1u);
  EXPECT_EQ(logs.count("Failed to get global state"), 1u);
  EXPECT_EQ(logs.count("Failed to fully reset StateSync: (null)"), 1u);
  EXPECT_EQ(logs.count("Failed to rebuilt: scripted failure"), 1u);
}

// Channels exist as soon as the host is made, before any start. Valid numbers run from 1 to 10; 0
// and 11 test both edges, and each has its own log line.
TEST_F(HostTest, ChannelNumbers) {
  makeHost();
  EXPECT_EQ(host->channelForNumber(0), nullptr);
  EXPECT_EQ(host->channelForNumber(11), nullptr);
  EXPECT_EQ(logs.count("Channel zero is reserved"), 1u);
  EXPECT_EQ(logs.count("Channel number 11 doesn't exist"), 1u);
  ASSERT_EQ(host->channels().size(), 10u);
  for (std::uint8_t n = 1; n <= 10; ++n) EXPECT_EQ(host->channelForNumber(n)->number(), n);
}

// Sessions ----------------------------------------------------------------------------------

TEST_F(HostTest, TwoConnectsGiveOneNotificationAndReleaseTheFirstRecord) {
  // A second client arrives with no disconnect between. The host takes over the new record and
  // releases the first, but the session counts as already connected: no second callback or
  // notification, and the running router is kept.
  startHost();
  connect(SorvikSessionConnectionTypeNet4);
  connect(SorvikSessionConnectionTypeNet4);
  settle();
  EXPECT_EQ(manager.count("delegate hostDidConnect main=1"), 1u);
  EXPECT_EQ(manager.count("note QXHostDidConnectNotification main=1"), 1u);
  EXPECT_EQ(manager.count("free client 1"), 1u);
  EXPECT_EQ(logs.count("Router already started with static senders/receivers. Skipping restart."), 1u);
  EXPECT_TRUE(inOrder({"delegate hostDidConnect main=1", "note QXHostDidConnectNotification main=1"}));
  EXPECT_EQ(host->transportType(), QXHostTransportTypeWiFi);
  EXPECT_TRUE(host->isConnected());
  ASSERT_NE(host->processInfoActivity(), nullptr);
  EXPECT_EQ(host->processInfoActivity()->options(), 0xFF00EFFFFFULL);
  EXPECT_EQ(host->processInfoActivity()->reason(), "Host Session");
  for (const auto& channel : host->channels()) EXPECT_TRUE(channel->isConnected());
}

TEST_F(HostTest, Net6KeepsTheTransportAndPostsNoInterfaceChange) {
  startHost();
  connect(SorvikSessionConnectionTypeNet6);
  settle();
  // An unsupported link type leaves the transport as it was. Since nothing changed, no interface
  // notification follows, yet the session itself still connects and is announced.
  EXPECT_EQ(host->transportType(), QXHostTransportTypeDisconnected);
  EXPECT_EQ(logs.count("Ignoring unsupported sorvik_session_connection_type_t: 2"), 1u);
  EXPECT_EQ(manager.count("note QXHostPrimaryInterfaceDidChangeNotification wired=0 main=1"), 0u);
  EXPECT_EQ(manager.count("note QXHostInterfaceStateDidChangeNotification main=1"), 0u);
  EXPECT_EQ(manager.count("delegate hostDidConnect main=1"), 1u);
}

TEST_F(HostTest, WiredToP2PUsbIsWiredBothTimes) {
  startHost();
  connect(SorvikSessionConnectionTypeWired);
  settle();
  {
    // The changed event carries only a lock handle; the new link type is read from the engine's
    // quality, so it must be in place before the event is queued. The engine's lock guards it
    // against the router's threads.
    std::scoped_lock guard(engine.lock);
    engine.quality = sorvik_network_quality_t{1, 1, 1, 1, 1, SorvikSessionConnectionTypeP2PUSB};
  }
  manager.event(SorvikServerManagerEventTypeConnectionTypeChanged,
                engine.make<sorvik_network_quality_lock_t>("changed"));
  settle();
  EXPECT_EQ(host->transportType(), QXHostTransportTypeP2PUSB);
  // One comes from the connection and one from the change. P2P USB counts as wired, so both say
  // wired=1, and the change is posted although that flag stays the same.
  EXPECT_EQ(manager.count("note QXHostPrimaryInterfaceDidChangeNotification wired=1 main=1"), 2u);
  EXPECT_EQ(manager.count("note QXHostInterfaceStateDidChangeNotification main=1"), 2u);
  EXPECT_TRUE(inOrder({"free event 11"}));
  // The numbers are transport types: 0 is disconnected, 2 wired and 4 P2P USB. The update for the
  // new interface comes before the static channels are set up.
  EXPECT_EQ(p2p->calls(), (std::vector<std::string>{"startDiscovery", "interface 0 -> 2",
                                                     "setupSorvikSessionStaticChannels", "interface 2 -> 4"}));
  EXPECT_TRUE(engine.waitReleased("changed")) << "the event keeps its own lock";
}

TEST_F(HostTest, DisconnectionOrder) {
  startHost();
  connect(SorvikSessionConnectionTypeWired);
  settle();
  manager.clear();
  manager.event(SorvikServerManagerEventTypeClientDisconnected);
  // Pumping is needed here: the event thread waits for a block on the main queue, so settle alone
  // would block the only thread that can run it.
  ASSERT_TRUE(pumpUntil([&] { return manager.count("free client 1") == 1; }));
  settle();
  // Both the client record and the event outlive the callbacks: they are freed only after the main
  // thread has run the delegate call and the notifications.
  EXPECT_TRUE(inOrder({"note QXHostPrimaryInterfaceDidChangeNotification wired=0 main=1",
                       "note QXHostInterfaceStateDidChangeNotification main=1", "delegate hostDidDisconnect main=1",
                       "note QXHostDidDisconnectNotification main=1", "free client 1", "free event 5"}));
  EXPECT_EQ(logs.count("InterfaceDidDisconnect stopping router."), 1u);
  EXPECT_EQ(host->transportType(), QXHostTransportTypeDisconnected);
  EXPECT_FALSE(host->isConnected());
  EXPECT_EQ(host->processInfoActivity(), nullptr);
  const auto calls = p2p->calls();
  // Only the last two entries matter: discovery is shut down with the session and then restarted
  // with a delay, ready for the next client.
  EXPECT_EQ(std::vector<std::string>(calls.end() - 2, calls.end()),
            (std::vector<std::string>{"shutdown", "startDiscoveryDelayed"}));
  for (const auto& channel : host->channels()) EXPECT_TRUE(channel->isConnected()) << "senders stay until the next session";
}

TEST_F(HostTest, DisconnectRacingClientDisconnected) {
  startHost();
  connect(SorvikSessionConnectionTypeNet4);
  settle();
  manager.event(SorvikServerManagerEventTypeClientDisconnected);
  // The event thread now waits on the main queue for the disconnect block; stop meanwhile.
  ASSERT_TRUE(logs.waitFor("InterfaceDidDisconnect stopping router."));
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (queue->pending() < 2 && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
  // Without the event thread parked there, the disconnect below races nothing.
  ASSERT_GE(queue->pending(), 2u) << "the event thread never waited on the main queue";
  // This runs on the thread that drains the main queue, while the event thread is parked on that
  // queue. If disconnect waited for the event thread to finish, neither could go on.
  host->disconnect();
  EXPECT_EQ(manager.count("stop"), 1u);
  ASSERT_TRUE(pumpUntil([&] { return logs.count("We've been told to stop, exiting loop") == 1; }));
  // The session is ending from two sides at once, yet the callback, the client record and the
  // event must each be dealt with exactly once.
  EXPECT_EQ(manager.count("delegate hostDidDisconnect main=1"), 1u);
  EXPECT_EQ(manager.count("free client 1"), 1u);
  EXPECT_EQ(manager.count("free event 5"), 1u);
}

// Input -------------------------------------------------------------------------------------

TEST_F(HostTest, InputRecordsArriveInOrderOneCallEach) {
  startHost();
  auto client = connect(SorvikSessionConnectionTypeNet4);
  settle();
  constexpr std::uint32_t kRecords = 1000;
  for (std::uint32_t i = 0; i < kRecords; ++i) {
    std::vector<std::uint8_t> record(SORVIK_INPUT_EVENT_SIZE, 0);
    // The index goes into the first four bytes, where the recording delegate reads it back.
    // Comparing the list with 0 to 999 then finds lost, doubled and swapped records alike.
    std::memcpy(record.data(), &i, sizeof i);
    manager.input(client, std::move(record));
  }
  ASSERT_TRUE(pumpUntil([&] { return delegate->records.size() >= kRecords; }));
  std::vector<std::uint32_t> expected(kRecords);
  for (std::uint32_t i = 0; i < kRecords; ++i) expected[i] = i;
  EXPECT_EQ(delegate->records, expected);
  EXPECT_FALSE(delegate->offMain);
  // The receiver reports its end only when it is drained; the input thread then leaves its loop
  // and frees the receiver itself.
  manager.endInput(client);
  ASSERT_TRUE(manager.waitFor("free input receiver"));
  EXPECT_TRUE(logs.waitFor("FFI input receiver became disconnected, exiting loop"));
}

// A tablet that sends faster than the main thread renders: what waits on the main queue stays
// bounded (the rest waits in the engine's bounded channel), and every record still arrives in order.
TEST_F(HostTest, InputRecordsWaitingForTheMainThreadAreBoundedAndNoneIsLost) {
  startHost();
  auto client = connect(SorvikSessionConnectionTypeNet4);
  settle();
  // Leftovers from the connection are run first, so that growth of the queue after this point
  // comes from input.
  queue->drain();
  const auto before = queue->pending();
  constexpr std::uint32_t kRecords = 5000;
  for (std::uint32_t i = 0; i < kRecords; ++i) {
    std::vector<std::uint8_t> record(SORVIK_INPUT_EVENT_SIZE, 0);
    std::memcpy(record.data(), &i, sizeof i);
    manager.input(client, std::move(record));
  }
  // The input thread takes what it may while the main thread renders nothing.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  // The two bounds belong together. At most 32 more blocks shows that the input thread stops
  // posting while 5000 records are queued, and at least 20 rules out that it simply hadn't run.
  EXPECT_LE(queue->pending(), before + 32);
  EXPECT_GE(queue->pending(), before + 20) << "the input thread did not run";
  // Each drain makes room for the input thread to post more, so the remaining records arrive over
  // many rounds.
  ASSERT_TRUE(pumpUntil([&] { return delegate->records.size() >= kRecords; }));
  std::vector<std::uint32_t> expected(kRecords);
  for (std::uint32_t i = 0; i < kRecords; ++i) expected[i] = i;
  EXPECT_EQ(delegate->records, expected);
}

TEST_F(HostTest, InputRecordsAreFreedWithoutTheDelegateMethod) {
  // The base class brings its own defaults for the callbacks, so records are accepted but nobody
  // keeps them.
  auto plain = std::make_shared<QXHostDelegate>();
  startHost();
  host->setDelegate(plain);
  auto client = connect(SorvikSessionConnectionTypeNet4);
  settle();
  for (std::uint32_t i = 0; i < 1000; ++i) manager.input(client, std::vector<std::uint8_t>(SORVIK_INPUT_EVENT_SIZE, 7));
  manager.endInput(client);
  // The input thread may pause until the main thread has worked off earlier records, so a plain
  // wait could hang; pumping lets it reach the end of the input.
  ASSERT_TRUE(pumpUntil([&] { return manager.count("free input receiver") == 1; }));
  queue->drain();
  EXPECT_EQ(queue->pending(), 0u);
}

TEST_F(HostTest, InputReceiverThatCannotBeHadOnlyCostsInput) {
  startHost();
  // Set before the client connects, because the host asks for the input receiver while it handles
  // that event. Only input is lost; the session is still announced.
  manager.inputReceiverFails = true;
  connect(SorvikSessionConnectionTypeNet4);
  settle();
  EXPECT_EQ(logs.count("Failed to get input ffi-receiver, input rendering won't work"), 1u);
  EXPECT_EQ(manager.count("delegate hostDidConnect main=1"), 1u);
}

// Needs no host, as the description is a static function. The values 5 and -1 lie just outside the
// known range of 0 to 4 on either side and share one fallback text.
TEST(QXHostTransport, Descriptions) {
  const std::vector<std::pair<std::int64_t, std::string>> cases = {
      {0, "Disconnected"}, {1, "WiFi"}, {2, "Wired"}, {3, "Peer-to-Peer WiFi"}, {4, "P2P USB"}, {5, "Unknown transport type"}, {-1, "Unknown transport type"}};
  for (const auto& [type, text] : cases) EXPECT_EQ(QXHost::transportTypeDescription(type), text);
}

}  // namespace qx_host_test
