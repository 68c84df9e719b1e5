/*
 * Runs the session manager with a real session, service and registry against fake screens, a
 * recording display factory and a manual main queue. A test posts connection notices and tablet
 * inits, waits until the session's task queue is empty, and then checks the displays made, the
 * state and the log. Delays are stepped with advance(), so the three and four second timers need
 * no real waiting, while the session's tasks still run on their own threads. That is why results
 * are polled through waitFor() and shared members are atomics or have a lock.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_vexa_system.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_workspace_system.h"
#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"
#include "app/libs/StateSystem/testing/recording_link.h"
#include "app/libs/Vexa/VirtualDisplay/vx_user_defaults.h"
#include "app/libs/Vexa/qx_vexa_session_manager.h"
#include "app/libs/Vexa/tests/vexa_test_tree.h"
#include "framework/Foundation/tests/log_recorder.h"
#include "framework/Networking/Connectivity/qx_host.h"
#include "platform/coregraphics/recording_display_list.h"
#include "platform/dispatch/manual_main_queue.h"
#include "sorvik/state_store.h"

namespace app::vexa {
namespace {

using namespace std::chrono_literals;
using platform::coregraphics::RecordingVirtualDisplayFactory;
using State = QXVexaSessionState;

// At scale 2 this gives a display of 2732 x 2048 pixels, the figures the tests look for in the
// descriptor and the log.
constexpr const char* kInit1366 = R"({"size":"{1366, 1024}","scale":2,"refresh":60})";

// Holds every creation until the test opens the gate, so that later requests queue behind it.
class GatedFactory final : public platform::coregraphics::VirtualDisplayFactory {
 public:
  explicit GatedFactory(std::shared_ptr<RecordingVirtualDisplayFactory> inner) : inner_(std::move(inner)) {}
  std::expected<std::unique_ptr<platform::coregraphics::VirtualDisplay>, platform::coregraphics::VirtualDisplayFailure>
  create(const platform::coregraphics::VirtualDisplayDescriptor& d, const platform::coregraphics::VirtualDisplaySettings& s,
         Termination t) override {
    // Counts the arrival before it blocks, so waitForCreation() can tell that a task is inside
    // create(). The wait releases the lock, which lets the test call open() or close() meanwhile.
    std::unique_lock held(lock_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(held, [this] { return open_; });
    // Still under the lock, so creations go through one at a time and open() or close() waits for
    // the current one.
    return inner_->create(d, s, std::move(t));
  }
  void close() {
    std::lock_guard held(lock_);
    open_ = false;
  }
  void open() {
    std::lock_guard held(lock_);
    open_ = true;
    // Woken under the same condition variable as waitForCreation(), hence notify_all: waking just
    // one thread could pick a waiter whose condition has not changed.
    changed_.notify_all();
  }
  // waiting_ never goes down, so the count covers each creation since the fixture began, not those
  // blocked right now: after two finished creations, the next one is number 3.
  void waitForCreation(int count) {
    std::unique_lock held(lock_);
    changed_.wait(held, [&] { return waiting_ >= count; });
  }

 private:
  std::shared_ptr<RecordingVirtualDisplayFactory> inner_;
  std::mutex lock_;
  std::condition_variable changed_;
  bool open_ = true;
  int waiting_ = 0;
};

// States arrive from the session's task threads as well as the main thread, so the list has a
// lock, and seen() returns a copy that a test can compare while more may come.
class RecordingManagerDelegate final : public QXVexaSesssionManagerDelegate {
 public:
  void vexaStateDidChange(QXVexaSessionState state) override {
    std::lock_guard held(lock);
    states.push_back(state);
  }
  std::vector<State> seen() {
    std::lock_guard held(lock);
    return states;
  }
  std::mutex lock;
  std::vector<State> states;
};

class VexaSessionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake's display ids are listed as screens, so a made display has its screen.
    std::vector<platform::coregraphics::FakeDisplay> displays;
    // Id 1 is the built-in screen; the other six stand for made displays, so a single test can
    // make up to six that find their screen. Their vendor number equals the vendorID the tests
    // expect in the descriptor.
    for (platform::coregraphics::DisplayId id : {1u, 0x7001u, 0x7002u, 0x7003u, 0x7004u, 0x7005u, 0x7006u}) {
      platform::coregraphics::FakeDisplay d;
      d.id = id;
      d.screen = {id, id == 1 ? "Built-in" : "Tessaron Display"};
      d.bounds = {id == 1 ? 0.0 : 1920.0, 0, id == 1 ? 1920.0 : 2732.0, id == 1 ? 1080.0 : 2048.0};
      d.vendor_number = id == 1 ? 0 : 0xEEEF;
      displays.push_back(d);
    }
    // The list is installed for the whole process, so TearDown takes it out again to keep it from
    // the next test.
    platform::coregraphics::install_screen_display_list(
        std::make_shared<platform::coregraphics::RecordingDisplayList>(displays, 1));
    tree = testing::makeTree(queue, log.sink());
    service = QXVexaService::serverServiceWithChannel<QXVexaService>(link.channel(),
                                                                     testing::serviceDependencies(queue, log.sink(), tree));
    // The link is up before a manager exists, but connected is still false: a message can arrive
    // while the host reports no connection, which several tests rely on.
    link.connect();
  }
  void TearDown() override {
    // Opened first, because a task blocked in the gate would never finish and the wait for idle
    // would run to its limit. The manager then goes before the tree it is bound to, and the drain
    // comes last for work they left behind.
    gate->open();
    if (manager) waitFor([&] { return idle(); });
    manager.reset();
    tree.reset();
    queue->drain();
    platform::coregraphics::install_screen_display_list(nullptr);
  }

  // The callbacks and raw pointers refer to the fixture, so the manager has to be gone before the
  // fixture's members are; TearDown sees to that.
  QXVexaSessionManagerEnvironment environment() {
    QXVexaSessionManagerEnvironment env;
    env.session.mainQueue = queue;
    env.session.log = log.sink();
    env.session.registry = &registry;
    env.session.isConnected = [this] { return connected.load(); };
    env.session.retinaLastEnabled = [this] { return retina.load(); };
    env.session.maxDisplayResolution = [] { return CGSize{}; };
    env.session.moveSelection = [this](CGSize size, const platform::coregraphics::NSScreen& screen) {
      moves.emplace_back(size, screen.displayID);
    };
    env.defaults = defaults;
    env.notificationCenter = &center;
    env.vexaNode = tree->vexa();
    env.enableVexaSettings = [this] { tree->workspace()->setVexaSettingsEnabled(true); };
    return env;
  }
  void makeManager() {
    manager = QXVexaSessionManager::create(delegate, service, environment());
    // The drain runs what the start posted, so a test begins with the node's values settled.
    queue->drain();
  }
  std::shared_ptr<QXVexaSession> session() const { return manager->session(); }
  // The running task counts as an operation too, so an empty queue means that nothing runs and
  // nothing waits. A missing session, as after termination, also counts as idle.
  bool idle() const { return !manager->session() || manager->session()->operationQueue().operations().empty(); }
  template <typename Done>
  bool waitFor(Done done) {
    // Drained before each look: work already posted to the main queue (an init's handler) runs first.
    const auto deadline = std::chrono::steady_clock::now() + 10s;
    // Polls with a 1 ms pause, because the tasks run on real threads. The limit of ten seconds
    // turns a hang into a failed expectation.
    for (queue->drain(); !done(); queue->drain()) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      std::this_thread::sleep_for(1ms);
    }
    // The condition may have become true after the last drain, with its main queue work just
    // posted; this runs that work before the test reads the results.
    queue->drain();
    return true;
  }
  void hostConnects() {
    // Set before the notice, because the manager may enable the display inside the notice and asks
    // isConnected at that moment.
    connected = true;
    center.postNotificationName(std::string(framework::networking::connectivity::QXHostDidConnectNotification));
  }
  void hostDisconnects() {
    connected = false;
    // Dropping the link makes the service forget its init, so the next arrival needs a new one. It
    // is connected again at the end so that later messages get through, while connected stays
    // false.
    link.disconnect();
    center.postNotificationName(std::string(framework::networking::connectivity::QXHostDidDisconnectNotification));
    link.connect();
  }
  void tabletInits(const char* payload = kInit1366) {
    link.receive(kQXVexaInitMessage, payload);
    // The init handler runs on the main queue; after the drain the manager has either asked for
    // the display, noted the wait or stayed in Mirror.
    queue->drain();
  }
  bool settled(State state) {
    // The state alone is not enough: during a replacement the old Enabled may still be showing
    // while the new task waits, so the task queue has to be empty as well.
    return waitFor([&] { return idle() && manager->state() == state; });
  }
  std::size_t logged(const std::string& line) const { return log.count(line); }

  std::shared_ptr<platform::dispatch::ManualMainQueue> queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  framework::foundation::testing::LogRecorder log;
  std::shared_ptr<RecordingVirtualDisplayFactory> factory = std::make_shared<RecordingVirtualDisplayFactory>(queue);
  // The registry makes displays through the gate, which passes them on to the factory: tests block
  // at the gate and count at the factory. The initialisers use the members above them, so this
  // order has to stay.
  std::shared_ptr<GatedFactory> gate = std::make_shared<GatedFactory>(factory);
  VXVirtualDisplayRegistry registry{gate, log.sink()};
  std::shared_ptr<platform::foundation::InMemoryUserDefaults> defaults =
      std::make_shared<platform::foundation::InMemoryUserDefaults>();
  platform::foundation::NotificationCenter center;
  std::shared_ptr<app::runtime_system::TRGlobal> tree;
  peer_service_testing::RecordingLink link{QXChannelVexa};
  std::shared_ptr<QXVexaService> service;
  std::shared_ptr<RecordingManagerDelegate> delegate = std::make_shared<RecordingManagerDelegate>();
  std::shared_ptr<QXVexaSessionManager> manager;
  // Atomics, because the session may ask for these from its task threads while a test changes
  // them.
  std::atomic<bool> connected = false;
  std::atomic<bool> retina = true;
  std::vector<std::pair<CGSize, std::uint32_t>> moves;  // main queue
};

TEST_F(VexaSessionTest, InitInExtendModeEnablesTheDisplayAndMovesTheRegionOntoIt) {
  makeManager();
  EXPECT_TRUE(tree->vexa()->devicePlugged());
  EXPECT_EQ(delegate->seen(), std::vector<State>{State::Ready});
  hostConnects();
  tabletInits();
  ASSERT_TRUE(settled(State::Enabled));
  // The exact list also shows that repeated states are not passed on: each appears once.
  EXPECT_EQ(delegate->seen(), (std::vector<State>{State::Ready, State::Configuring, State::Enabled}));
  ASSERT_EQ(factory->made().size(), 1u);
  const auto all = factory->made();
  const auto& made = all[0];
  EXPECT_EQ(made.descriptor.name, "Tessaron Display");
  EXPECT_EQ(made.descriptor.vendorID, 0xEEEFu);
  EXPECT_EQ(made.descriptor.productID, 0xEEEEu);
  EXPECT_EQ(made.descriptor.serialNum, 1u);
  // 1366 points at scale 2 make 2732 pixels.
  EXPECT_EQ(made.descriptor.maxPixelsWide, 2732u);
  EXPECT_EQ(made.settings.modes.size(), 2u);
  // Needs no wait of its own: the flag's update is posted before Enabled is published, and
  // settled() drains the queue after seeing the state.
  EXPECT_TRUE(manager->displayStreamable());
  EXPECT_TRUE(waitFor([&] { return tree->vexa()->displayStreamable(); }));
  EXPECT_TRUE(tree->workspace()->vexaSettingsEnabled());
  ASSERT_EQ(moves.size(), 1u);
  EXPECT_EQ(moves[0].first, (CGSize{1366, 1024}));
  // The region has to land on the display just made, not on the built-in screen, so its id is
  // compared with the registry's.
  EXPECT_EQ(moves[0].second, registry.currentDisplay()->displayID());
  EXPECT_EQ(logged("Enabling virtual display with 2732.0 x 2048.0 @ 2.0"), 1u);
  EXPECT_EQ(logged("Move Orivane to Vexa Display Success"), 1u);
}

TEST_F(VexaSessionTest, ThePortraitTabletGetsALandscapeDisplayAtOneWithoutRetina) {
  retina = false;
  makeManager();
  hostConnects();
  // The sides are swapped, from 768 x 1024 to 1024 x 768. With retina off there is a single mode,
  // against two in the test above, and it keeps the tablet's refresh of 120.
  tabletInits(R"({"size":"{768, 1024}","scale":1,"refresh":120})");
  ASSERT_TRUE(settled(State::Enabled));
  const auto all = factory->made();
  const auto& made = all.at(0);
  EXPECT_EQ(made.descriptor.maxPixelsWide, 1024u);
  EXPECT_EQ(made.descriptor.maxPixelsHigh, 768u);
  EXPECT_FALSE(made.settings.hiDPI);
  EXPECT_EQ(made.settings.modes,
            (std::vector<platform::coregraphics::VirtualDisplayMode>{{1024, 768, 120}}));
}

TEST_F(VexaSessionTest, MirrorModeRunsNoTask) {
  // 1 is Mirror and 0, the value read when nothing is stored, is Extend. The init arrives and the
  // host is connected, so the mode is the only thing that keeps the factory idle.
  defaults->setInteger(1, kVXDisplayModeKey);
  makeManager();
  hostConnects();
  tabletInits();
  EXPECT_TRUE(settled(State::Ready));
  EXPECT_TRUE(factory->made().empty());
  EXPECT_EQ(logged("Display mode is Mirror, staying in mirror mode (not enabling virtual display)"), 1u);
}

TEST_F(VexaSessionTest, AFailedEnableFallsBackToMirrorThreeSecondsLater) {
  factory->failWith("the screen would be 4652 x 2048, beyond the server's maximum of 1920 x 1080");
  makeManager();
  hostConnects();
  tabletInits();
  ASSERT_TRUE(settled(State::Error));
  const auto error = session()->sessionError();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, "QXVexaSession");
  EXPECT_EQ(error->description, "Error applying display settings");
  EXPECT_EQ(logged("Move Orivane Failure: Can't disable display, already disabled"), 1u);
  // 2900 ms and then 100 ms make exactly the three seconds, which pins both sides of the limit:
  // the mode is still Extend just before it and Mirror at it.
  queue->advance(2900ms);
  EXPECT_EQ(defaults->integerForKey(kVXDisplayModeKey), 0);
  queue->advance(100ms);
  EXPECT_EQ(defaults->integerForKey(kVXDisplayModeKey), 1);
  ASSERT_TRUE(settled(State::Ready));
  // No display was ever made, so the fallback has nothing to remove. That has to count as success,
  // or the session would stay in Error instead of returning to Ready.
  EXPECT_EQ(logged("Display already disabled (notEnabled), treating as success"), 1u);
  EXPECT_EQ(logged("Fallback to mirror mode succeeded"), 1u);
}

TEST_F(VexaSessionTest, AZeroClientSizeCompletesWithNoAndFallsBack) {
  makeManager();
  hostConnects();
  // The session refuses this before any task is queued, so the state stays Ready and never shows
  // Error. The manager still gets a false and starts the same fallback delay.
  tabletInits(R"({"size":"{0, 0}","scale":2})");
  EXPECT_EQ(logged("clientScreenSize is NSZeroSize. This is not good"), 1u);
  EXPECT_TRUE(settled(State::Ready));
  EXPECT_TRUE(factory->made().empty());
  queue->advance(3s);
  EXPECT_EQ(defaults->integerForKey(kVXDisplayModeKey), 1);
  bool answered = false, answer = true;
  session()->enableDisplay([&](bool ok) {
    answered = true;
    answer = ok;
  });
  // Checked without a wait or a drain: a refused request answers before enableDisplay() returns.
  EXPECT_TRUE(answered);
  EXPECT_FALSE(answer);
}

TEST_F(VexaSessionTest, RequestsBeforeConnectionOrInitAreRefused) {
  makeManager();
  struct Case {
    bool connect;
    bool init;
    const char* line;
  } cases[] = {
      {false, true, "__canEnableDisplay: Client/server connection is not active"},
      {true, false, "__canEnableDisplay: Vexa service not initialized"},
  };
  for (const auto& c : cases) {
    log.clear();
    connected = c.connect;
    // Reconnecting the link clears the init left by the previous row; without it the second row
    // would still find the service initialised.
    link.disconnect();
    link.connect();
    // Not drained, so the manager's own handler stays on the queue and the request below is the
    // test's alone.
    if (c.init) link.receive(kQXVexaInitMessage, kInit1366);
    std::optional<bool> answer;
    session()->enableDisplay([&](bool ok) { answer = ok; });
    EXPECT_EQ(answer, false);
    EXPECT_GE(logged(c.line), 1u);
    EXPECT_EQ(logged("Vexa Session not ready to enable display (state=1, canEnable=NO)"), 1u);
    EXPECT_EQ(session()->state(), State::Ready);
  }
  // RequiresSetup refuses both requests.
  connected = true;
  link.receive(kQXVexaInitMessage, kInit1366);
  // Connection and init are both in place by now, so the state is the only reason left to refuse.
  session()->setState(State::RequiresSetup);
  std::optional<bool> enabled, disabled;
  session()->enableDisplay([&](bool ok) { enabled = ok; });
  session()->disableDisplay([&](bool ok) { disabled = ok; });
  EXPECT_EQ(enabled, false);
  EXPECT_EQ(disabled, false);
  EXPECT_TRUE(factory->made().empty());
  // The handlers of the inits above run only here, after the checks, so they cannot disturb the
  // answers and counts.
  queue->drain();
}

TEST_F(VexaSessionTest, AReconnectWithinFourSecondsReplacesTheDisplayInsteadOfRemovingIt) {
  makeManager();
  hostConnects();
  tabletInits();
  ASSERT_TRUE(settled(State::Enabled));
  hostDisconnects();
  EXPECT_FALSE(tree->vexa()->serviceDidInit());
  // The removal is due four seconds after the disconnect. The tablet is back at two, and the five
  // seconds that follow lead to seven, well past the time at which a forgotten timer would have
  // fired.
  queue->advance(2s);
  hostConnects();
  tabletInits();
  ASSERT_TRUE(settled(State::Enabled));
  queue->advance(5s);
  EXPECT_TRUE(settled(State::Enabled));
  // Two were made and one is alive: the second enable replaced the old display, and the missing
  // disable line shows that this was not done by a disable request.
  EXPECT_EQ(factory->made().size(), 2u);
  EXPECT_EQ(factory->liveCount(), 1u);
  EXPECT_EQ(logged("disableDisplay called, current state: 3"), 0u);
}

TEST_F(VexaSessionTest, ADisconnectRemovesTheDisplayAfterFourSecondsWithOneTimer) {
  makeManager();
  hostConnects();
  tabletInits();
  ASSERT_TRUE(settled(State::Enabled));
  hostDisconnects();
  queue->advance(2s);
  hostDisconnects();  // the first delay stands
  // Two seconds and 1900 ms make 3.9 after the first disconnect, so the display is still there;
  // 100 ms later it is gone. Had the second disconnect restarted the delay, it would have stayed
  // until six seconds.
  queue->advance(1900ms);
  EXPECT_EQ(factory->liveCount(), 1u);
  queue->advance(100ms);
  ASSERT_TRUE(settled(State::Ready));
  EXPECT_EQ(factory->liveCount(), 0u);
  // Long enough for a second timer to fire, if there were one; the single log line below shows
  // there was none.
  queue->advance(10s);
  EXPECT_EQ(log.count("disableDisplay called, current state: 3"), 1u);
  EXPECT_EQ(logged("Disable Display Success"), 1u);
  EXPECT_FALSE(manager->displayStreamable());
}

// The router hands the tablet's init over just before the host marks itself connected, so the
// init's handler may run before or after the connect notice, or before the host is connected at
// all. Each order makes the display once per arrival and never falls back to Mirror.
TEST_F(VexaSessionTest, EachArrivalMakesTheDisplayOnceWhateverTheOrder) {
  enum class Order { ConnectThenInit, InitThenConnectThenHandler, HandlerBeforeTheConnection };
  makeManager();
  // The second order comes again at the end, right after an arrival that had to wait. A wait left
  // over from that one would enable at the connect and again in the handler, making two displays.
  for (const Order order : {Order::ConnectThenInit, Order::InitThenConnectThenHandler, Order::HandlerBeforeTheConnection,
                            Order::InitThenConnectThenHandler}) {
    SCOPED_TRACE(static_cast<int>(order));
    log.clear();
    // The factory's list grows over the whole test, so each arrival is measured against its own
    // starting count.
    const std::size_t before = factory->made().size();
    switch (order) {
      case Order::ConnectThenInit:
        hostConnects();
        tabletInits();
        break;
      case Order::InitThenConnectThenHandler:
        link.receive(kQXVexaInitMessage, kInit1366);  // its handler waits on the main queue
        // The notice runs while the handler is still queued. No wait is noted yet, so the notice
        // does nothing, and the handler enables when settled() drains the queue.
        hostConnects();
        break;
      case Order::HandlerBeforeTheConnection:
        tabletInits();
        EXPECT_EQ(logged("The host is not connected yet: enabling the display once it is"), 1u);
        EXPECT_EQ(factory->made().size(), before);
        hostConnects();
        break;
    }
    ASSERT_TRUE(settled(State::Enabled));
    EXPECT_EQ(factory->made().size(), before + 1);
    EXPECT_EQ(factory->liveCount(), 1u);
    // Passes the time at which a fallback would strike, so one started by a refused enable would
    // show in the state and the stored mode.
    queue->advance(kQXVexaMirrorFallbackDelay);
    EXPECT_TRUE(settled(State::Enabled));
    EXPECT_EQ(logged("Failed to enable extend mode on init, will fallback to mirror mode after showing error"), 0u);
    EXPECT_EQ(defaults->integerForKey(kVXDisplayModeKey), 0);
    hostDisconnects();
    // Takes the display away again, so that the next arrival starts from Ready with nothing live.
    queue->advance(kQXVexaDisconnectDisableDelay);
    ASSERT_TRUE(settled(State::Ready));
  }
}

// An enable that waited for the connection still falls back to Mirror when it fails, and an
// init of a connection that ended does not enable at the next connect.
TEST_F(VexaSessionTest, AnEnableAtTheConnectFallsBackWhenItFails) {
  factory->failWith("the screen would be 4652 x 2048, beyond the server's maximum of 1920 x 1080");
  makeManager();
  // The handler finds no connection and notes the wait, so the enable that fails is the one made
  // by the connect notice.
  tabletInits();
  hostConnects();
  ASSERT_TRUE(settled(State::Error));
  queue->advance(kQXVexaMirrorFallbackDelay);
  EXPECT_EQ(defaults->integerForKey(kVXDisplayModeKey), 1);
  ASSERT_TRUE(settled(State::Ready));
  EXPECT_EQ(logged("Fallback to mirror mode succeeded"), 1u);

  // The fallback stored Mirror; without this reset the second half would pass simply because no
  // enable is tried in that mode.
  defaults->setInteger(0, kVXDisplayModeKey);
  hostDisconnects();
  tabletInits();  // the host still reports no connection
  // The second disconnect cancels the wait noted by the init above, so the connect that follows
  // finds nothing to do.
  hostDisconnects();
  hostConnects();
  EXPECT_TRUE(settled(State::Ready));
  // The one line comes from the failed enable in the first half; a second would mean that the
  // ended connection's init had been used.
  EXPECT_EQ(logged("Enabling virtual display with 2732.0 x 2048.0 @ 2.0"), 1u);
}

TEST_F(VexaSessionTest, TestModeDrivesTheManagerState) {
  makeManager();
  tree->vexa()->setTestMode(true);
  EXPECT_TRUE(waitFor([&] { return manager->state() == State::Enabled; }));
  // Enabled here is only the manager's reported state; no display stands behind it.
  EXPECT_TRUE(registry.currentDisplay() == nullptr);
  tree->vexa()->setTestMode(false);
  // Switching test mode off leads to RequiresSetup, not back to the Ready from before.
  EXPECT_TRUE(waitFor([&] { return manager->state() == State::RequiresSetup; }));
}

TEST_F(VexaSessionTest, ReconfiguringForNonRetinaReplacesTheDisplay) {
  makeManager();
  hostConnects();
  tabletInits();
  ASSERT_TRUE(settled(State::Enabled));
  std::optional<std::pair<bool, std::optional<platform::foundation::QXError>>> answer;
  // The completion of an accepted request may run on a task thread, so the answer is written and
  // polled under a lock.
  std::mutex answerLock;
  manager->reconfigureVirtualDisplayForRetina(false, [&](bool ok, std::optional<platform::foundation::QXError> e) {
    std::lock_guard held(answerLock);
    answer.emplace(ok, std::move(e));
  });
  ASSERT_TRUE(waitFor([&] {
    std::lock_guard held(answerLock);
    return answer.has_value();
  }));
  EXPECT_TRUE(answer->first);
  EXPECT_FALSE(answer->second);
  ASSERT_EQ(factory->made().size(), 2u);
  EXPECT_FALSE(factory->made()[1].settings.hiDPI);
  // Without retina the scale is 1, so the width is the tablet's 1366 instead of 2732. One live
  // display of the two made shows that the first was replaced.
  EXPECT_EQ(factory->made()[1].descriptor.maxPixelsWide, 1366u);
  EXPECT_EQ(factory->liveCount(), 1u);
  // Refused, it answers with the enable failure error.
  connected = false;
  manager->reconfigureVirtualDisplayForRetina(true, [&](bool ok, std::optional<platform::foundation::QXError> e) {
    std::lock_guard held(answerLock);
    answer.emplace(ok, std::move(e));
  });
  // Read at once, because a refused request answers before the call returns; answer still holds
  // the earlier success until that happens.
  EXPECT_FALSE(answer->first);
  ASSERT_TRUE(answer->second);
  EXPECT_EQ(answer->second->domain, "ENABLE_DISPLAY_FAILURE");
  EXPECT_EQ(answer->second->code, 2);
}

TEST_F(VexaSessionTest, AnEnableCancelsADisableQueuedBehindARunningTask) {
  defaults->setInteger(1, kVXDisplayModeKey);  // only the requests below enable
  makeManager();
  hostConnects();
  link.receive(kQXVexaInitMessage, kInit1366);
  gate->close();
  session()->enableDisplay(nullptr);
  // Makes sure the first enable is running and blocked. Without this the next requests might find
  // it still queued and cancel it as well.
  gate->waitForCreation(1);
  bool disableAnswered = false;
  session()->disableDisplay([&](bool) { disableAnswered = true; });
  session()->enableDisplay(nullptr);
  // The blocked enable, the cancelled disable and the new enable: a cancelled task stays in the
  // queue until its turn comes, so it still counts.
  EXPECT_EQ(session()->operationQueue().operations().size(), 3u);
  gate->open();
  ASSERT_TRUE(settled(State::Enabled));
  EXPECT_EQ(logged("QXVexaSessionDisableTask main, session state: 2"), 0u);
  EXPECT_EQ(log.count("Disable task began, setting state to Configuring"), 0u);
  // The completion of a cancelled request is not called, so a caller cannot count on an answer to
  // each request.
  EXPECT_FALSE(disableAnswered);
  EXPECT_EQ(factory->made().size(), 2u);
  // And the other way round: a disable cancels the queued enable.
  gate->close();
  session()->enableDisplay(nullptr);
  // The gate counts from the start of the test: two creations in the first half, so this one is
  // the third.
  gate->waitForCreation(3);
  session()->enableDisplay(nullptr);
  session()->disableDisplay(nullptr);
  gate->open();
  ASSERT_TRUE(settled(State::Ready));
  // The second enable was cancelled before it reached the factory, so the total stops at three,
  // and the disable then removes the last display.
  EXPECT_EQ(factory->made().size(), 3u);
  EXPECT_EQ(factory->liveCount(), 0u);
}

TEST_F(VexaSessionTest, TerminationRemovesTheDisplayAtOnce) {
  makeManager();
  hostConnects();
  tabletInits();
  ASSERT_TRUE(settled(State::Enabled));
  center.postNotificationName(std::string(kQXApplicationWillTerminateNotification));
  // No drain, no advance and no wait: the removal has to be finished when the notice returns,
  // since a program that is ending may never run queued work.
  EXPECT_EQ(factory->liveCount(), 0u);
  EXPECT_FALSE(manager->session());
  EXPECT_FALSE(registry.currentDisplay());
}

TEST_F(VexaSessionTest, MainThreadReadsRaceTheTaskThreads) {
  makeManager();
  hostConnects();
  tabletInits();
  std::atomic<bool> stop = false;
  std::atomic<std::uint64_t> reads = 0;
  // Reads what the main thread reads while the tasks replace and remove displays. The shared copy
  // from currentDisplay() keeps a display alive for the length of the read, even if the registry
  // drops it meanwhile. The sum merely gives the reads a use.
  std::thread reader([&] {
    while (!stop.load()) {
      if (const auto display = registry.currentDisplay()) reads += display->displayID() != 0 ? 1 : 0;
      reads += static_cast<std::uint64_t>(manager->state()) + (manager->displayStreamable() ? 1 : 0);
    }
  });
  for (int i = 0; i < 20; ++i) {
    // Even rounds disable and odd ones enable, with retina in rounds 1, 5, 9 and without it in 3,
    // 7, 11. Nothing waits in between, so requests pile up and cancel each other.
    if (i % 2 == 0) session()->disableDisplay(nullptr);
    else session()->enableDisplayWithRetinaEnabled(i % 4 == 1, nullptr);
    queue->drain();
  }
  ASSERT_TRUE(waitFor([&] { return idle(); }));
  stop = true;
  reader.join();
  // How many displays were made depends on timing, so only the rule that holds in each run is
  // checked: there is never more than one left.
  EXPECT_LE(factory->liveCount(), 1u);
}

}  // namespace
}  // namespace app::vexa
