/*
 * Drives the shared boarding pane controller through a small form of its own and checks its
 * outlets, edition-dependent looks, button actions, logging and life cycle, then the modal view
 * that backs a pane and drags its window. A pane is built from an environment, gets its widgets on
 * the view() call, and has its queued work drained before anything is checked. Editions are put in
 * force before the pane is made, because logo, colours and hero image are compared per edition.
 * Two panes are also joined in a real flow to check navigation.
 */
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_view_controller.h"

#include <gtest/gtest.h>

#include <QtGui/QMouseEvent>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <chrono>

#include "app/libs/InterfaceHelpers/qx_appearance_mac.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_modal_view.h"
#include "app/libs/ServerBoardingUI_v2/qx_boarding_flow.h"
#include "app/libs/ServerBoardingUI_v2/tests/boarding_ui_fixture.h"
#include "sorvik_utils/log.h"
#include "ui_QXTestBoardingPane.h"

namespace app::server_boarding {
namespace {

using namespace std::chrono_literals;
using interface_helpers::QXAppearanceMac;

// The editions differ only in their flags: none set, the second set, or the third set. Cases below
// pick their expected logo, tint, hero image and title colour by these three values.
constexpr QXBoardingEdition kPlain{};
constexpr QXBoardingEdition kDrawing{false, true, false};
constexpr QXBoardingEdition kVexa{false, false, true};

// A pane of the test file; `animated` panes complete their build animations at once.
class TestPane : public QXBoardingViewController {
 public:
  TestPane(QXBoardingEnvironment environment, bool discovery = false, bool animated = false)
      : QXBoardingViewController(
            "QXTestBoardingPane",
            [](QWidget* view) {
              // The form object may go out of scope here: it only holds pointers, and the widgets
              // it creates belong to `view`.
              Ui::QXTestBoardingPane form;
              form.setupUi(view);
            },
            std::move(environment)),
        discovery_(discovery),
        animated_(animated) {}

  // Counted before the base runs, so a second set-up would show in the count whatever the base
  // then does.
  void setupUI() override {
    ++setups;
    QXBoardingViewController::setupUI();
  }
  bool isDiscoveryPane() const override { return discovery_; }
  // Without `animated` the base version runs, which logs and drops the completion. Panes that have
  // to move through a flow therefore need the flag.
  void buildInAnimation(std::function<void()> completion) override {
    if (animated_)
      completion();
    else
      QXBoardingViewController::buildInAnimation(std::move(completion));
  }
  void buildOutAnimation(std::function<void()> completion) override {
    if (animated_)
      completion();
    else
      QXBoardingViewController::buildOutAnimation(std::move(completion));
  }

  int setups = 0;

 private:
  bool discovery_;
  bool animated_;
};

// A pane whose file has none of the outlets.
class BarePane final : public QXBoardingViewController {
 public:
  explicit BarePane(QXBoardingEnvironment environment)
      : QXBoardingViewController("QXBarePane", {}, std::move(environment)) {}
};

class PaneTest : public testing::BoardingUITest {
 protected:
  // Builds a pane the way a test needs it: view() creates the widgets, and drain() runs what that
  // put on the queue, so checks see a settled pane. The extra arguments follow the environment
  // into the pane's constructor.
  template <typename Pane = TestPane, typename... Args>
  std::shared_ptr<Pane> make(Args... args) {
    auto pane = std::make_shared<Pane>(environment(), args...);
    pane->view();
    queue->drain();
    return pane;
  }
};

TEST_F(PaneTest, SetUpRunsOnceThoughBothHooksFire) {
  auto pane = make();
  EXPECT_EQ(pane->setups, 1);
  // Asking for the view again must hand back the finished one without a second set-up.
  pane->view();
  EXPECT_EQ(pane->setups, 1);
  EXPECT_EQ(pane->nibName(), "QXTestBoardingPane");
  EXPECT_EQ(pane->titleTextField()->maximumLineHeight(), 36);
  EXPECT_EQ(pane->subtitleTextField()->maximumLineHeight(), 20);
  EXPECT_TRUE(pane->heroImageView()->styleSheet().contains(QStringLiteral("border-radius: 16px")));
}

// Runs all four pairs of edition and discovery. Discovery decides only the connection button here,
// while the edition decides the expected size and the title colour.
TEST_F(PaneTest, TheProtocolDefaultsInBothEditions) {
  for (const bool vexa : {false, true}) {
    ScopedBoardingEdition edition(vexa ? kVexa : kDrawing);
    for (const bool discovery : {false, true}) {
      auto pane = make(discovery);
      EXPECT_TRUE(pane->shouldShow());
      EXPECT_FALSE(pane->shouldAutoProgress());
      EXPECT_TRUE(pane->shouldFadeTransition());
      EXPECT_FALSE(pane->blocksApplicationQuit());
      EXPECT_FALSE(pane->isShutdown());
      EXPECT_FALSE(pane->closeButtonHidden());
      EXPECT_EQ(pane->shouldShowConnectionButton(), discovery);
      EXPECT_EQ(pane->expectedSize(),
                vexa ? (framework::foundation::CGSize{500, 500}) : (framework::foundation::CGSize{920, 550}));
      QWidget* control = pane->connectionOptionsViewController()->view();
      EXPECT_EQ(control->parentWidget(), pane->view());
      // isHidden() reads the control's own flag. The pane is never shown here, so isVisible()
      // would be false in both cases and prove nothing.
      EXPECT_EQ(control->isHidden(), !discovery);
      // QRect::right() is x + width - 1, so adding 1 gives the true edge: 920 - 12 = 908. It holds
      // in the 500-wide edition too, as the form's view is placed at its own width.
      EXPECT_EQ(control->geometry().right() + 1, 920 - 12);
      EXPECT_EQ(control->y(), 12);
      EXPECT_TRUE(pane->connectionOptionsViewController()->allowUpdateQualityPeriodically());
      const QColor title = pane->titleTextField()->textColor();
      if (vexa)
        EXPECT_EQ(title.rgb(), QXAppearanceMac::vexaGrayColor().rgb());
      else
        EXPECT_NE(title.rgb(), QXAppearanceMac::vexaGrayColor().rgb());
    }
  }
}

// An edition can change the picture, the tint or both: the drawing edition keeps the plain logo
// and only recolours it. With no tint the logo keeps the black of its drawing.
TEST_F(PaneTest, TheLogoIsSwappedAndTintedByEdition) {
  const struct {
    QXBoardingEdition edition;
    std::string name;
    std::optional<QColor> tint;
  } cases[] = {
      {kPlain, "BoardingLogo-Vezudovo", std::nullopt},
      {kDrawing, "BoardingLogo-Vezudovo", QXAppearanceMac::defaultRedColor(true)},
      {kVexa, "BoardingLogo-Voridoze", QXAppearanceMac::vexaGrayColor()},
  };
  for (const auto& c : cases) {
    ScopedBoardingEdition edition(c.edition);
    auto pane = make();
    EXPECT_EQ(imageNameOf(*pane->logoImageView()), c.name);
    const QImage logo = pane->logoImageView()->pixmap().toImage();
    const QColor corner = logo.pixelColor(10, 10);  // inside the shape
    // QColor::rgb() reports full opacity whatever the alpha, so a transparent pixel could pass as
    // black below. The alpha is checked first for that reason.
    ASSERT_EQ(corner.alpha(), 255);
    if (c.tint)
      EXPECT_EQ(corner.rgb(), c.tint->rgb());
    else
      EXPECT_EQ(corner.rgb(), QColor(Qt::black).rgb());
  }
}

// With an empty form builder the outlet getters give null. Support and hero actions must then do
// nothing beyond the logged line, and no address is opened.
TEST_F(PaneTest, MissingOutletsLeaveTheirStepsUndone) {
  auto pane = make<BarePane>();
  EXPECT_EQ(pane->logoImageView(), nullptr);
  EXPECT_EQ(pane->supportButton(), nullptr);
  EXPECT_EQ(log.count("missing logo image"), 1u);
  pane->supportButtonAction();
  pane->setDefaultHeroImage();
  EXPECT_TRUE(opened->empty());
}

// The limit is shared by the panes, not kept per pane. Of three panes the first logs and two are
// dropped; 61 seconds later the fourth logs and reports those 2.
TEST_F(PaneTest, AMissingLogoIsLoggedOnceAMinuteWhateverThePanesMade) {
  for (int i = 0; i < 3; ++i) make<BarePane>();
  EXPECT_EQ(log.count("missing logo image"), 1u);
  sorvik_utils::log::advance_rate_limit_clock(std::chrono::seconds(61));
  make<BarePane>();
  EXPECT_EQ(log.count("missing logo image (2 more like this dropped)"), 1u);
}

TEST_F(PaneTest, DefaultHeroByEdition) {
  for (const auto& [edition, name] :
       {std::pair{kDrawing, "BoardingHeroImage-Maravel"}, std::pair{kPlain, "BoardingHeroImage-Ostrine"}}) {
    ScopedBoardingEdition scoped(edition);
    auto pane = make();
    pane->setDefaultHeroImage();
    EXPECT_EQ(imageNameOf(*pane->heroImageView()), name);
    EXPECT_FALSE(pane->heroImageView()->pixmap().isNull());
  }
}

// One log line per direction makes 2. Advancing the queue by 5 seconds rules out a completion that
// is merely late.
TEST_F(PaneTest, BaseAnimationsLogAndNeverComplete) {
  auto pane = make();
  bool completed = false;
  pane->buildInAnimation([&] { completed = true; });
  pane->buildOutAnimation([&] { completed = true; });
  queue->advance(5s);
  EXPECT_FALSE(completed);
  EXPECT_EQ(log.count("Subclass must implement"), 2u);
}

TEST_F(PaneTest, NextAndBackTellTheFlowThenTheirTargets) {
  auto first = make<TestPane>(false, true);
  auto second = make<TestPane>(false, true);
  auto flow = QXBoardingFlow::initWithPanes({first, second}, false, false, log.sink());
  flow->start();
  ASSERT_EQ(flow->currentPane(), first);
  // With neither target nor action set, both places in the message read (null).
  const std::string noTarget = "QXTestBoardingPane target: (null) doesnt respond to (null)";

  first->nextButton()->click();
  EXPECT_EQ(flow->currentPane(), second);
  EXPECT_EQ(log.count(noTarget), 1u) << "once, after the flow moved";

  auto receiver = std::make_shared<int>(0);
  QXBoardingViewController* sender = nullptr;
  // The handler gets the raw target and the pane that sent the action, so counting through the
  // pointer proves that the right object arrived.
  second->setBackTarget({receiver, "backAction:", [&](void* target, QXBoardingViewController& from) {
                           ++*static_cast<int*>(target);
                           sender = &from;
                         }});
  second->backButton()->click();
  EXPECT_EQ(flow->currentPane(), first);
  EXPECT_EQ(*receiver, 1);
  EXPECT_EQ(sender, second.get());

  // The pane does not keep its target alive. Once the last owner lets go, the target reads as
  // (null) while the action name is still known, and the handler is not called.
  receiver.reset();
  second->backButtonAction();
  EXPECT_EQ(log.count("QXTestBoardingPane target: (null) doesnt respond to backAction:"), 1u);
}

// The first click only reveals the address: the text is cleared at once, the button widens to 150,
// and the text appears when that is done. Only the second click opens the mail, with spaces and
// brackets in the subject percent-encoded.
TEST_F(PaneTest, SupportWidensThenWritesTheMail) {
  ScopedBoardingEdition edition(kDrawing);
  auto pane = make();
  QXBoardingLightButton* support = pane->supportButton();
  pane->view()->show();
  support->click();
  EXPECT_TRUE(support->text().isEmpty());
  EXPECT_EQ(support->fontSize(), 11);
  EXPECT_EQ(support->titleLineOffset(), 0);
  queue->drain();
  QTRY_COMPARE_WITH_TIMEOUT(support->text(), QStringLiteral("[contact/email]"), 3000);
  EXPECT_EQ(support->width(), 150);
  EXPECT_TRUE(opened->empty());

  support->click();
  ASSERT_EQ(opened->size(), 1u);
  EXPECT_EQ(opened->front(), "mailto:support@example.com?subject=Tessaron%20Drennor%20%5BMac%5D%20connect%20help");
}

TEST_F(PaneTest, TheOlderOffsetAndNoMailWithoutAnAddress) {
  ScopedBoardingEdition edition(kPlain);
  auto env = environment();
  env.supportAddress = "";
  auto pane = std::make_shared<TestPane>(env);
  pane->view();
  pane->supportButton()->click();
  EXPECT_EQ(pane->supportButton()->titleLineOffset(), -2);
  // Gives the button its widened size directly instead of waiting for the animation, so the next
  // click reaches the mail step. With an empty address that step logs and opens nothing.
  pane->supportButton()->resize(150, 38);
  pane->supportButton()->click();
  EXPECT_TRUE(opened->empty());
  EXPECT_EQ(log.count("No support address in this build: no e-mail is written"), 1u);
}

// One line comes from shutdown() and one from the release. The second needs `pane` to be the last
// owner, so that reset() destroys it.
TEST_F(PaneTest, ShutdownAndReleaseLogTheClassName) {
  auto pane = make();
  pane->shutdown();
  EXPECT_TRUE(pane->isShutdown());
  pane.reset();
  EXPECT_EQ(log.count("QXTestBoardingPane"), 2u);
}

TEST_F(PaneTest, TheIndicatorGoesToTheTopRightCornerOnce) {
  auto pane = make();
  pane->showConnectionIndicator();
  const auto indicator = pane->connectionIndicator();
  ASSERT_TRUE(indicator);
  pane->showConnectionIndicator();
  EXPECT_EQ(pane->connectionIndicator(), indicator);
  const QRect frame = indicator->view()->geometry();
  // QRect corners are inclusive, so the last column of a 920-wide view is 919.
  EXPECT_EQ(frame.topRight(), QPoint(919, 0));
}

TEST_F(PaneTest, ModalViewBackgroundsAndTheDragWithYReversed) {
  {
    ScopedBoardingEdition edition(kPlain);
    QXBoardingModalView plain;
    EXPECT_EQ(plain.palette().color(QPalette::Window), QColor(Qt::white));
    // withFrame() hands over a raw pointer without a parent, so the caller has to own it.
    std::unique_ptr<QXBoardingModalView> framed(QXBoardingModalView::withFrame(QRect(0, 0, 10, 10)));
    EXPECT_EQ(framed->palette().color(QPalette::Window), QColor::fromRgbF(1, 1, 1, 0.75f));
  }
  {
    ScopedBoardingEdition edition(kDrawing);
    QXBoardingModalView drawing;
    // Qt paints children in list order, first one lowest. This sibling is there to prove that the
    // background stays beneath other content.
    new QWidget(&drawing);
    drawing.resize(300, 200);
    drawing.show();
    ASSERT_NE(drawing.backgroundView(), nullptr);
    EXPECT_EQ(drawing.backgroundView()->geometry(), drawing.rect());
    EXPECT_EQ(drawing.children().first(), drawing.backgroundView()) << "below every other child";
  }
  ScopedBoardingEdition edition(kPlain);
  QWidget window;
  window.move(100, 100);
  window.resize(300, 200);
  auto* modal = new QXBoardingModalView(&window, log.sink());
  modal->resize(300, 200);
  // The local position stays at (10, 10) throughout, so only the global one can move the window.
  const auto send = [&](QEvent::Type type, QPointF global) {
    QMouseEvent event(type, QPointF(10, 10), global, Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(modal, &event);
  };
  send(QEvent::MouseButtonPress, {200, 200});
  send(QEvent::MouseMove, {230, 220});
  EXPECT_EQ(window.pos(), QPoint(130, 120)) << "the window follows the pointer";
  // Offsets count from the press, not from the last move: (240, 190) - (200, 200) = (40, -10),
  // which takes the window from (100, 100) to (140, 90). The log turns y round and reads {40, 10}.
  send(QEvent::MouseButtonRelease, {240, 190});
  EXPECT_EQ(window.pos(), QPoint(140, 90));
  EXPECT_EQ(log.count("diff: {30, -20}"), 1u);
  EXPECT_EQ(log.count("diff: {40, 10}"), 1u);
}

}  // namespace
}  // namespace app::server_boarding
