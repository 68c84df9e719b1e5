// The delegate's callbacks over recording fakes, with the stored selection on a real in-memory tree.
#include <QtWidgets/QApplication>

#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "app/Orivane/Orivane/delegate_callbacks.h"
#include "sorvik_utils/log.h"
#include "app/libs/RuntimeSystem_v2/Global/tests/tr_tree_fixture.h"

namespace app::orivane {
namespace {

using framework::foundation::CGRect;
using framework::foundation::CGSize;
using platform::coregraphics::NSScreen;
using Trace = std::vector<std::string>;

// One trace takes the entries of the encoder, the peers and the environment's own functions, so a
// test can compare the order of calls across all of them.
struct Recorder {
  Trace trace;
  void operator()(std::string entry) { trace.push_back(std::move(entry)); }
};

// Keeps only a reference to the recorder, which must outlive it; the fixture declares `rec` ahead
// of the encoder and the peers for that reason.
class RecordingEncoder final : public DelegateEncoder {
 public:
  explicit RecordingEncoder(Recorder& r) : r_(r) {}
  void start() override { r_("encoder.start"); }
  void stop() override { r_("encoder.stop"); }
  void pause() override { r_("encoder.pause"); }
  void resume() override { r_("encoder.resume"); }
  void updateScreenSelectionWithSelection(QXScreenSelection::Ptr selection) override {
    // A null selection gets an entry of its own, since its description could not be read.
    r_(selection ? "encoder.update " + selection->description() : "encoder.update none");
  }
  // A fixed figure that leaves no entry: the statistics test recognises it by its value, 0.25,
  // when it comes back through the callbacks.
  app::stats_ui::QXStatsFigures stats() override { return {{"rtt", 0.25}}; }
  void startRecordingNetworkStats() override { r_("encoder.record.start"); }
  void stopRecordingNetworkStats() override { r_("encoder.record.stop"); }

 private:
  Recorder& r_;
};

// One object stands in for four collaborators. The prefix of each entry ("boarding.", "es.", ...)
// tells which interface was called.
class RecordingPeers final : public DelegateScreenManager,
                             public DelegateVexaBoarding,
                             public DelegateMenuItem,
                             public ESManager {
 public:
  explicit RecordingPeers(Recorder& r) : r_(r) {}
  void onSelectionManagerNewSelectionSet() override { r_("screenManager.newSelectionSet"); }
  void setVexaBoardingError(const std::optional<platform::foundation::QXError>& error) override {
    // The entry ends in the thread the call ran on, which lets a test tell a report moved to the
    // main queue from one delivered directly on the worker.
    r_("boarding.error " + (error ? error->domain + " " + std::to_string(error->code) + " " + error->description : "none") +
       (mainThread() ? " main" : " worker"));
  }
  void vexaStateDidChange(std::uint64_t state) override { r_("boarding.state " + std::to_string(state)); }
  void setImage(const std::optional<std::string>& image) override { r_("menuItem.image " + image.value_or("none")); }
  void checkPeerSupportedServicesWithPeerInfo(const sorvik_utils::json::Value& info) override {
    const auto* object = info.as_object();
    // Gives "none" when the info is no object, lacks the key, or holds something other than a
    // string there, so the fake itself never dereferences null.
    const auto* identity = object && object->contains("app_identity") ? object->at("app_identity").as_string() : nullptr;
    r_("es.checkPeer " + (identity ? *identity : std::string("none")));
  }
  void p2pWirelessPreferredDidChangeWithP2pWirelessPreferred(bool preferred) override {
    r_(std::string("es.wirelessPreferred ") + (preferred ? "1" : "0"));
  }
  void p2pConnectivityEnabledDidChangeWithEnabled(bool) override { r_("es.enabled"); }
  void setManuallyDisabled(bool) override { r_("es.manuallyDisabled"); }

  // Answers true until the fixture replaces it with the manual queue's own check.
  std::function<bool()> mainThread = [] { return true; };

 private:
  Recorder& r_;
};

// Only the id differs between the screens made here; size and origin are the same, so tests that
// compare screens turn on the id alone.
NSScreen screen(platform::coregraphics::DisplayId id) {
  NSScreen made;
  made.displayID = id;
  made.frame = {0, 0, 1920, 1080};
  made.bounds = made.frame;
  return made;
}

// Makes a new object each time, so a test can keep an older selection and compare it with the one
// that replaced it.
QXScreenSelection::Ptr selectionOn(std::optional<NSScreen> on, CGRect frame, CGSize client) {
  auto made = std::make_shared<QXScreenSelection>();
  made->setScreen(std::move(on));
  made->setFrame(frame);
  made->setClientSize(client);
  return made;
}

// Wires the callbacks to the fakes and to plain members that stand for the program's state. The
// environment's functions read those members when called, so a test sets a member and the next
// callback sees it, without building the callbacks again.
class CallbacksTest : public app::runtime_system::tree_test::TreeTest {
 protected:
  void SetUp() override {
    // The base comes first: the tree's root and the queue used below belong to it.
    TreeTest::SetUp();
    encoder = std::make_shared<RecordingEncoder>(rec);
    peers = std::make_shared<RecordingPeers>(rec);
    peers->mainThread = [q = queue] { return q->isMainThread(); };
    DelegateCallbackEnvironment env;
    env.mainQueue = queue;
    env.encoder = [this] { return encoder; };
    env.screenManager = [this] { return peers; };
    env.boarding = [this] { return peers; };
    env.accessoriesStoreMenuItem = [this] { return peers; };
    env.esManager = [this] { return peers; };
    env.orivane = [this] { return root->orivane(); };
    env.currentSelection = [this] { return selection; };
    // Records before it stores, and reads the description without a check, so the callbacks must
    // not pass a null selection here.
    env.setSelection = [this](const QXScreenSelection::Ptr& s) {
      rec("selection.set " + s->description());
      selection = s;
    };
    env.screenIdentifier = [](const NSScreen& s) { return "screen-" + std::to_string(s.displayID); };
    env.virtualDisplayScreen = [this] { return virtualScreen; };
    env.vexaDisplay = [this] { return vexaDisplay; };
    env.hostConnected = [this] { return connected; };
    env.vexaSessionError = [this] { return sessionError; };
    env.updateDisplayedUI = [this] { rec("updateDisplayedUI"); };
    env.dropStatsWindowController = [this] { rec("stats.drop"); };
    env.newItemsUrl = [this] { return newItemsUrl; };
    env.clientIdentity = [this] { return clientIdentity; };
    env.directLinkWifiPriorityEnabled = [this] { return wifiPriority; };
    callbacks = std::make_shared<QXAppDelegateCallbacks>(std::move(env));
  }
  void TearDown() override {
    // The callbacks go before the base tears the tree down, because their environment reaches into
    // `root`.
    callbacks.reset();
    TreeTest::TearDown();
  }

  Recorder rec;
  std::shared_ptr<RecordingEncoder> encoder;
  std::shared_ptr<RecordingPeers> peers;
  std::shared_ptr<QXAppDelegateCallbacks> callbacks;
  // The starting point the tests count from: screen 2, a frame centred on (500, 350), and a client
  // of 1024 by 768.
  QXScreenSelection::Ptr selection = selectionOn(screen(2), {{100, 50}, {800, 600}}, {1024, 768});
  std::optional<NSScreen> virtualScreen;
  bool vexaDisplay = false;
  bool connected = true;
  std::optional<platform::foundation::QXError> sessionError;
  std::optional<std::string> newItemsUrl;
  sorvik_utils::json::Value clientIdentity;
  bool wifiPriority = false;
  app::selection_manager::QXSelectionManager manager{{queue, nullptr, {}, [] { return false; }}};
};

// The first stop belongs to the will-change call, and the screen manager's entry to the
// new-selection call. The did-change call then stops again, updates the encoder and starts it, and
// refreshes the interface last. It also writes the screen, frame and client size to the tree.
TEST_F(CallbacksTest, SelectionChangeStopsStoresAndStartsInOrder) {
  callbacks->selectionManagerSelectionWillChangeWithSm(manager);
  callbacks->selectionManagerNewSelectionSetWithSm(manager);
  callbacks->selectionManagerSelectionDidChangeWithSm(manager);
  const Trace expected = {"encoder.stop", "screenManager.newSelectionSet", "encoder.stop",
                          "encoder.update " + selection->description(), "encoder.start", "updateDisplayedUI"};
  EXPECT_EQ(rec.trace, expected);
  EXPECT_EQ(root->orivane()->screenIdentifier(), "screen-2");
  EXPECT_EQ(root->orivane()->selectedFrame(), (CGRect{{100, 50}, {800, 600}}));
  EXPECT_EQ(root->orivane()->clientSize(), (CGSize{1024, 768}));

  // Without a selection the frame stored is the zero rectangle.
  selection = nullptr;
  // This change follows the first with no time passed on the queue, yet the tree is updated at
  // once: only the encoder's restart waits for the spacing, not the stored values.
  callbacks->selectionManagerSelectionDidChangeWithSm(manager);
  EXPECT_EQ(root->orivane()->selectedFrame(), CGRect{});
  EXPECT_EQ(root->orivane()->screenIdentifier(), "");
}

TEST_F(CallbacksTest, SelectionChangesInABurstRestartTheEncoderOnceMoreOnTheLatest) {
  // Sets the selection before both calls, as the callbacks read the current one through the
  // environment.
  const auto change = [&](QXScreenSelection::Ptr next) {
    selection = std::move(next);
    callbacks->selectionManagerSelectionWillChangeWithSm(manager);
    callbacks->selectionManagerSelectionDidChangeWithSm(manager);
  };
  const auto restartOn = [](const QXScreenSelection::Ptr& s) {
    return Trace{"encoder.stop", "encoder.update " + s->description(), "encoder.start"};
  };
  // Outside the spacing the change's own stop comes first.
  const auto changeOn = [&](const QXScreenSelection::Ptr& s) {
    Trace t = restartOn(s);
    t.insert(t.begin(), "encoder.stop");
    return t;
  };
  // Interface refreshes are dropped from the trace itself, since the test is about the encoder
  // alone.
  const auto restarts = [&] {
    std::erase(rec.trace, std::string("updateDisplayedUI"));
    return rec.trace;
  };

  const QXScreenSelection::Ptr first = selection;
  change(first);
  EXPECT_EQ(restarts(), changeOn(first));
  rec.trace.clear();

  // Ten changes within the spacing restart nothing at once, and once on the last when it ends;
  // what input maps to follows each change at once.
  QXScreenSelection::Ptr last;
  // Each frame moves 10 further right, so the tenth has its origin at x = 100, the value expected
  // in the tree below.
  for (int i = 1; i <= 10; ++i) {
    last = selectionOn(screen(2), {{10.0 * i, 0}, {800, 600}}, {1024, 768});
    change(last);
  }
  // Even the stop of the will-change call is held back here; otherwise the encoder would stand
  // still until the spacing ended.
  EXPECT_EQ(restarts(), Trace{});
  EXPECT_EQ(root->orivane()->selectedFrame(), (CGRect{{100, 0}, {800, 600}}));
  // The queue's clock has not moved since the first restart, so 299 ms plus 1 ms shows the spacing
  // to be exactly 300 ms.
  queue->advance(std::chrono::milliseconds(299));
  EXPECT_EQ(restarts(), Trace{});
  queue->advance(std::chrono::milliseconds(1));
  // One stop, not two: the delayed restart runs by itself, without a will-change call before it.
  EXPECT_EQ(restarts(), restartOn(last));
  rec.trace.clear();

  // A quiet spacing owes nothing; the next change after it restarts at once.
  queue->advance(std::chrono::seconds(1));
  EXPECT_EQ(restarts(), Trace{});
  change(first);
  EXPECT_EQ(restarts(), changeOn(first));
}

TEST_F(CallbacksTest, ScreenManagerActivation) {
  struct Case {
    bool vexa, connected;
    std::optional<NSScreen> virtualScreen;
    bool activates;
  };
  // The selection stays on screen 2 throughout. Activation needs a connected host, no display
  // product, and a virtual display other than the selected screen: 3 differs from 2 and activates,
  // 2 does not.
  const Case cases[] = {
      {false, true, std::nullopt, true},  // no virtual display yet: the screens differ
      {false, true, screen(3), true},
      {false, true, screen(2), false},  // the selection is on the tablet's own display
      {false, false, std::nullopt, false},
      {true, true, std::nullopt, false},
  };
  for (const auto& c : cases) {
    vexaDisplay = c.vexa;
    connected = c.connected;
    virtualScreen = c.virtualScreen;
    EXPECT_EQ(callbacks->screenManagerShouldActivate(), c.activates)
        << c.vexa << c.connected << (c.virtualScreen ? c.virtualScreen->displayID : 0);
  }
  // Beginning an animation pauses the encoder and ending it resumes it. The cases above must leave
  // no entries, or this exact comparison fails.
  callbacks->screenManagerAnimationWillBegin();
  callbacks->screenManagerAnimationDidEnd();
  EXPECT_EQ(rec.trace, (Trace{"encoder.pause", "encoder.resume"}));
}

TEST_F(CallbacksTest, EncoderStartReCentresOnlyForADifferentSize) {
  // The points match the selection's 1024 by 768, so no new selection is set even after the queue
  // has run.
  framework::foundation::QXDisplaySize same{{1024, 768}, {2048, 1536}, 2.0f};
  callbacks->encoderWillStartWithClientDisplaySize(same, "service");
  queue->drain();
  EXPECT_TRUE(rec.trace.empty());

  const auto before = selection;
  framework::foundation::QXDisplaySize other{{1180, 820}, {2360, 1640}, 2.0f};
  // From the service's queue: nothing happens until the main queue runs.
  std::thread([&] { callbacks->encoderWillStartWithClientDisplaySize(other, "service"); }).join();
  EXPECT_TRUE(rec.trace.empty());
  queue->drain();
  // The single entry is the new selection being set; the encoder is not told to do anything from
  // here.
  ASSERT_EQ(rec.trace.size(), 1u);
  EXPECT_EQ(selection->clientSize(), (CGSize{1180, 820}));
  // The old centre stays.
  const auto centre = [](const CGRect& r) { return std::pair(r.origin.x + r.size.width / 2, r.origin.y + r.size.height / 2); };
  const auto [bx, by] = centre(before->frame());
  const auto [ax, ay] = centre(selection->frame());
  // The centre starts at 100 + 800 / 2 = 500 and 50 + 600 / 2 = 350. One point of tolerance allows
  // for a frame placed on whole points.
  EXPECT_NEAR(ax, bx, 1.0);
  EXPECT_NEAR(ay, by, 1.0);
}

// The tablet can restart the encoder a few times a second: its line is not written each time.
TEST_F(CallbacksTest, EncoderStartsInAFloodWriteTheirLineRateLimited) {
  // The limit's clock is moved on first, so that a line written by an earlier test in the same
  // process does not use up this test's allowance.
  sorvik_utils::log::advance_rate_limit_clock(std::chrono::seconds(11));
  // The line goes through the library's log export, whose records reach its standard error.
  ::testing::internal::CaptureStderr();
  const framework::foundation::QXDisplaySize same{{1024, 768}, {2048, 1536}, 2.0f};
  for (int i = 0; i < 100; ++i) callbacks->encoderWillStartWithClientDisplaySize(same, "service");
  // The calls do their work on the main queue, so it has to run before the capture ends.
  queue->drain();
  const std::string written = ::testing::internal::GetCapturedStderr();
  std::size_t lines = 0;
  const std::string line = "Server: videoEncoderServiceWillStart service: service";
  // Searching on from one past each hit counts every occurrence, wherever it stands in the
  // captured text.
  for (auto at = written.find(line); at != std::string::npos; at = written.find(line, at + 1)) ++lines;
  EXPECT_EQ(lines, 1u) << written;
}

// The error is handed over before the state, so the onboarding already has the reason when it
// hears of the change. The interface refresh comes last.
TEST_F(CallbacksTest, VexaStateFromAWorkerRunsOnMain) {
  sessionError = platform::foundation::QXError{"VXVexaSession", 7, "dongle unplugged"};
  std::thread([&] { callbacks->vexaStateDidChange(4); }).join();
  EXPECT_TRUE(rec.trace.empty());
  queue->drain();
  EXPECT_EQ(rec.trace, (Trace{"boarding.error VXVexaSession 7 dongle unplugged main", "boarding.state 4", "updateDisplayedUI"}));
}

TEST_F(CallbacksTest, StatisticsWindowCalls) {
  static int argc = 1;
  static char name[] = "delegate_callbacks_test";
  static char* argv[] = {name, nullptr};
  // Qt allows one application object per process and widgets need it, so an existing one is
  // reused. It keeps referring to argc and argv, which is why they are static.
  if (QApplication::instance() == nullptr) new QApplication(argc, argv);
  app::stats_ui::QXStatsWindowController window;
  EXPECT_EQ(callbacks->dataForStatsWindowController(window).at("rtt"), 0.25);
  callbacks->statsWindowControllerDidStartRecording(window);
  callbacks->statsWindowControllerDidStopRecording(window);
  callbacks->statsWindowControllerDidClose(window);
  // Reading the figures leaves no entry, so the trace holds just the recording calls and the drop
  // that follows the close.
  EXPECT_EQ(rec.trace, (Trace{"encoder.record.start", "encoder.record.stop", "stats.drop"}));
}

// The state sync passed is null: the new values come from the environment, and the key path only
// chooses what to do. A URL sets the badge and its absence clears it, while a key such as
// wifi_enabled leaves no entry.
TEST_F(CallbacksTest, StateKeysBadgeTheShopAndReachThePeerToPeerManager) {
  newItemsUrl = "https://shop.example/new";
  callbacks->keyPathDidChangeWithStateSync(nullptr, "accessories_warehouse.new_items_info");
  newItemsUrl.reset();
  callbacks->keyPathDidChangeWithStateSync(nullptr, "accessories_warehouse.new_items_info");
  clientIdentity = sorvik_utils::json::Object{{"app_identity", "TessaronDrennor"}};
  callbacks->keyPathDidChangeWithStateSync(nullptr, "app_info.client_identity");
  wifiPriority = true;
  callbacks->keyPathDidChangeWithStateSync(nullptr, "connectivity.direct_link_wifi_priority_enabled");
  callbacks->keyPathDidChangeWithStateSync(nullptr, "connectivity.wifi_enabled");
  EXPECT_EQ(rec.trace, (Trace{"menuItem.image StoreAttentionBadge", "menuItem.image none", "es.checkPeer TessaronDrennor",
                              "es.wirelessPreferred 1"}));
}

}  // namespace
}  // namespace app::orivane
