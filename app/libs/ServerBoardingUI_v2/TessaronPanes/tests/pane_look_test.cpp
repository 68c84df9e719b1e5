// The first panes as drawn in their window (the edition's modal background, 920 × 550, animations
// run to their end): every visible text is measured against what is drawn behind it, no text is
// an unfilled localisation placeholder, and a picture of each pane is kept under docs/screenshots.
#include <gtest/gtest.h>

#include <string>

#include "app/libs/ServerBoardingUI_v2/TessaronPanes/DrennorWelcome/tr_welcome_view_controller.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/GetApp/qx_get_app_view_controller.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/Quote/qx_quote_view_controller.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/Setup/qx_setup_view_controller.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/tests/panes_fixture.h"
#include "app/libs/ServerBoardingUI_v2/tests/pane_look.h"

namespace app::server_boarding::tessaron_panes {
namespace {

constexpr QXBoardingEdition kDrawing{false, true, false};
constexpr QXBoardingEdition kVexa{false, false, true};

class PaneLookTest : public testing::PanesTest {
 protected:
  void expectReadable(QXBoardingViewController& pane, const std::string& name) {
    server_boarding::testing::expectPaneReadable(pane, *queue, name, SCREENSHOT_DIR);
  }

  template <typename Pane>
  void walk(const std::string& name) {
    auto pane = std::make_shared<Pane>(paneEnvironment());
    expectReadable(*pane, name);
  }
};

TEST_F(PaneLookTest, TheFirstLaunchPanesOfEachEditionCanBeRead) {
  for (const auto& [edition, suffix] : {std::pair{kDrawing, "drawing"}, std::pair{kVexa, "display"}}) {
    ScopedBoardingEdition scoped(edition);
    walk<QXQuoteViewController>(std::string("boarding-quote-") + suffix);
    walk<QXSetupViewController>(std::string("boarding-setup-") + suffix);
    walk<QXGetAppViewController>(std::string("boarding-get-app-") + suffix);
  }
  ScopedBoardingEdition scoped(kDrawing);
  QXWelcomeEnvironment env;
  env.panes = paneEnvironment();
  auto welcome = std::make_shared<TRWelcomeViewController>(env);
  expectReadable(*welcome, "boarding-welcome-drawing");
}

}  // namespace
}  // namespace app::server_boarding::tessaron_panes
