/*
 * Exercises the two welcome panes: one lists drawing applications and launches them, the other
 * asks for an e-mail address and how the user heard of the product. Application lookup, launching,
 * error text and event tracking are replaced by lambdas that record or echo their input, so
 * nothing is really started or sent. Closing is observed as clicks on a real push button given to
 * the pane. Delays and animations run on the fixture's queue, which the tests advance by hand.
 */
#include <gtest/gtest.h>

#include <QtWidgets/QPushButton>

#include <chrono>
#include <set>

#include "app/libs/ServerBoardingUI_v2/TessaronPanes/DrennorWelcome/tr_welcome_view_controller.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/Welcome/qx_welcome_view_controller.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/tests/panes_fixture.h"

namespace app::server_boarding::tessaron_panes {
namespace {

using namespace std::chrono_literals;
namespace json = sorvik_utils::json;

constexpr QXBoardingEdition kDrawing{false, true, false};

class WelcomeTest : public testing::PanesTest {
 protected:
  // The lambdas copy installed and launches, because the pane calls them after this function has
  // returned. They reach launched through the fixture. Each call replaces closeButton, so a pane
  // from an earlier call must be gone by then; in the loop below it dies at the end of each pass.
  std::shared_ptr<TRWelcomeViewController> makeWelcome(std::set<std::string> installed, bool launches = true) {
    QXWelcomeEnvironment env;
    env.panes = paneEnvironment();
    env.workspace.applicationPath = [installed](const std::string& id) -> std::optional<std::string> {
      if (!installed.contains(id)) return std::nullopt;
      // The path contains the id, so the launched list shows which of a row's ids was found.
      return "/usr/share/applications/" + id;
    };
    env.workspace.launch = [this, launches](const std::string& path) {
      // Recorded before the result is returned, so a launch that fails still appears in the list.
      launched.push_back(path);
      return launches;
    };
    env.errorText = [](const std::string& name) { return "[serverBoardingWelcome/errorFormat:" + name + "]"; };
    auto pane = std::make_shared<TRWelcomeViewController>(env);
    pane->view();
    closeButton = std::make_unique<QPushButton>();
    QObject::connect(closeButton.get(), &QPushButton::clicked, [this] { ++closes; });
    pane->setCloseButton(closeButton.get());
    queue->drain();
    return pane;
  }

  std::vector<std::string> launched;
  std::unique_ptr<QPushButton> closeButton;
  int closes = 0;
};

// A row may name several desktop ids. With both Krita ids installed, krita.desktop wins; with only
// the second, that one is launched. An application that is not found launches nothing and shows
// the error, while a failed launch shows the error after the attempt was recorded.
TEST_F(WelcomeTest, RowsAreTriedInOrderAndTheFirstFoundIsLaunched) {
  const struct {
    std::set<std::string> installed;
    int button;
    bool launches;
    std::vector<std::string> launched;
    std::string error;  // empty: the window closes
  } cases[] = {
      {{"org.kde.krita.desktop"}, 0, true, {"/usr/share/applications/org.kde.krita.desktop"}, ""},
      {{"krita.desktop", "org.kde.krita.desktop"}, 0, true, {"/usr/share/applications/krita.desktop"}, ""},
      {{"krita.desktop"}, 1, true, {}, "[serverBoardingWelcome/errorFormat:GIMP]"},
      {{"org.mypaint.MyPaint.desktop"}, 3, false, {"/usr/share/applications/org.mypaint.MyPaint.desktop"},
       "[serverBoardingWelcome/errorFormat:MyPaint]"},
  };
  for (const auto& c : cases) {
    launched.clear();
    // The counter belongs to the fixture and would otherwise carry over from the case before.
    closes = 0;
    auto pane = makeWelcome(c.installed, c.launches);
    EXPECT_TRUE(pane->errorLabel()->isHidden());
    pane->appButton(c.button)->click();
    EXPECT_EQ(launched, c.launched);
    // A successful launch closes the window at exactly 500 ms, so 499 ms must still show no click.
    // After an error the count stays 0.
    queue->advance(499ms);
    EXPECT_EQ(closes, 0);
    queue->advance(1ms);
    EXPECT_EQ(closes, c.error.empty() ? 1 : 0) << "through the close button, 0.5 s later";
    EXPECT_EQ(pane->errorLabel()->isHidden(), c.error.empty());
    if (!c.error.empty()) {
      EXPECT_EQ(pane->errorLabel()->text().toStdString(), c.error);
    }
  }
}

TEST_F(WelcomeTest, OkClosesAndTheDogFadesInAfterItsDelay) {
  auto pane = makeWelcome({});
  EXPECT_EQ(testing::alphaOfView(pane->dogheadView()), 1);
  queue->advance(750ms);
  EXPECT_NEAR(testing::alphaOfView(pane->dogheadView()), 0.97, 1e-6);
  pane->nextButton()->click();
  // No time is advanced between click and check: OK closes at once, unlike an application button
  // with its 0.5 s wait.
  EXPECT_EQ(closes, 1);
  // The order within the Krita row is what the case with both ids installed depends on.
  EXPECT_EQ(TRWelcomeApplications()[0].desktopIds.front(), "krita.desktop");
}

TEST_F(WelcomeTest, TheCheckboxReportsYesExactlyWhenOn) {
  auto pane = makeWelcome({});
  std::vector<bool> reported;
  pane->setDontShowWelcomeAgainBlock([&](bool dontShow) { reported.push_back(dontShow); });
  QCheckBox* box = pane->dontShowThisAgainButton();
  box->click();
  box->click();
  // The partial state is set in code, which emits no clicked signal in Qt, so the handler is
  // called by hand. It must report false: only a full check counts as on. Three reports in all
  // also show that setting the state reported nothing by itself.
  box->setTristate(true);
  box->setCheckState(Qt::PartiallyChecked);
  pane->dontShowThisAgainButtonPressed();
  EXPECT_EQ(reported, (std::vector<bool>{true, false, false}));
}

TEST_F(WelcomeTest, TheMailingListEvents) {
  ScopedBoardingEdition edition(kDrawing);
  // Declared before the pane, so the tracking lambda's reference stays valid for as long as the
  // pane lives.
  std::vector<std::pair<std::string, json::Object>> events;
  QXMailingListEnvironment env;
  env.panes = paneEnvironment();
  env.track = [&](const std::string& event, const json::Object& attributes) { events.emplace_back(event, attributes); };
  // Sent as the whole content of the Shown event, and again as part of the DontShow event.
  env.connectedDeviceInfo = {{"device", json::Value("iPad8,1")}};
  env.user = root->user();
  auto pane = std::make_shared<QXWelcomeViewController>(env);
  pane->view();
  queue->drain();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "MailingList.Shown");
  EXPECT_EQ(events[0].second, env.connectedDeviceInfo);
  EXPECT_TRUE(pane->otherTextField()->isHidden());

  // The free text counts only with tag 100, and a single letter is too short: "A podcast" is sent
  // as other, while "x" leaves just the type.
  const struct {
    int tag;
    std::string other;
    json::Object attributes;
    bool otherShown;
  } answers[] = {
      {1, "", {{"type", json::Value("Friend")}}, false},
      {100, "A podcast", {{"type", json::Value("Other")}, {"other", json::Value("A podcast")}}, true},
      {100, "x", {{"type", json::Value("Other")}}, true},
  };
  for (const auto& answer : answers) {
    events.clear();
    QComboBox* question = pane->questionPopUpButton();
    // Finds the entry by its tag, so the test does not depend on the order of the menu.
    question->setCurrentIndex(question->findData(answer.tag));
    // Qt emits activated only for a choice made by the user, so the handler is called directly.
    pane->howDidYouHearAction();
    EXPECT_EQ(pane->otherTextField()->isHidden(), !answer.otherShown);
    if (answer.otherShown) {
      EXPECT_EQ(question->width(), 100);
    }
    pane->otherTextField()->setText(QString::fromStdString(answer.other));
    pane->nextButton()->click();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].first, "HowDidYouHear");
    EXPECT_EQ(events[0].second, answer.attributes) << answer.tag;
    EXPECT_FALSE(pane->footnoteTextField()->isHidden());
  }

  events.clear();
  std::vector<bool> reported;
  pane->setDontShowWelcomeAgainBlock([&](bool dontShow) { reported.push_back(dontShow); });
  // Checked before the click, because the event carries the state of the beta box at that moment.
  pane->betaButton()->setChecked(true);
  pane->dontShowThisAgainButton()->click();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].first, "MailingList.DontShow");
  // The device info merged with the two answers; state is the integer 1, whereas beta is a
  // boolean.
  const json::Object expected{{"device", json::Value("iPad8,1")},
                              {"state", json::Value(std::int64_t{1})},
                              {"beta", json::Value(true)}};
  EXPECT_EQ(events[0].second, expected);
  EXPECT_EQ(reported, std::vector<bool>{true});

  root->user()->setEmail("ada@example.com");
  // The new address may reach the field only after queued work has run, so the test waits for it.
  EXPECT_TRUE(drainUntil([&] { return pane->emailTextField()->text() == QStringLiteral("ada@example.com"); }));
  // The address has 15 characters, so the cursor stands at its end.
  EXPECT_EQ(pane->emailTextField()->cursorPosition(), 15);
}

TEST_F(WelcomeTest, TheFormShakesAndComesBack) {
  QXMailingListEnvironment env;
  env.panes = paneEnvironment();
  // Loading the pane tracks an event, so the hook is filled even though this test ignores what it
  // receives.
  env.track = [](const std::string&, const json::Object&) {};
  auto pane = std::make_shared<QXWelcomeViewController>(env);
  pane->view();
  queue->drain();
  const QPoint origin = pane->formContainerView()->pos();
  bool done = false;
  pane->shakeFormWithCompletion([&] { done = true; });
  queue->advance(100ms);
  // At 100 ms the form is 50 to the right; after all six groups it must be back exactly where it
  // was.
  EXPECT_EQ(pane->formContainerView()->x(), origin.x() + 50);
  queue->advance(1s);
  EXPECT_TRUE(done);
  EXPECT_EQ(groups.size(), 6u);
  EXPECT_EQ(pane->formContainerView()->pos(), origin);
  pane->setUIEnabled(false);
  EXPECT_FALSE(pane->betaButton()->isEnabled());
  // The address field becomes read-only, while the beta button is disabled.
  EXPECT_TRUE(pane->emailTextField()->isReadOnly());
  pane->setUIEnabled(true);
  EXPECT_TRUE(pane->laterButton()->isEnabled());
}

}  // namespace
}  // namespace app::server_boarding::tessaron_panes
