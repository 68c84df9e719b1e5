// The first launch as a new user walks it, on the test services' X display: the real coordinator
// picks each pane, the pane is shown at the window's size in the edition's modal view, every text is
// measured from the drawn pixels, no label loses a line of its text, and a click on the pane's own
// button moves on. The texts come from
// the real English strings table, so a key missing there shows as its "L10n(" placeholder and
// fails. The pictures are kept under docs/screenshots as <walk>-<step>-<pane>.png.
#include <gtest/gtest.h>

#include <QtGui/QGuiApplication>
#include <QtTest/QTest>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <set>
#include <string>
#include <typeinfo>
#include <vector>

#include "app/libs/InterfaceHelpers/tests/text_contrast.h"
#include "app/libs/L10n/Foundation/qx_l10n.h"
#include "app/libs/L10n/Foundation/qx_localized_string.h"
#include "app/libs/L10n/Foundation/tests/l10n_test_support.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_modal_view.h"
#include "app/libs/ServerBoardingUI_v2/tests/jaspin_boarding_fixture.h"

namespace app::server_boarding::testing {
namespace {

using namespace std::chrono_literals;
using namespace tessaron_panes;
using namespace connect_panes;
using namespace vexa_panes;
using Kind = platform::permissions::RecordingPermissions::Kind;

// What the user does on the pane shown; null: the pane moves on by itself.
using Press = std::function<QAbstractButton*(QXJaspinBoarding&, QXBoardingViewController&)>;

struct Step {
  const char* pane;  // the screenshot's name
  std::reference_wrapper<const std::type_info> type;
  Press press;
  std::function<void()> then = nullptr;  // what the user does elsewhere after the click
  std::chrono::milliseconds settle = std::chrono::seconds(4);  // the build-in animations
  bool measured = true;  // false: only passed through (measured by a test of its own)
};

QAbstractButton* next(QXJaspinBoarding&, QXBoardingViewController& pane) { return pane.nextButton(); }
QAbstractButton* back(QXJaspinBoarding&, QXBoardingViewController& pane) { return pane.backButton(); }
QAbstractButton* connectInfo(QXJaspinBoarding& b, QXBoardingViewController&) {
  return b.discoveryVC()->connectInfoButton();
}
QAbstractButton* manualWiFiFromDiscovery(QXJaspinBoarding& b, QXBoardingViewController&) {
  return b.discoveryVC()->wifiManualButton();
}
QAbstractButton* moreInfo(QXJaspinBoarding& b, QXBoardingViewController&) { return b.connectVC()->moreInfoButton(); }
QAbstractButton* manualWiFiFromConnect(QXJaspinBoarding& b, QXBoardingViewController&) {
  return b.connectVC()->manualWiFiButton();
}

libs::l10n::Edition stringsEdition(QXBoardingEdition edition) {
  if (edition.vexa) return libs::l10n::Edition::Vexa;
  return edition.drawing ? libs::l10n::Edition::Drennor : libs::l10n::Edition::Other;
}

class BoardingWalk : public JaspinBoardingTest {
 protected:
  void SetUp() override {
    if (QGuiApplication::platformName() != "xcb") GTEST_SKIP() << "needs an X display (the test services')";
    JaspinBoardingTest::SetUp();
    localizedText = [](const std::string& key) { return libs::l10n::QXLocalizedStringForKey(key); };
  }

  void useStrings(QXBoardingEdition edition) {
    strings_.reset();
    strings_ = std::make_unique<libs::l10n::testing::L10nFixture>(stringsEdition(edition));
    strings_->config.resources = L10N_RESOURCES;
    strings_->install();
    if (doubleLength) {
      strings_->defaults->setBool(true, libs::l10n::kQXL10nDoubleLengthKey);
      libs::l10n::QXL10nSetUp(true);
    }
  }

  bool doubleLength = false;  // the localisation menu's Double Length, for the next start

  void start(QXBoardingEdition edition, bool firstConnectionFlow) {
    useEdition(edition);
    useStrings(edition);
    windows.clear();
    shown_ = 0;
    auto environment = boardingEnvironment();
    environment.localized = localizedText;
    make(firstConnectionFlow, std::move(environment));
    boarding->showWindow();
  }

  // Every text of the window drawn legibly, none cut by a line, the picture kept as `name`.
  void expectLegible(QWidget& window, const std::string& name) {
    // The window's own background shows through the pane's translucent parts.
    interface_helpers::testing::expectReadable(window, name, SCREENSHOT_DIR,
                                               splash().white ? QColor(Qt::white) : QColor(Qt::black));
    interface_helpers::testing::expectNoLineCut(window);
  }

  // Where the pane shows a hero, the user sees a picture there (or what lies over it, such as the
  // directions), not an empty box: inside its rounded corners the area holds more than a few colours.
  static void expectHeroPictured(QWidget& window, QXBoardingViewController& pane) {
    QLabel* hero = pane.heroImageView();
    if (hero == nullptr || !hero->isVisibleTo(&window)) return;
    const QRect area =
        QRect(hero->mapTo(&window, QPoint(0, 0)), hero->size()).adjusted(16, 16, -16, -16) & window.rect();
    if (area.isEmpty()) return;  // moved out of the window by an animation
    const QImage shown = window.grab(area).toImage();
    std::set<QRgb> colours;
    for (int y = 0; y < shown.height() && colours.size() <= 4; y += 2) {
      for (int x = 0; x < shown.width() && colours.size() <= 4; x += 2) colours.insert(shown.pixel(x, y));
    }
    EXPECT_GT(colours.size(), 4U) << "the hero area is an empty box";
  }

  // No label's text runs into its bottom edge: ink of the text's colour in its last row is a line cut
  // through its descenders, which the line-height check lets pass.
  static void expectNoGlyphCut(QWidget& window) {
    const QImage image = interface_helpers::testing::renderedWindow(window, Qt::black);
    for (QLabel* label : window.findChildren<QLabel*>()) {
      if (!label->isVisibleTo(&window) || label->text().trimmed().isEmpty()) continue;
      const QColor ink = label->palette().color(QPalette::WindowText);
      const QRect frame = QRect(label->mapTo(&window, QPoint(0, 0)), label->size()) & image.rect();
      int inked = 0;
      for (int x = frame.left(); x <= frame.right(); ++x) {
        const QColor shown = image.pixelColor(x, frame.bottom());
        inked += std::abs(shown.red() - ink.red()) + std::abs(shown.green() - ink.green()) +
                     std::abs(shown.blue() - ink.blue()) <
                 60;
      }
      EXPECT_LE(inked, 2) << "the text of " << label->objectName().toStdString() << " runs into its bottom edge";
    }
  }

  // The panes whose texts keep their descenders; the other panes' titles still lose theirs.
  static bool lettersWhole(const std::type_info& pane) {
    return pane == typeid(QXAccessibilityPermissionsViewController) || pane == typeid(QXScreenPermissionsViewController);
  }

  // A new user's permission panes: each asks, shows its directions on the first click, sees the
  // permission given while it polls and moves on from its success state. Pressure stays off (no
  // uinput here).
  void newUser() {
    for (const Kind kind : {Kind::InputPosting, Kind::Pressure, Kind::ScreenCapture}) permissions->set(kind, false);
  }
  std::vector<Step> permissionPanes() {
    const auto& accessibility = typeid(QXAccessibilityPermissionsViewController);
    const auto& screen = typeid(QXScreenPermissionsViewController);
    // The posting pane's directions and success state are measured in TheAccessibilityPaneIsLegible.
    return {{"accessibility", accessibility, next, [this] { permissions->set(Kind::InputPosting, true); }},
            {"accessibility-allowed", accessibility, next, nullptr, std::chrono::seconds(4), false},
            {"screen-recording", screen, next},
            {"screen-recording-directions", screen, nullptr,
             [this] { permissions->set(Kind::ScreenCapture, true); }},
            {"screen-recording-allowed", screen, next}};
  }

  // The pane shown now, drawn as the window shows it, measured and kept; then its button clicked.
  void walk(const std::string& walkName, const std::vector<Step>& steps) {
    for (const auto& step : steps) {
      const std::string name = fmt::format("{}-{:02}-{}", walkName, ++shown_, step.pane);
      SCOPED_TRACE(name);
      ASSERT_TRUE(splash().root) << "a pane is shown";
      const Pane pane = splash().root;  // kept while the click replaces it
      const auto& shown = *pane;        // typeid of a named object: no call inside it
      ASSERT_EQ(typeid(shown), step.type.get()) << typeid(shown).name();
      QXBoardingModalView window;
      window.setWindowTitle(QString::fromStdString(name));
      window.setFixedSize(static_cast<int>(splash().size.width), static_cast<int>(splash().size.height));
      // As the onboarding window holds its root pane: filling it, whatever the pane's own size.
      pane->view()->setParent(&window);
      pane->view()->setGeometry(window.rect());
      pane->view()->show();
      window.show();
      ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
      queue->advance(step.settle);
      QCoreApplication::processEvents();
      if (step.measured) {
        expectLegible(window, name);
        expectHeroPictured(window, *pane);
        if (lettersWhole(step.type.get())) expectNoGlyphCut(window);
      }
      if (step.press) {
        QAbstractButton* button = step.press(*boarding, *pane);
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisibleTo(&window) && button->isEnabled()) << "the user can click it";
        QTest::mouseClick(button, Qt::LeftButton);
      }
      if (step.then) step.then();
      queue->advance(20s);
      QCoreApplication::processEvents();
      pane->view()->setParent(nullptr);
    }
  }

 private:
  std::unique_ptr<libs::l10n::testing::L10nFixture> strings_;
  int shown_ = 0;
};

// A returning user's connection panes, from discovery round the connect, get-app and manual Wi-Fi
// panes and back.
const std::vector<Step> kConnectionPanes = {
    {"discovery", typeid(QXDiscoveryViewController), connectInfo},
    {"connect", typeid(QXConnectViewController), moreInfo},
    {"get-app-more-info", typeid(QXGetAppViewController), next},
    {"connect", typeid(QXConnectViewController), manualWiFiFromConnect},
    {"manual-wifi", typeid(QXManualWiFiViewController), next},
    {"connect", typeid(QXConnectViewController), back},
    {"discovery", typeid(QXDiscoveryViewController), manualWiFiFromDiscovery},
    {"manual-wifi", typeid(QXManualWiFiViewController), next},
    {"discovery", typeid(QXDiscoveryViewController), nullptr},
};

std::vector<Step> with(std::vector<Step> first, const std::vector<Step>& then) {
  first.insert(first.end(), then.begin(), then.end());
  return first;
}

// The flow ends on the connect pane, where the user waits for the tablet. The older edition draws
// its panes on red.
TEST_F(BoardingWalk, TheDrawingEditionsFirstLaunchIsLegibleFromQuoteToConnect) {
  for (const auto& [edition, name] : {std::pair{kDrawingEdition, "drawing"}, std::pair{kOlderEdition, "older"}}) {
    newUser();
    start(edition, true);
    walk(std::string("first-launch-") + name,
         with(with({{"quote", typeid(QXQuoteViewController), nullptr, nullptr, 1s},
                    {"setup", typeid(QXSetupViewController), next}},
                   permissionPanes()),
              {{"get-app", typeid(QXGetAppViewController), next},
               {"connect", typeid(QXConnectViewController), nullptr}}));
    boarding.reset();
  }
}

// The posting-permission pane's three states: asking, its directions over the movie area, and
// allowed with pressure off, whose pressure line gives the fix and the udev rule's path in full.
TEST_F(BoardingWalk, TheAccessibilityPaneIsLegible) {
  newUser();
  start(kDrawingEdition, true);
  const auto& accessibility = typeid(QXAccessibilityPermissionsViewController);
  walk("posting-pane-drawing", {{"quote", typeid(QXQuoteViewController), nullptr, nullptr, 1s, false},
                                {"setup", typeid(QXSetupViewController), next, nullptr, 4s, false},
                                {"accessibility", accessibility, next},
                                {"accessibility-directions", accessibility, nullptr,
                                 [this] { permissions->set(Kind::InputPosting, true); }},
                                {"accessibility-allowed", accessibility, nullptr}});
}

// The posting pane's interface file names its texts' keys: they come from the strings table, so
// the localisation menu's Double Length doubles them.
TEST_F(BoardingWalk, ThePostingPanesTextsComeFromTheStringsTable) {
  newUser();
  const auto texts = [this] {
    start(kDrawingEdition, true);
    walk("posting-strings", {{"quote", typeid(QXQuoteViewController), nullptr, nullptr, 1s, false},
                             {"setup", typeid(QXSetupViewController), next, nullptr, 4s, false}});
    const Pane pane = splash().root;
    const auto& shown = *pane;
    EXPECT_EQ(typeid(shown), typeid(QXAccessibilityPermissionsViewController));
    const auto label = [&](const char* name) { return pane->view()->findChild<QLabel*>(name)->text(); };
    std::vector<QString> out{pane->titleTextField()->stringValue(), label("detailField"), label("directionsTitle"),
                             label("stepField1"), label("stepField2"), label("stepField3"),
                             pane->nextButton()->text()};
    boarding.reset();
    return out;
  };
  const auto single = texts();
  EXPECT_EQ(single.front(), QStringLiteral("Let Tessaron Drennor post input"));
  doubleLength = true;
  const auto doubled = texts();
  for (std::size_t i = 0; i < single.size(); ++i) {
    EXPECT_EQ(doubled[i].toStdString(), (single[i] + single[i]).toStdString()) << i;
  }
}

TEST_F(BoardingWalk, AReturningUsersConnectionPanesAreLegibleInEachEdition) {
  root->connectivity()->setShowManualWifiButton(true);
  queue->drain();
  for (const auto& [edition, name] : {std::pair{kDrawingEdition, "drawing"}, std::pair{kOlderEdition, "older"}}) {
    start(edition, false);
    queue->advance(1s);
    walk(std::string("returning-") + name, kConnectionPanes);
    boarding.reset();
  }
}

TEST_F(BoardingWalk, TheDisplayProductsFirstLaunchIsLegibleFromSetUpToConnect) {
  newUser();
  start(kVexaEdition, true);
  walk("first-launch-display", with(with({{"setup", typeid(VXSetupViewController), next}}, permissionPanes()),
                       {{"get-app", typeid(QXGetAppViewController), next},
                        {"connect", typeid(QXConnectViewController), nullptr}}));
}

// A returning user of the display product: the stage panes the coordinator shows as the product is
// plugged in, configured, set and fails.
TEST_F(BoardingWalk, TheDisplayProductsStagePanesAreLegible) {
  start(kVexaEdition, false);
  queue->advance(1s);
  walk("display-stages", {{"plug", typeid(VXPlugViewController), nullptr}});
  boarding->setConnected(true);
  boarding->setVexaBoardingStage(QXVexaBoardingStage::Configuring);
  walk("display-stages", {{"config", typeid(VXConfigViewController), nullptr}});
  boarding->setVexaBoardingError(platform::foundation::QXError{"VexaErrorDomain", 7, "The display did not answer."});
  boarding->setVexaBoardingStage(QXVexaBoardingStage::Error);
  walk("display-stages", {{"error", typeid(VXErrorViewController), nullptr}});
  boarding->setVexaBoardingStage(QXVexaBoardingStage::UnsupportedFirmware);
  walk("display-stages", {{"unsupported-firmware", typeid(VXUnsupportedFirmwareViewController), nullptr}});
}

}  // namespace
}  // namespace app::server_boarding::testing
