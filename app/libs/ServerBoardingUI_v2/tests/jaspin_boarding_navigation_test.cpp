/*
 * Walks the onboarding in the drawing edition by calling the panes' button handlers, and checks
 * after each click the pane in the window, the window's size and that no earlier pane is still
 * held. Each test hands run() a table of steps that begins at discovery; run() shows the window,
 * presses, moves the virtual clock on and compares. The steps lean on one another, because a
 * handler is reached through the pane that the step before it left in place. What run() does not
 * compare, such as the list of size changes or a pane's controls, the tests read afterwards.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <typeinfo>
#include <vector>

#include "app/libs/ServerBoardingUI_v2/tests/jaspin_boarding_fixture.h"

namespace app::server_boarding::testing {
namespace {

using namespace std::chrono_literals;
using namespace tessaron_panes;
using namespace connect_panes;

// One click on the pane shown and the pane and window size it leads to.
struct Step {
  const char* click;
  std::function<void(QXJaspinBoarding&)> press;
  // A reference is enough here, as type_info objects live until the program ends.
  const std::type_info& pane;
  CGSize size;
};

void clickConnectInfo(QXJaspinBoarding& b) { b.discoveryVC()->connectInfoButtonAction(); }
void clickDiscoveryManualWiFi(QXJaspinBoarding& b) { b.discoveryVC()->wifiManualButtonAction(); }
void clickManualWiFiNext(QXJaspinBoarding& b) { b.manualWiFiVC()->nextButtonAction(); }
void clickConnectBack(QXJaspinBoarding& b) { b.connectVC()->backButtonAction(); }
void clickConnectMoreInfo(QXJaspinBoarding& b) { b.connectVC()->moreInfoButtonAction(); }
void clickGetAppNext(QXJaspinBoarding& b) { b.getAppVC()->nextButtonAction(); }
void clickConnectManualWiFi(QXJaspinBoarding& b) { b.connectVC()->manualWiFiButtonAction(); }

class JaspinNavigationTest : public JaspinBoardingTest {
 protected:
  // From discovery, each step's click; the window and the coordinator's panes are checked after it.
  void run(const std::vector<Step>& steps) {
    useEdition(kDrawingEdition);
    auto& made = make(false);
    made.showWindow();
    queue->drain();
    for (const auto& step : steps) {
      step.press(made);
      // Virtual time, so the five seconds cost no waiting while the transition runs to its end.
      queue->advance(5s);
      ASSERT_TRUE(splash().root) << step.click;
      const auto& root = *splash().root;  // typeid of a named object: no call inside it
      EXPECT_EQ(typeid(root), step.pane) << step.click;
      EXPECT_EQ(splash().size, step.size) << step.click;
      const QXBoardingViewController* shown = splash().root.get();
      // Each true comparison adds 1, and an empty getter cannot match because the root was checked
      // above. Together with the next count this pins the state: had connect stayed alive behind
      // manual Wi-Fi, held would be 1 but kept 2.
      const int held = (made.discoveryVC().get() == shown) + (made.connectVC().get() == shown) +
                       (made.getAppVC().get() == shown) + (made.manualWiFiVC().get() == shown);
      EXPECT_EQ(held, 1) << step.click << ": the shown pane is the one kept";
      const int kept = (made.discoveryVC() != nullptr) + (made.connectVC() != nullptr) +
                       (made.getAppVC() != nullptr) + (made.manualWiFiVC() != nullptr);
      EXPECT_EQ(kept, 1) << step.click << ": the pane left is dropped";
    }
  }
};

const CGSize kLarge{920, 550};
const CGSize kSmall{650, 400};

TEST_F(JaspinNavigationTest, DiscoveryToConnectAndBack) {
  run({{"connect info", clickConnectInfo, typeid(QXConnectViewController), kLarge},
       {"connect back", clickConnectBack, typeid(QXDiscoveryViewController), kSmall}});
  // The list spans the whole journey, so a resize beyond these two would fail here even if the
  // size after each step was right.
  EXPECT_EQ(splash().sizeChanges, (std::vector<SizeChange>{{kLarge, true}, {kSmall, true}}));
}

TEST_F(JaspinNavigationTest, DiscoveryToManualWiFiAndBack) {
  run({{"manual Wi-Fi", clickDiscoveryManualWiFi, typeid(QXManualWiFiViewController), kLarge},
       {"manual Wi-Fi next", clickManualWiFiNext, typeid(QXDiscoveryViewController), kSmall}});
}

TEST_F(JaspinNavigationTest, ConnectToGetAppAndBackThroughItsOkButton) {
  run({{"connect info", clickConnectInfo, typeid(QXConnectViewController), kLarge},
       {"more info", clickConnectMoreInfo, typeid(QXGetAppViewController), kLarge}});
  // Checked before the way back, which is clicked by hand because these controls go away with the
  // pane.
  EXPECT_TRUE(boarding->getAppVC()->subtitleTextField()->isHidden());
  EXPECT_EQ(boarding->getAppVC()->nextButton()->text().toStdString(), "[OK]");
  clickGetAppNext(*boarding);
  queue->advance(5s);
  EXPECT_TRUE(rootIs<QXConnectViewController>());
  EXPECT_TRUE(boarding->connectVC()->radioSignalView()->isAnimating()) << "faded in with its ring running";
  EXPECT_EQ(boarding->getAppVC(), nullptr);
}

TEST_F(JaspinNavigationTest, ConnectToManualWiFiAndBackWithoutResizing) {
  run({{"connect info", clickConnectInfo, typeid(QXConnectViewController), kLarge},
       {"manual Wi-Fi", clickConnectManualWiFi, typeid(QXManualWiFiViewController), kLarge},
       {"manual Wi-Fi next", clickManualWiFiNext, typeid(QXConnectViewController), kLarge},
       {"connect back", clickConnectBack, typeid(QXDiscoveryViewController), kSmall}});
  // Four steps but two entries: moving between panes of the large size records no change.
  EXPECT_EQ(splash().sizeChanges, (std::vector<SizeChange>{{kLarge, true}, {kSmall, true}}));
}

TEST_F(JaspinNavigationTest, TheManualWiFiPanesCheckboxMirrorsTheKey) {
  root->connectivity()->setShowManualWifiButton(true);
  queue->drain();
  run({{"manual Wi-Fi", clickDiscoveryManualWiFi, typeid(QXManualWiFiViewController), kLarge}});
  auto* box = boarding->manualWiFiVC()->showManualConnectionInHomeButton();
  ASSERT_NE(box, nullptr);
  EXPECT_TRUE(box->isChecked());
  // The box follows inside this call, with no drain or advance in between.
  boarding->setShowManualWiFiButton(false);
  EXPECT_FALSE(box->isChecked());
}

}  // namespace
}  // namespace app::server_boarding::testing
