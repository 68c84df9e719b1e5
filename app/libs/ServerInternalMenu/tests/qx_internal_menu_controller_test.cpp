/*
 * Drives the menu controller through its actions and checks the marks, the state behind them and
 * the calls made. The fixture replaces the hooks for analytics, keyboard, crashes and the stress
 * tool with ones that touch only its own fields, so crash items can be run without ending the
 * process. Rendering and encoder are fakes handed over through the setters. The client crash test
 * instead uses a real event service over a loopback channel and inspects the bytes sent.
 */
#include "app/libs/ServerInternalMenu/qx_internal_menu_controller.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "app/libs/Event/OrivaneRendering/qx_event_struct.h"
#include "app/libs/Event/tests/log_lines.h"
#include "app/libs/Event/tests/loopback_channel_pair.h"
#include "platform/dispatch/manual_main_queue.h"
#include "platform/foundation/user_defaults.h"

namespace app::server_internal_menu {
namespace {

using app::event::testing::LogLines;

// The dock label starts on and legacy mode off, so the test can tell whether handing over the
// service loads its state into the marks.
struct FakeRendering final : QXInternalMenuRendering {
  bool legacy = false, label = true, cursorDisabled = true;
  bool legacyMode() const override { return legacy; }
  void setLegacyMode(bool v) override { legacy = v; }
  bool showDebugDockLabel() const override { return label; }
  void setShowDebugDockLabel(bool v) override { label = v; }
  bool debugCursorDisabled() const override { return cursorDisabled; }
  void setDebugCursorDisabled(bool v) override { cursorDisabled = v; }
};

// Stores the work instead of running it, so a test can tell queueing a stop from performing one.
struct FakeEncoder final : QXInternalMenuEncoder {
  std::vector<std::string> calls;
  // Work queued by the controller holds a shared pointer to this encoder, so entries left here
  // would keep it alive through a cycle.
  std::vector<std::function<void()>> queued;
  void onServiceQueue(std::function<void()> work) override {
    calls.push_back("queued");
    queued.push_back(std::move(work));
  }
  void stop() override { calls.push_back("stop"); }
  void start() override { calls.push_back("start"); }
};

// The hooks capture the fixture. Each test holds its menu in a local variable, which is destroyed
// before the fixture's fields.
class InternalMenuTest : public ::testing::Test {
 protected:
  std::unique_ptr<QXInternalMenuController> make() {
    QXInternalMenuEnvironment env;
    // Fixed values keep the expected titles independent of the program's real build.
    env.buildNumber = "417";
    env.version = "3.2 (417)";
    env.analyticsDisabled = [this] { return analyticsDisabled_; };
    env.setAnalyticsDisabled = [this](bool v) { analyticsDisabled_ = v; };
    env.analyticsDebugMode = [this] { return debugMode_; };
    env.setAnalyticsDebugMode = [this](bool v) { debugMode_ = v; };
    env.keyboardLayout = [this] { return layout_; };
    env.setKeyboardLayout = [this](std::uint32_t v) { layout_ = v; };
    env.macCrash = [this] { calls_.push_back("abort"); };
    env.sorvikPanic = [this] { calls_.push_back("panic"); };
    env.showStressDog = [this] { calls_.push_back("dog"); };
    env.log = log_.sink();
    return std::make_unique<QXInternalMenuController>(env);
  }

  bool analyticsDisabled_ = false, debugMode_ = false;
  std::uint32_t layout_ = kQXKeyboardLayoutANSI;
  std::vector<std::string> calls_;
  LogLines log_;
};

TEST_F(InternalMenuTest, BuildInformationTitlesAndHiddenSubmenus) {
  auto menu = make();
  EXPECT_EQ(menu->menu()->title().toStdString(), "(Release b417)");
  EXPECT_EQ(menu->appVersionMenuItem()->text().toStdString(), "Version: 3.2 (417)");
  EXPECT_EQ(menu->optimizationMenuItem()->text().toStdString(), "Optimization: Release");
  EXPECT_FALSE(menu->softwareKeyboardMenuItem()->isVisible());
  EXPECT_FALSE(menu->eventRenderingMenuItem()->isVisible());
}

// The fixture starts on ANSI and the table puts ANSI last, so every trigger really changes the
// layout. The items respond although their submenu is hidden.
TEST_F(InternalMenuTest, EachLayoutWritesItsCodeAndChecksOnlyItself) {
  auto menu = make();
  struct Case {
    QAction* item;
    std::uint32_t code;
  };
  const std::vector<Case> cases = {{menu->softwareKeyboardLayoutISOMenuItem(), 0x49534F20},
                                   {menu->softwareKeyboardLayoutJISMenuItem(), 0x4A495320},
                                   {menu->softwareKeyboardLayoutANSIMenuItem(), 0x414E5349}};
  for (const auto& c : cases) {
    c.item->trigger();
    EXPECT_EQ(layout_, c.code);
    // Checks all three marks after each trigger, since nothing but the reload clears the previous
    // one.
    for (const auto& other : cases) EXPECT_EQ(other.item->isChecked(), other.item == c.item) << std::hex << c.code;
  }
}

// Both analytics flags start false, so the expected marks are Analytics ON and Debug Mode OFF.
TEST_F(InternalMenuTest, AnalyticsMarksAreReloadedFromTheFlagsAfterEachAction) {
  auto menu = make();
  EXPECT_TRUE(menu->analyticsONMenuItem()->isChecked());
  EXPECT_TRUE(menu->analyticsDebugModeOFFMenuItem()->isChecked());
  menu->analyticsOFFMenuItem()->trigger();
  EXPECT_TRUE(analyticsDisabled_);
  EXPECT_FALSE(menu->analyticsONMenuItem()->isChecked());
  EXPECT_TRUE(menu->analyticsOFFMenuItem()->isChecked());
  // A flag changed elsewhere shows on the next action's reload.
  debugMode_ = true;
  // The analytics action reloads both pairs, which is why the debug marks change here too.
  menu->analyticsONMenuItem()->trigger();
  EXPECT_TRUE(menu->analyticsONMenuItem()->isChecked());
  EXPECT_TRUE(menu->analyticsDebugModeONMenuItem()->isChecked());
  EXPECT_FALSE(menu->analyticsDebugModeOFFMenuItem()->isChecked());
  menu->analyticsDebugModeOFFMenuItem()->trigger();
  EXPECT_FALSE(debugMode_);
}

TEST_F(InternalMenuTest, RenderingSwitchesFlipAndWithoutARenderingOnlyLog) {
  auto menu = make();
  menu->legacyRenderingAction();
  // trigger() checks the item before the handler runs, so the unchecked mark expected below shows
  // that the handler took it back.
  menu->debugCursorMenuItem()->trigger();
  // One assertion comes from the legacy action and one from the debug cursor.
  EXPECT_EQ(log_.countStarting("Assertion failure: _orivaneEventRendering != nil in "), 2u);
  EXPECT_FALSE(menu->debugCursorMenuItem()->isChecked());

  auto rendering = std::make_shared<FakeRendering>();
  menu->setOrivaneEventRendering(rendering);
  // The mark is set by the setter alone; no action has run since the service arrived.
  EXPECT_TRUE(menu->showActiveConfigRenderingMenuItem()->isChecked());
  menu->legacyRenderingMenuItem()->trigger();
  EXPECT_TRUE(rendering->legacy);
  EXPECT_TRUE(menu->legacyRenderingMenuItem()->isChecked());
  menu->showActiveConfigRenderingMenuItem()->trigger();
  EXPECT_FALSE(rendering->label);
  EXPECT_FALSE(menu->showActiveConfigRenderingMenuItem()->isChecked());
  // The debug cursor toggles on each choice; its mark follows the unit's state after the toggle.
  for (bool enabled : {true, false, true}) {
    menu->debugCursorMenuItem()->trigger();
    // The service flag is inverted: with the cursor enabled, cursorDisabled must be false. The
    // fake starts disabled, so the first choice enables it.
    EXPECT_EQ(rendering->cursorDisabled, !enabled);
    EXPECT_EQ(menu->debugCursorMenuItem()->isChecked(), enabled);
  }
}

TEST_F(InternalMenuTest, CodecReloadQueuesStopThenStartOnTheServiceQueue) {
  auto menu = make();
  menu->reloadCodecConfig();  // no service yet: nothing
  auto encoder = std::make_shared<FakeEncoder>();
  menu->setVideoEncoderService(encoder);
  menu->reloadCodecConfig();
  // Neither stop nor start may appear yet, as calling them directly would bypass the service
  // queue.
  EXPECT_EQ(encoder->calls, (std::vector<std::string>{"queued", "queued"}));
  // Run as the service queue runs its tasks: each once, then let go (each holds the encoder).
  for (auto& work : std::exchange(encoder->queued, {})) work();
  EXPECT_EQ(encoder->calls, (std::vector<std::string>{"queued", "queued", "stop", "start"}));
}

// Calls the actions directly; the recorded order shows that each one reaches its own hook.
TEST_F(InternalMenuTest, CrashTestsAndStressTool) {
  auto menu = make();
  menu->internalMacCrashAction();
  menu->internalSorvikCoreCrashAction();
  menu->stressDogAction();
  EXPECT_EQ(calls_, (std::vector<std::string>{"abort", "panic", "dog"}));
  EXPECT_TRUE(log_.has("stressDogAction"));
}

// Sends the same command before and after connecting, so the channel state is the only difference
// between the two attempts.
TEST_F(InternalMenuTest, ClientCrashSendsTheCommandRecordOnlyOverAConnectedEventChannel) {
  app::event::testing::LoopbackChannelPair pair(4);
  LogLines serviceLog;
  auto queue = std::make_shared<platform::dispatch::ManualMainQueue>();
  auto timekeeper = framework::foundation::QXConnectivityTimekeeper::create(
      queue, std::make_shared<platform::foundation::InMemoryUserDefaults>(), serviceLog.sink());
  auto service = framework::networking::connectivity::QXService::serverServiceWithChannel<app::event::QXEventService>(
      pair.channel(0), app::event::QXEventServiceEnvironment{queue, timekeeper, serviceLog.sink()});
  auto menu = make();
  menu->setEventService(service);

  menu->internalClientCrashAction();
  // While disconnected the event is dropped with a log line; the single event counted later shows
  // that it was not kept for sending.
  EXPECT_TRUE(pair.sent().empty());
  EXPECT_TRUE(serviceLog.has("Cannot send events, channel is disconnected"));

  pair.connect();
  pair.pump();
  // Discards whatever connecting sent, so that only traffic from the crash action is examined.
  pair.clearSent();
  menu->internalClientCrashAction();
  std::vector<app::event::testing::LoopbackMessage> events;
  for (const auto& m : pair.sent()) {
    // Keeps only event datagrams, so other messages on the channel cannot affect the count.
    if (m.dgram && m.type == app::event::kQXEventEventsDgramType) events.push_back(m);
  }
  ASSERT_EQ(events.size(), 1u);
  // The batch: its first record follows the 4-byte sequence number.
  const auto& payload = events[0].payload;
  // 4 bytes of sequence number plus the 40 record bytes read below make 44; the check comes first
  // so that those reads stay in bounds.
  ASSERT_GE(payload.size(), 44u);
  const std::uint8_t* record = payload.data() + 4;
  EXPECT_EQ(record[4], 46);
  EXPECT_EQ(app::event_rendering::QXEventUInt32(record, 8), 1u);
  // The command fills bytes 8 to 11, and everything after it up to byte 39 must stay zero.
  for (std::size_t i = 12; i < 40; ++i) EXPECT_EQ(record[i], 0) << i;
}

}  // namespace
}  // namespace app::server_internal_menu
