/*
 * Checks the display product's set-up panes without real hardware, a real restart or real waiting.
 * A fixture gives the panes an environment whose polling runs on a queue with a virtual clock, so
 * a test advances time itself and then reads what was recorded: check times, animation groups, log
 * lines and forward requests. Most behaviour is fixed when a pane loads its view, so the tests set
 * the edition, the display limit and the error flags before that point. The last test renders the
 * product's panes at their window sizes and checks that they can be read.
 */
#include <gtest/gtest.h>

#include <QtGui/QColor>
#include <QtWidgets/QAbstractButton>

#include <chrono>
#include <optional>
#include <vector>

#include "app/libs/ServerBoardingUI_v2/TessaronPanes/qx_pane_views.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/tests/panes_fixture.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_edition.h"
#include "app/libs/ServerBoardingUI_v2/VexaPanes/vx_setup_panes.h"
#include "app/libs/ServerBoardingUI_v2/tests/pane_look.h"
#include "app/libs/ServerBoardingUI_v2/qx_boarding_flow_context.h"

namespace app::server_boarding::vexa_panes {
namespace {

using namespace std::chrono_literals;
using tessaron_panes::alphaOf;

// The initialisers are positional, so changing the field order of QXBoardingEdition would change
// which edition these constants select without failing to compile.
constexpr QXBoardingEdition kDrawing{false, true, false};
constexpr QXBoardingEdition kVexa{false, false, true};

// Counts forward requests and drops the other two kinds, so a test using it can't notice a pane
// asking to go back or pushing a temporary pane.
class CountingDelegate final : public QXBoardingPaneDelegate {
 public:
  void paneShouldGoForward(QXBoardingPane*) override { ++forward; }
  void paneShouldGoBack(QXBoardingPane*) override {}
  void pushTemporaryPane(const std::shared_ptr<QXBoardingPane>&, QXBoardingPane*) override {}
  int forward = 0;
};

class VexaPanesTest : public tessaron_panes::testing::PanesTest {
 protected:
  // The callbacks capture the fixture, so a pane made with this environment must not use them
  // after the test ends. The limit is read through a callback when a pane asks for it, which lets
  // a test change `limitReached` between panes.
  VXPaneEnvironment vexaEnvironment() {
    VXPaneEnvironment out;
    out.panes = paneEnvironment();
    out.displayLimitReached = [this] { return limitReached; };
    out.sudo = std::make_shared<app::vexa::VXSudo>(app::vexa::VXSudoEnvironment{"/nonexistent-folder", log.sink()});
    // Checks run as main-queue tasks on the virtual clock, one per interval, until released.
    out.schedulePolling = [this](platform::dispatch::Duration interval, std::function<void()> check) {
      // The tick and the returned registration share this flag. The tick reads it before the
      // check, to drop a run that was already queued, and again after it, because a successful
      // check stops its own polling.
      auto cancelled = std::make_shared<std::atomic<bool>>(false);
      // The function holds only a weak pointer to itself, since a strong one would form a cycle
      // and leak.
      auto tick = std::make_shared<std::function<void()>>();
      *tick = [this, interval, check, cancelled, weakTick = std::weak_ptr<std::function<void()>>(tick)] {
        if (*cancelled) return;
        // Noted before the check runs and after the cancel test, so the list holds the start times
        // of real checks and leaves out cancelled ticks.
        checks.push_back(now());
        check();
        if (auto next = weakTick.lock(); next && !*cancelled) queue->postAfter(interval, *next);
      };
      // Keeps the function alive for the whole test. The queue receives copies of it, so without
      // this owner the weak pointer would fail to lock and polling would end after one check.
      ticks.push_back(tick);
      queue->postAfter(interval, *tick);
      return platform::dispatch::TimerRegistration(platform::dispatch::Cancellable(cancelled));
    };
    return out;
  }

  template <typename Pane>
  std::shared_ptr<Pane> make() {
    auto pane = std::make_shared<Pane>(vexaEnvironment());
    pane->view()->resize(500, 500);
    // Runs what was queued while the pane was being built, so tests start from a settled pane.
    queue->drain();
    return pane;
  }

  bool limitReached = false;
  std::vector<double> checks;
  std::vector<std::shared_ptr<std::function<void()>>> ticks;
};

// The context is changed in place, so the pane sees the plug through the object it was prepared
// with. Three reports follow the plug, and one forward request must come of them.
TEST_F(VexaPanesTest, ThePlugPaneGoesForwardOnceWhenPlugged) {
  auto pane = make<VXPlugViewController>();
  auto delegate = std::make_shared<CountingDelegate>();
  pane->setPaneDelegate(delegate);
  auto context = QXBoardingFlowContext::contextWithHasConnectedBefore(false, false);
  pane->prepareWithContext(context);
  EXPECT_TRUE(pane->shouldShow()) << "shown while unplugged";
  pane->boardingContextDidChange(context);
  EXPECT_EQ(delegate->forward, 0);
  context->isVexaPlugged = true;
  pane->boardingContextDidChange(context);
  pane->boardingContextDidChange(context);
  pane->boardingContextDidChange(context);
  EXPECT_EQ(delegate->forward, 1);
  EXPECT_TRUE(pane->movingForward());
  EXPECT_FALSE(pane->shouldShow());
}

TEST_F(VexaPanesTest, BuildAnimationsLastHalfASecondOrATenthWhenFast) {
  for (const bool fast : {false, true}) {
    setFast(fast);
    const double expected = fast ? 0.1 : 0.5;
    // The assertions that stop early leave just this lambda, so a failure in one pane doesn't keep
    // the next ones from being checked.
    const auto check = [&](const std::shared_ptr<QXBoardingViewController>& pane, QWidget* shown, const char* name) {
      groups.clear();
      pane->buildInAnimationInit();
      EXPECT_EQ(alphaOf(shown), 0) << name;
      const double begin = now();
      // Optional, so a completion that is not called differs from one called at time zero.
      std::optional<double> done;
      pane->buildInAnimation([&] { done = now() - begin; });
      // One second covers both expected lengths, 0.5 and 0.1.
      queue->advance(1s);
      ASSERT_EQ(groups.size(), 1u) << name;
      EXPECT_NEAR(groups[0].duration, expected, 1e-9) << name;
      ASSERT_TRUE(done) << name;
      EXPECT_NEAR(*done, expected, 1e-3) << name;
      EXPECT_EQ(alphaOf(shown), 1) << name;
      groups.clear();
      // An empty completion must be accepted too.
      pane->buildOutAnimation(nullptr);
      queue->advance(1s);
      ASSERT_EQ(groups.size(), 1u) << name;
      EXPECT_NEAR(groups[0].duration, expected, 1e-9) << name;
      EXPECT_EQ(alphaOf(shown), 0) << name;
    };
    auto setup = make<VXSetupViewController>();
    check(setup, setup->nextButton(), "setup");
    auto firmware = make<VXFWUpdateNeededViewController>();
    check(firmware, firmware->logoImageView(), "firmware");
    auto plug = make<VXPlugViewController>();
    check(plug, plug->deviceImageView(), "plug");
    auto error = VXErrorViewController::initWithErrorDescription("broken", vexaEnvironment());
    // Loaded by hand because this pane doesn't come from `make`; until the view is loaded the text
    // field passed below would be null.
    error->view();
    check(error, error->errorDescriptionTextField(), "error");
  }
}

// The limit is read once, while the view loads, so each case needs a pane of its own.
TEST_F(VexaPanesTest, TheConfigPaneWarnsExactlyAtTheDisplayLimit) {
  for (const bool reached : {false, true}) {
    limitReached = reached;
    auto pane = make<VXConfigViewController>();
    EXPECT_EQ(pane->displayLimitWarningLabel()->isHidden(), !reached);
    EXPECT_TRUE(spinnerIsAnimating(pane->spinnerView()));
    pane->shutdown();
    EXPECT_FALSE(spinnerIsAnimating(pane->spinnerView()));
  }
}

TEST_F(VexaPanesTest, TheErrorPaneLayouts) {
  // Set before the views load, because the white text and the 0.9 alpha checked below are chosen
  // by edition during set-up.
  const ScopedBoardingEdition drawing(kDrawing);
  auto plain = VXErrorViewController::initWithErrorDescription(std::nullopt, vexaEnvironment());
  plain->view();
  EXPECT_EQ(plain->errorDescription(), "");
  EXPECT_EQ(plain->errorDescriptionTextField()->stringValue(), "");
  EXPECT_TRUE(plain->supportEmailButton()->isHidden());
  EXPECT_TRUE(plain->tryAgainButton()->isHidden());
  EXPECT_FALSE(plain->supportButton()->isHidden());
  EXPECT_EQ(plain->errorDescriptionTextField()->textColor(), QColor(Qt::white));
  EXPECT_DOUBLE_EQ(alphaOf(plain->errorDescriptionTextField()), 0.9);
  // Changing the text after loading must reach the visible field as well as the stored value.
  plain->setErrorDescription("The display did not answer");
  EXPECT_EQ(plain->errorDescriptionTextField()->stringValue(), "The display did not answer");

  for (const bool canContinue : {false, true}) {
    auto critical = std::make_shared<VXErrorViewController>(vexaEnvironment());
    // Both flags are read while the view loads; setting them after `view()` would leave the
    // ordinary layout in place.
    critical->criticalError = true;
    critical->canContinue = canContinue;
    critical->view();
    EXPECT_EQ(critical->titleTextField()->stringValue(), "Vexa Error");
    EXPECT_EQ(critical->subtitleTextField()->stringValue(), "Please get in touch with our support team");
    EXPECT_FALSE(critical->supportEmailButton()->isHidden());
    EXPECT_EQ(critical->supportEmailButton()->text(), "support@example.com");
    EXPECT_EQ(imageNameOf(*critical->deviceImageView()), "BoardingErrorIcon");
    EXPECT_FALSE(critical->tryAgainButton()->isHidden());
    EXPECT_EQ(critical->tryAgainButton()->text(), canContinue ? "Continue" : "Try Again");
    EXPECT_EQ(critical->deviceImageVerticalConstraint()->constant(), -100);
    EXPECT_TRUE(critical->supportButton()->isHidden());

    auto delegate = std::make_shared<CountingDelegate>();
    critical->setPaneDelegate(delegate);
    // The label differs with `canContinue`, but the click asks to go forward in both cases.
    critical->clickedTryAgain();
    EXPECT_EQ(delegate->forward, 1);
  }
}

TEST_F(VexaPanesTest, DisplayErrorWithAndWithoutADescription) {
  // The empty case must show the error title alone, with the description field still hidden.
  for (const std::string description : {"", "No display could be made"}) {
    auto pane = make<VXDisableRetinaViewController>();
    EXPECT_TRUE(pane->nextButton()->isHidden());
    EXPECT_TRUE(spinnerIsAnimating(pane->progressIndicator()));
    pane->displayError({"test", 3, description});
    EXPECT_FALSE(spinnerIsAnimating(pane->progressIndicator()));
    EXPECT_FALSE(pane->backButton()->isHidden());
    EXPECT_FALSE(pane->nextButton()->isHidden());
    // The expected title is the lookup key in brackets, which pins the key the pane asks for and
    // not a translation.
    EXPECT_EQ(pane->titleTextField()->stringValue(), "[serverBoardingVexa/disableRetina/errorTitle]");
    EXPECT_TRUE(pane->subtitleTextField()->isHidden());
    EXPECT_EQ(pane->errorTextField()->isHidden(), description.empty()) << description;
    if (!description.empty()) {
      EXPECT_EQ(pane->errorTextField()->stringValue().toStdString(), description);
    }
  }
  // Both Retina panes share their error code and differ in the key, so the title is enough here.
  auto enable = make<VXEnableRetinaViewController>();
  enable->displayError({"test", 1, ""});
  EXPECT_EQ(enable->titleTextField()->stringValue(), "[serverBoardingVexa/enableRetina/errorTitle]");
}

TEST_F(VexaPanesTest, TheUnblockPaneChecksAfterASecondAndStopsOnSuccess) {
  auto pane = make<VXUnblockKextViewController>();
  auto target = std::make_shared<int>(0);
  // The target is a counter kept alive by the test, and the action runs just while its target
  // lives.
  pane->unblocked = {target, "kextUnblocked:", [](void* counter, QXBoardingViewController&) { ++*static_cast<int*>(counter); }};
  const double begin = now();
  pane->viewWillAppear();
  pane->viewWillAppear();  // a second start makes no second timer
  // Stops short of the one-second interval to show that polling doesn't check at once on
  // appearing.
  queue->advance(900ms);
  EXPECT_TRUE(checks.empty());
  // Leaves room for several more checks, so a single recorded one proves that the first success
  // ended the polling.
  queue->advance(5s);
  ASSERT_EQ(checks.size(), 1u) << "no check after the driver is allowed";
  EXPECT_NEAR(checks[0] - begin, 1.0, 1e-3);
  EXPECT_EQ(*target, 1);
  EXPECT_FALSE(pane->isPolling());

  // Polling can start again after a success; here the pane disappears before the first interval is
  // over.
  checks.clear();
  pane->viewWillAppear();
  pane->viewWillDisappear();
  queue->advance(5s);
  EXPECT_TRUE(checks.empty()) << "stopped before its first check";

  const auto openedBefore = opened->size();
  log.clear();
  auto* security = tessaron_panes::outlet<QAbstractButton>(pane->view(), "securityAndPrivacyButton");
  ASSERT_NE(security, nullptr);
  // Clicks the real button, so the connection made during set-up is covered along with the action.
  security->click();
  EXPECT_EQ(opened->size(), openedBefore) << "no settings address is opened on this system";
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].level, framework::foundation::QXLogLevel::Info);
  EXPECT_EQ(lines[0].message, "No security settings to open: the display product's driver needs no approval here");
}

TEST_F(VexaPanesTest, TheRebootPaneLogsWhetherTheRestartWentOut) {
  for (const bool sent : {true, false}) {
    log.clear();
    auto pane = std::make_shared<VXKextRebootViewController>(vexaEnvironment(), [sent] { return sent; });
    pane->view();
    pane->restartAction();
    EXPECT_EQ(log.count(sent ? "Computer is going to restart!" : "Computer wouldn't restart\n"), 1u);
  }
}

TEST_F(VexaPanesTest, SupportButtonStyleByEdition) {
  const struct {
    QXBoardingEdition edition;
    // The default edition shifts the title line by 1 and the other two by 0, while the font size
    // stays 14 in all three cases.
    double offset;
  } cases[] = {{{}, 1}, {kDrawing, 0}, {kVexa, 0}};
  for (const auto& c : cases) {
    const ScopedBoardingEdition scoped(c.edition);
    auto pane = make<VXUnsupportedFirmwareViewController>();
    EXPECT_EQ(pane->supportButton()->lightCell().titleLineOffset, c.offset);
    EXPECT_EQ(pane->supportButton()->lightCell().fontSize, 14);
  }
}

// The display product's flow as drawn on its white modal background, every pane once built in, at
// the size of its window: the stage panes in the 650 × 400 connection window, the others 500 × 500.
TEST_F(VexaPanesTest, EveryPaneOfTheDisplayProductCanBeRead) {
  ScopedBoardingEdition edition(kVexa);
  // The dereferenced temporaries below live until the end of their full statement, so each pane
  // outlasts its own check.
  const auto look = [this](QXBoardingViewController& pane, const std::string& name, QSize size = {500, 500}) {
    server_boarding::testing::expectPaneReadable(pane, *queue, "display-" + name, SCREENSHOT_DIR, size, Qt::white);
  };
  const QSize stage{650, 400};
  look(*make<VXSetupViewController>(), "setup");
  look(*make<VXFWUpdateNeededViewController>(), "firmware-update");
  look(*make<VXPlugViewController>(), "plug", stage);
  look(*make<VXConfigViewController>(), "config", stage);
  look(*std::make_shared<VXErrorViewController>(vexaEnvironment()), "error", stage);
  look(*make<VXUnsupportedFirmwareViewController>(), "unsupported-firmware", stage);
  look(*make<VXDisableRetinaViewController>(), "disable-retina");
  look(*make<VXEnableRetinaViewController>(), "enable-retina");
  look(*make<VXInstallKextViewController>(), "install-driver");
  look(*make<VXUnblockKextViewController>(), "unblock-driver");
  look(*make<VXKextRebootViewController>(), "driver-reboot");
}

}  // namespace
}  // namespace app::server_boarding::vexa_panes
