/*
 * Checks what the onboarding coordinator opens with, and what it tells its delegate, from creation
 * to closing and reopening. The edition and the first-connection flag choose the flow's panes, the
 * first pane and the window's size; a flow without panes ends in discovery. Settings reach the
 * coordinator through bindings on the main queue, and the discovery notice is posted there too, so
 * tests drain the queue before they look. Fades and timed steps need the virtual clock advanced as
 * well. Closing drops the window and its panes but keeps the flow.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <typeinfo>

#include "app/libs/ServerBoardingUI_v2/tests/jaspin_boarding_fixture.h"

namespace app::server_boarding::testing {
namespace {

using namespace std::chrono_literals;
using namespace tessaron_panes;
using namespace connect_panes;
using namespace vexa_panes;

// Gives the exact dynamic type of each pane in flow order, so a subclass or a changed order makes
// the comparison fail. The names are compared with one another and not with fixed text, as their
// spelling depends on the compiler.
std::vector<std::string> paneTypes(const QXBoardingFlow& flow) {
  std::vector<std::string> out;
  for (const auto& pane : flow.panes()) {
    const auto& shown = *pane;  // typeid of a named object: no call inside it
    out.push_back(typeid(shown).name());
  }
  return out;
}

// The pack expands in the order written, so the type list in a test reads as the expected order of
// panes.
template <typename... Panes>
std::vector<std::string> typesOf() {
  return {typeid(Panes).name()...};
}

TEST_F(JaspinBoardingTest, TheFlowsPanesFollowTheIdentity) {
  const struct {
    QXBoardingEdition edition;
    std::vector<std::string> panes;
  } cases[] = {
      {kDrawingEdition,
       typesOf<QXQuoteViewController, QXSetupViewController, QXAccessibilityPermissionsViewController,
               QXScreenPermissionsViewController, QXGetAppViewController, QXConnectViewController>()},
      {kOlderEdition,
       typesOf<QXQuoteViewController, QXSetupViewController, QXAccessibilityPermissionsViewController,
               QXScreenPermissionsViewController, QXGetAppViewController, QXConnectViewController>()},
      {kVexaEdition, typesOf<VXSetupViewController, QXAccessibilityPermissionsViewController,
                             QXScreenPermissionsViewController, QXGetAppViewController, QXConnectViewController>()},
      {kOtherEdition, {}},
  };
  for (const auto& c : cases) {
    useEdition(c.edition);
    auto& made = make(true);
    EXPECT_FALSE(made.needsVexaSetup());
    // The flow exists in first-time set-up even for the edition without panes; its pane list is
    // just empty.
    ASSERT_TRUE(made.flow());
    EXPECT_EQ(paneTypes(*made.flow()), c.panes);
    EXPECT_FALSE(made.flow()->context()->hasConnectedBefore) << "hasConnected is NOT firstConnectionFlow";
    EXPECT_TRUE(made.flow()->context()->hasConnectedVexaBefore);
    EXPECT_EQ(made.flow()->delegate().get(), &made);
  }
  useEdition(kDrawingEdition);
  EXPECT_FALSE(make(false).flow()) << "no flow outside the first-time set-up";
}

TEST_F(JaspinBoardingTest, ANewUserOpensOnTheQuoteAt920By550WithTheCloseButtonHidden) {
  useEdition(kDrawingEdition);
  auto& made = make(true);
  EXPECT_TRUE(windows.empty()) << "no window before showWindow";
  made.showWindow();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(splash().createdSize, (CGSize{920, 550}));
  EXPECT_TRUE(splash().closeButtonHidden);
  EXPECT_EQ(splash().darkCloseButton, false);
  EXPECT_EQ(splash().shows, 1);
  EXPECT_TRUE(rootIs<QXQuoteViewController>());
  EXPECT_EQ(splash().root, made.quoteVC());
  EXPECT_TRUE(splash().fades.empty()) << "the quote is put in at once";
  // The notice is posted and not sent directly, so the queue has to run before an empty list means
  // anything.
  queue->drain();
  EXPECT_TRUE(delegate->told.empty()) << "the quote is no discovery pane";

  // The quote moves on by itself to the set-up pane, which keeps the window's size.
  queue->advance(20s);
  EXPECT_TRUE(rootIs<QXSetupViewController>());
  EXPECT_TRUE(splash().sizeChanges.empty());

  // A second call shows the same window again instead of making another.
  made.showWindow();
  EXPECT_EQ(windows.size(), 1u) << "one onboarding window";
  EXPECT_EQ(splash().shows, 2);
}

TEST_F(JaspinBoardingTest, AKnownUserOpensOnDiscoveryAt650By400HalfASecondAfterLaunch) {
  useEdition(kDrawingEdition);
  auto& made = make(false);
  // As the application delegate does without a first-time flow.
  queue->postAfter(500ms, [&made] { made.showWindow(); });
  // One millisecond before the launch delay ends there must be no window, so the one found after
  // the next step comes from the posted call.
  queue->advance(499ms);
  EXPECT_TRUE(windows.empty());
  queue->advance(1ms);
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_DOUBLE_EQ(now(), 0.5);
  EXPECT_EQ(splash().createdSize, (CGSize{650, 400}));
  EXPECT_TRUE(rootIs<QXDiscoveryViewController>());
  EXPECT_EQ(splash().root, made.discoveryVC());
  EXPECT_FALSE(splash().closeButtonHidden);
  EXPECT_TRUE(splash().fades.empty()) << "already 650 × 400: no fade";
  EXPECT_TRUE(splash().sizeChanges.empty());
  // A new window has no root yet, and that alone is enough to send it to discovery.
  EXPECT_EQ(logged("Going to discovery (noRootVC or displayingVexaScreen)"), 1u);
  ASSERT_EQ(delegate->told.size(), 1u);
  EXPECT_DOUBLE_EQ(delegate->told[0].at, 0.5);
  EXPECT_TRUE(delegate->told[0].windowExisted);
}

TEST_F(JaspinBoardingTest, AnIdentityWithoutPanesEndsInDiscovery) {
  useEdition(kOtherEdition);
  auto& made = make(true);
  made.showWindow();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(splash().createdSize, (CGSize{920, 550}));
  // The window opens at the first-time size because the flow exists, then finds no pane to show.
  // The resize and the discovery pane wait for this fade out to complete.
  EXPECT_EQ(splash().fades, std::vector<Pane>{nullptr}) << "the empty window fades out first";
  queue->advance(250ms);
  EXPECT_EQ(splash().sizeChanges, (std::vector<SizeChange>{{{650, 400}, true}}));
  EXPECT_TRUE(rootIs<QXDiscoveryViewController>());
  queue->drain();
  EXPECT_EQ(delegate->told.size(), 1u);
}

TEST_F(JaspinBoardingTest, TheDisplayProductsFirstWindowIs500By500WithADarkCloseButton) {
  useEdition(kVexaEdition);
  auto& made = make(true);
  made.showWindow();
  ASSERT_EQ(windows.size(), 1u);
  EXPECT_EQ(splash().createdSize, (CGSize{500, 500}));
  // The other first-window test expects false here, so the value follows the edition.
  EXPECT_EQ(splash().darkCloseButton, true);
  EXPECT_TRUE(splash().closeButtonHidden);
  EXPECT_TRUE(rootIs<VXSetupViewController>());
}

TEST_F(JaspinBoardingTest, TheBindingsDeliverTheCurrentValuesAtOnceAndLaterChanges) {
  useEdition(kDrawingEdition);
  root->connectivity()->setOfficeMode(true);
  root->connectivity()->setShowManualWifiButton(true);
  // Both values are settled before the coordinator exists. The getters are then right straight
  // after creation, with no draining in between.
  queue->drain();
  auto& made = make(false);
  EXPECT_TRUE(made.officeMode());
  EXPECT_TRUE(made.showManualWiFiButton());
  EXPECT_FALSE(made.vexaTestModeEnabled());

  root->connectivity()->setShowManualWifiButton(false);
  // Later changes arrive through the queue and not within the setter, so the test drains until the
  // coordinator has caught up.
  EXPECT_TRUE(drainUntil([&] { return !made.showManualWiFiButton(); }));
  root->connectivity()->setOfficeMode(false);
  EXPECT_TRUE(drainUntil([&] { return !made.officeMode(); }));

  // Released, the coordinator takes no more values.
  boarding.reset();
  root->connectivity()->setOfficeMode(true);
  // No expectation follows: the step passes if handing out the value with no coordinator alive
  // causes no trouble.
  queue->drain();
}

TEST_F(JaspinBoardingTest, TestModeAtCreationTellsTheDelegateBeforeAnyWindowAndWritesItAgain) {
  useEdition(kVexaEdition);
  // Set and delivered before creation, so the coordinator meets test mode as a starting value and
  // not as a change.
  root->vexa()->setTestMode(true);
  queue->drain();
  auto& made = make(true);
  EXPECT_TRUE(made.vexaTestModeEnabled());
  queue->drain();
  ASSERT_EQ(delegate->told.size(), 1u);
  // Test mode alone causes the notice, without a discovery pane or even a window.
  EXPECT_FALSE(delegate->told[0].windowExisted);
  EXPECT_TRUE(windows.empty());

  // Turned off meanwhile, test mode comes back one second after creation.
  root->vexa()->setTestMode(false);
  EXPECT_TRUE(drainUntil([&] { return !made.vexaTestModeEnabled(); }));
  queue->advance(1s);
  EXPECT_TRUE(drainUntil([&] { return made.vexaTestModeEnabled(); }));
  // The value is written back to the shared object and not just to the coordinator's own copy.
  EXPECT_TRUE(root->vexa()->testMode());
  EXPECT_EQ(delegate->told.size(), 1u) << "once per process";
}

TEST_F(JaspinBoardingTest, TheDiscoveryNoticeComesOncePerProcessEvenAfterAClose) {
  useEdition(kDrawingEdition);
  auto& made = make(false);
  made.showWindow();
  EXPECT_TRUE(delegate->told.empty()) << "told asynchronously";
  queue->drain();
  EXPECT_EQ(delegate->told.size(), 1u);
  // Closing shuts the window down and closes it once, and drops both the window and the discovery
  // pane at once. The window object is checked as destroyed after the queue has run.
  made.closeWindow();
  EXPECT_EQ(splash().shutdowns, 1);
  EXPECT_EQ(splash().closes, 1);
  EXPECT_EQ(made.splashWC(), nullptr);
  EXPECT_EQ(made.discoveryVC(), nullptr);
  queue->drain();
  EXPECT_TRUE(splash().destroyed);
  made.showWindow();
  queue->drain();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[1]->createdSize, (CGSize{650, 400}));
  EXPECT_EQ(delegate->told.size(), 1u);

  // A second coordinator of the same process does not tell again either.
  boarding.reset();
  // The new coordinator gets the same tokens, so the notice already counts as given although this
  // object has not sent one.
  make(false).showWindow();
  queue->drain();
  EXPECT_EQ(delegate->told.size(), 1u);
}

TEST_F(JaspinBoardingTest, ClosingKeepsTheFlowAndTheNextWindowChoosesItsPaneAgain) {
  useEdition(kDrawingEdition);
  auto& made = make(true);
  made.showWindow();
  const auto flow = made.flow();
  splash().closeAction();  // the close button
  EXPECT_EQ(made.splashWC(), nullptr);
  EXPECT_EQ(made.quoteVC(), nullptr);
  EXPECT_EQ(made.flow(), flow);
  queue->drain();
  // The connection arrives while no window is open. It still ends the first-time flow, so the next
  // window opens at 650 by 400 on discovery and not at 920 by 550 on the quote.
  made.setConnected(true);
  EXPECT_FALSE(made.firstConnectionFlow());
  made.showWindow();
  ASSERT_EQ(windows.size(), 2u);
  EXPECT_EQ(windows[1]->createdSize, (CGSize{650, 400}));
  EXPECT_TRUE(dynamic_cast<QXDiscoveryViewController*>(windows[1]->root.get()) != nullptr);
}

// A pane of the flow that asks the application not to quit.
class BlockingPane final : public QXBoardingViewController {
 public:
  // Both answers are fixed at creation and the view is left empty, since the test needs no more of
  // the pane than these two answers.
  explicit BlockingPane(bool blocks, bool discovery)
      : QXBoardingViewController("BlockingPane", [](QWidget*) {}), blocks_(blocks), discovery_(discovery) {}
  bool blocksApplicationQuit() const override { return blocks_; }
  bool isDiscoveryPane() const override { return discovery_; }

 private:
  bool blocks_;
  bool discovery_;
};

TEST_F(JaspinBoardingTest, EachShownPaneSetsWhetherQuittingIsBlockedAndADiscoveryPaneTellsOnce) {
  useEdition(kDrawingEdition);
  auto& made = make(true);
  made.showWindow();
  // The delegate method is called directly, without moving the flow, so the order of the shown
  // panes is under the test's control.
  made.didShowPane(std::make_shared<BlockingPane>(true, false), *made.flow());
  EXPECT_TRUE(made.blockApplicationFromQuitting());
  queue->drain();
  EXPECT_TRUE(delegate->told.empty());
  made.didShowPane(std::make_shared<BlockingPane>(false, true), *made.flow());
  made.didShowPane(std::make_shared<BlockingPane>(false, true), *made.flow());
  // The last pane shown decides: the first one blocked quitting, and the two after it lift that
  // again. Those two are both discovery panes, yet one notice results.
  EXPECT_FALSE(made.blockApplicationFromQuitting());
  queue->drain();
  EXPECT_EQ(delegate->told.size(), 1u);
}

TEST_F(JaspinBoardingTest, AFlowPaneOfAnotherSizeFadesTheWindowOutResizesAndThenCompletes) {
  useEdition(kDrawingEdition);
  auto& made = make(true);
  made.showWindow();
  auto pane = std::make_shared<QXConnectViewController>(paneEnvironments().connect);
  // Writes the record directly and so logs no size change. It makes the window differ from the
  // flow's 920 by 550, which forces the path that fades out first.
  splash().size = {650, 400};
  int completed = 0;
  made.willShowPane(pane, *made.flow(), [&completed] { ++completed; });
  EXPECT_EQ(completed, 0);
  EXPECT_EQ(splash().fades.back(), nullptr);
  queue->advance(250ms);
  // Completion comes after the fade out, when the window has been resized and the pane put in
  // fully opaque.
  EXPECT_EQ(completed, 1);
  EXPECT_EQ(splash().sizeChanges.back(), (SizeChange{{920, 550}, true}));
  EXPECT_EQ(splash().root, pane);
  EXPECT_DOUBLE_EQ(tessaron_panes::alphaOf(pane->view()), 1);

  // The same size: a fading pane fades in and completes at once.
  auto next = std::make_shared<QXGetAppViewController>(paneEnvironment());
  // The window is already 920 by 550, so nothing has to fade out first and the completion runs
  // within the call, before the clock moves.
  made.willShowPane(next, *made.flow(), [&completed] { ++completed; });
  EXPECT_EQ(completed, 2);
  EXPECT_EQ(splash().fades.back(), next);
}

}  // namespace
}  // namespace app::server_boarding::testing
