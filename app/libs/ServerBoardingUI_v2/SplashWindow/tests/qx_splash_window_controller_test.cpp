/*
 * Drives the splash window controller with time taken out: the fixture's animation hooks append
 * requests to a shared list instead of playing them, so a test can look at views and panes before
 * a fade or slide, after its end values are applied, and after its completion. Sticky window
 * requests go to a recorder, and fade completions wait on a queue that the tests drain by hand.
 * Panes that count their own shutdowns show when the controller gives one up, which happens at the
 * start of a transition while the view leaves at its end. The layer and content views are also
 * painted on their own and compared by pixel.
 */
#include "app/libs/ServerBoardingUI_v2/SplashWindow/qx_splash_window_controller.h"

#include <gtest/gtest.h>

#include <QtCore/QVariantAnimation>
#include <QtGui/QGuiApplication>
#include <QtGui/QMouseEvent>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QScreen>
#include <QtTest/QTest>
#include <QtWidgets/QApplication>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "app/libs/InterfaceHelpers/qx_appearance_mac.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_window_level.h"
#include "app/libs/ServerBoardingUI_v2/SplashWindow/qx_splash_close_button.h"
#include "app/libs/ServerBoardingUI_v2/SplashWindow/qx_splash_content_view.h"
#include "app/libs/ServerBoardingUI_v2/SplashWindow/qx_splash_layer_view.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/qx_pane_views.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_edition.h"
#include "app/libs/ServerBoardingUI_v2/tests/boarding_ui_fixture.h"
#include "platform/foundation/user_defaults.h"
#include "platform/windowing/recording_window_state.h"

namespace app::server_boarding {
namespace {

using framework::foundation::CGSize;
using framework::foundation::QXLogLevel;
using tessaron_panes::alphaOf;

// The flags are positional and each named look sets at most one of them, so a case never mixes two
// editions.
constexpr QXBoardingEdition kPlainSplash{};
constexpr QXBoardingEdition kDrawingSplash{false, true, false};
constexpr QXBoardingEdition kVexaSplash{false, false, true};

// A pane with an empty view that counts what the splash window asks of it.
class CountingPane final : public QXBoardingViewController {
 public:
  // The view builder does nothing, so the pane has a view without children and the stacking checks
  // see one widget per pane.
  explicit CountingPane(QXBoardingEnvironment environment)
      : QXBoardingViewController("QXCountingPane", [](QWidget*) {}, std::move(environment)) {}
  // Counts first and then forwards, so the base still does its own shutdown. A second call would
  // count as 2, which is how the tests catch a pane shut down twice.
  void shutdown() override {
    ++shutdowns;
    QXBoardingViewController::shutdown();
  }
  void boardingViewDidSetup() override { ++didSetups; }
  int shutdowns = 0;
  int didSetups = 0;
};

// An animation group held until the test runs its animations and then ends it.
struct HeldGroup {
  // In seconds, as handed to the hook; 0.25 is a quarter of a second.
  double duration = 0;
  double delay = -1;  // -1: a synchronous group (fades, resizing)
  // Either function may be empty, because callers may pass nullptr for a block they don't need.
  std::function<void()> animations;
  std::function<void()> completion;

  // The test for an empty function matters: calling an empty std::function throws
  // std::bad_function_call.
  void run() {
    if (animations) animations();
  }
  void end() {
    if (completion) completion();
  }
  // Applies the end values and then completes, the order a finished animation would have. Neither
  // function may start another group while it runs from the list, because push_back can move the
  // very HeldGroup being run.
  void runAndEnd() {
    run();
    end();
  }
};

class SplashWindowTest : public testing::BoardingUITest {
 protected:
  // The base fixture is set up first and the recorder installed after it; TearDown goes the other
  // way round.
  void SetUp() override {
    BoardingUITest::SetUp();
    screen_manager_ui::QXInstallRegionWindowState(windowState);
  }
  // Takes the recorder out before the base fixture goes down, so it isn't left installed after the
  // test that owns it.
  void TearDown() override {
    screen_manager_ui::QXInstallRegionWindowState(nullptr);
    BoardingUITest::TearDown();
  }

  // Passing nullptr for fast leaves that hook empty, which the test of the stored defaults uses;
  // the default answers no, so fades have their normal length.
  QXSplashWindowEnvironment splashEnvironment(std::function<bool()> fast = [] { return false; }) {
    QXSplashWindowEnvironment out;
    out.pane.boarding = environment();
    out.pane.fastAnimations = std::move(fast);
    // The hook captures its own shared pointer to the list, not the fixture, so it stays valid for
    // as long as a controller holds it.
    out.pane.animateViews = [groups = groups](double duration, double delay, std::function<void()> animations,
                                              std::function<void()> completion) {
      groups->push_back({duration, delay, std::move(animations), std::move(completion)});
    };
    // Resizes and fades come through here and carry no delay; the -1 lets a test tell them from a
    // pane slide, which records its real delay.
    out.runAnimationGroup = [groups = groups](double duration, std::function<void()> animations,
                                              std::function<void()> completion) {
      groups->push_back({duration, -1, std::move(animations), std::move(completion)});
    };
    return out;
  }

  std::shared_ptr<CountingPane> pane() { return std::make_shared<CountingPane>(environment()); }

  // Asking for the window is what loads it, so the controller comes back with its layer, close
  // button and background already in place.
  std::unique_ptr<QXSplashWindowController> splash(CGSize size = QXSplashWindowController::kDefaultWindowSize) {
    auto out = std::make_unique<QXSplashWindowController>(size, splashEnvironment());
    out->window();
    return out;
  }

  // The layer's children bottom first.
  static std::vector<QWidget*> stacking(QXSplashWindowController& controller) {
    // Qt keeps a widget's children in stacking order and moves a raised one to the end of the
    // list, so a later index means nearer the viewer.
    const auto children = controller.layerbackedView()->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    return {children.begin(), children.end()};
  }
  // Gives -1 for a view that isn't a child of the layer, which compares below every real position.
  static long indexIn(const std::vector<QWidget*>& order, const QWidget* view) {
    const auto found = std::find(order.begin(), order.end(), view);
    return found == order.end() ? -1 : static_cast<long>(found - order.begin());
  }

  // Shared, because the hooks inside each environment hold the same list. It grows over a whole
  // test, so back() is the latest group and size() counts all groups so far.
  std::shared_ptr<std::vector<HeldGroup>> groups = std::make_shared<std::vector<HeldGroup>>();
  std::shared_ptr<platform::windowing::RecordingWindowState> windowState =
      std::make_shared<platform::windowing::RecordingWindowState>();
  // Puts the tests in the plain edition by default; a test of another edition declares a second
  // scoped value of its own.
  ScopedBoardingEdition edition{kPlainSplash};
};

TEST_F(SplashWindowTest, LoadingGivesEachEditionItsLookCentredShownAndSticky) {
  struct Case {
    const char* name;
    QXBoardingEdition edition;
    QColor background;
    bool picture;
  };
  // The plain look is the default red at four fifths opacity, so the desktop shows through a
  // little.
  QColor red = interface_helpers::QXAppearanceMac::defaultRedColor(false);
  red.setAlphaF(0.8f);
  const Case cases[] = {
      {"plain", kPlainSplash, red, false},
      {"vexa", kVexaSplash, QColor::fromRgbF(1, 1, 1, 0.75f), false},
      {"drawing", kDrawingSplash, QColor::fromRgbF(0, 0, 0, 0), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Must come before the controller, since loading picks the background by the edition in force,
    // and it ends with the loop's body so the next case starts afresh.
    ScopedBoardingEdition scoped(c.edition);
    // The recorder is shared by the three cases; without clearing, the second would find two calls
    // instead of one.
    windowState->stickyAboveCalls.clear();
    QXSplashWindowController controller({650, 400}, splashEnvironment());
    // Set before anything is loaded: the controller has to remember the wish and apply it to the
    // button it creates later, as checked further down.
    controller.setCloseButtonHidden(true);
    EXPECT_FALSE(controller.isWindowLoaded());
    // Magenta is the value before loading; the edition's own colour replaces it once the window is
    // asked for.
    EXPECT_EQ(controller.backgroundColor(), QColor(Qt::magenta));

    QXSplashWindow* window = controller.window();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(window->windowFlags().testFlag(Qt::FramelessWindowHint));
    EXPECT_TRUE(window->testAttribute(Qt::WA_TranslucentBackground));
    EXPECT_EQ(windowState->stickyAboveCalls.size(), 1u);
    EXPECT_EQ(controller.windowSize(), (CGSize{650, 400}));
    // Centred in the available area, which leaves out panels and docks, not in the whole screen.
    EXPECT_EQ(window->geometry().center(), QGuiApplication::primaryScreen()->availableGeometry().center());

    EXPECT_EQ(controller.backgroundColor(), c.background);
    EXPECT_EQ(window->contentView()->backgroundColor(), c.background);
    // The cast is unchecked and relies on the layer-backed view being a QXSplashLayerView, which
    // the accessor's type doesn't say.
    auto* layer = static_cast<QXSplashLayerView*>(controller.layerbackedView());
    EXPECT_EQ(layer->layerBackgroundColor(), c.background);
    EXPECT_EQ(controller.windowCornerRadius(), 16);
    EXPECT_EQ(window->contentView()->cornerRadius(), 16);
    EXPECT_EQ(layer->cornerRadius(), 16);
    // A picture is set for the drawing edition alone; its background is fully transparent, so the
    // picture is all that shows.
    EXPECT_EQ(layer->contents().has_value(), c.picture);
    EXPECT_EQ(layer->geometry(), window->contentView()->rect());

    EXPECT_EQ(controller.closeButton()->parentWidget(), layer);
    EXPECT_TRUE(controller.closeButton()->isHidden());
    controller.setCloseButtonHidden(false);
    EXPECT_FALSE(controller.closeButton()->isHidden());
  }
  EXPECT_EQ(log.count("_backgroundColor is nil"), 0u);
}

TEST_F(SplashWindowTest, TheDrawingEditionPaintsItsPictureInsideRoundedCorners) {
  ScopedBoardingEdition drawing(kDrawingSplash);
  auto controller = splash({650, 400});
  const QImage shot = controller->window()->grab().toImage();
  // A grab is measured in device pixels, so the logical size is multiplied by the screen's ratio
  // before comparing.
  ASSERT_EQ(shot.size(), QSize(650, 400) * controller->window()->devicePixelRatio());
  // At a ratio of 1 the corner's arc is centred on (16, 16). The middle of this pixel, (1.5, 1.5),
  // is about 20.5 away, beyond the radius of 16, so not even antialiasing touches it.
  EXPECT_EQ(shot.pixelColor(1, 1).alpha(), 0);  // outside the radius
  EXPECT_EQ(shot.pixelColor(shot.width() - 2, shot.height() - 2).alpha(), 0);
  EXPECT_EQ(shot.pixelColor(shot.width() / 2, shot.height() / 2).alpha(), 255);
  EXPECT_EQ(shot.pixelColor(16, 1).alpha(), 255);  // the straight edge past the corner
}

TEST_F(SplashWindowTest, RepaintsOfAPartReuseTheComposedLayerAndAChangeShows) {
  QXSplashLayerView layer;
  layer.resize(200, 120);
  layer.setCornerRadius(16);
  layer.setLayerBackgroundColor(Qt::blue);
  // A fifth of the view in both directions, 40 to 200 and 24 to 120, so red at the view's centre
  // shows that the picture is stretched and not just placed in a corner.
  QImage picture(40, 24, QImage::Format_ARGB32);
  picture.fill(Qt::red);
  layer.setContents(picture);
  const QImage first = layer.grab().toImage();
  EXPECT_EQ(first.pixelColor(100, 60), QColor(Qt::red));  // stretched over the whole view
  EXPECT_EQ(first.pixelColor(1, 1).alpha(), 0);            // outside the radius
  // Read after the first grab, which has already composed the layer, so the ten partial grabs must
  // leave it unchanged.
  const int composed = layer.compositions();
  // Pixel (10, 10) of the part is (90, 50) of the view, well inside the picture.
  for (int i = 0; i < 10; ++i) EXPECT_EQ(layer.grab(QRect(80, 40, 30, 30)).toImage().pixelColor(10, 10), QColor(Qt::red));
  EXPECT_EQ(layer.compositions(), composed) << "a repaint copies the composed layer";

  picture.fill(Qt::green);
  layer.setContents(picture);
  EXPECT_EQ(layer.grab().toImage().pixelColor(100, 60), QColor(Qt::green));
  // With the picture removed the background colour must show again, so the layer has to be
  // composed anew.
  layer.setContents(std::nullopt);
  EXPECT_EQ(layer.grab().toImage().pixelColor(100, 60), QColor(Qt::blue));
  // The view grows from 200 to 300 wide, so x = 250 lies where the old composition had nothing,
  // and (298, 1) checks that the rounding moved along with the right edge.
  layer.resize(300, 120);
  const QImage wider = layer.grab().toImage();
  EXPECT_EQ(wider.pixelColor(250, 60), QColor(Qt::blue));
  EXPECT_EQ(wider.pixelColor(298, 1).alpha(), 0);
}

// The background is composed once and copied: every grab, whole or of a part, matches pixel for
// pixel the rounded fill drawn straight onto a transparent picture, and only a change recomposes.
TEST_F(SplashWindowTest, TheContentViewsBackgroundIsCopiedExactlyAsFilled) {
  // The reference picture: the same antialiased rounded fill in the same pixel format. The
  // comparison is exact, so the half-covered pixels along the arcs have to match as well.
  const auto filled = [](QSize size, double radius, const QColor& color) {
    QImage expected(size, QImage::Format_ARGB32_Premultiplied);
    expected.fill(Qt::transparent);
    QPainter painter(&expected);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(QPoint(), size), radius, radius);
    painter.fillPath(shape, color);
    return expected;
  };
  // A grab may come back in another format; converting it to the reference's premultiplied one
  // keeps a mere difference of format from failing the comparison.
  const auto shot = [](QWidget& view, QRect part) {
    return view.grab(part).toImage().convertToFormat(QImage::Format_ARGB32_Premultiplied);
  };
  QXSplashContentView view;
  // The cases vary what could upset a copy: an opaque colour with a small radius, odd sizes with a
  // translucent colour, and a radius of 19.5 on a 40 pixel square, which is almost a circle.
  const struct {
    QSize size;
    double radius;
    QColor color;
  } cases[] = {{{650, 400}, 6, QColor(236, 236, 236)}, {{301, 177}, 16, QColor(30, 40, 200, 230)}, {{40, 40}, 19.5, Qt::red}};
  for (const auto& c : cases) {
    view.resize(c.size);
    view.setCornerRadius(c.radius);
    view.setBackgroundColor(c.color);
    const QImage expected = filled(c.size, c.radius, c.color);
    EXPECT_EQ(shot(view, view.rect()), expected) << c.size.width();
    const int composed = view.compositions();
    // A piece at the top left corner, one at the bottom right corner and one from the inside. For
    // 301 by 177 the last two start at (276, 168) and (100, 44).
    for (const QRect part : {QRect(0, 0, 30, 30), QRect(c.size.width() - 25, c.size.height() - 9, 25, 9),
                             QRect(c.size.width() / 3, c.size.height() / 4, 13, 17)})
      EXPECT_EQ(shot(view, part), expected.copy(part)) << c.size.width() << " part " << part.x() << "," << part.y();
    EXPECT_EQ(view.compositions(), composed) << "a repaint copies the composed background";
  }
  // The view still has the last case's size and radius, so only the colour differs and the copy
  // must not be the old red one.
  view.setBackgroundColor(Qt::green);
  EXPECT_EQ(shot(view, view.rect()), filled({40, 40}, 19.5, Qt::green));
}

TEST_F(SplashWindowTest, ResizingKeepsTheCentreRoundedUpAndTheSameSizeChangesNothing) {
  struct Case {
    CGSize size;
    QRect expected;
  };
  // From (100, 100, 920, 550), centre (560, 375).
  const Case cases[] = {
      {{920, 550}, {100, 100, 920, 550}},
      {{650, 400}, {235, 175, 650, 400}},
      {{651, 401}, {235, 175, 651, 401}},   // 234.5 and 174.5 round up
      {{500, 500}, {310, 125, 500, 500}},
      {{1001, 553}, {60, 99, 1001, 553}},  // 59.5 and 98.5 round up
  };
  // The new origin is the old centre less half the new size, with halves rounded up. For 651 by
  // 401 that is 560 - 325.5 = 234.5, giving 235, and 375 - 200.5 = 174.5, giving 175.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expected.width());
    // A fresh window for each case, so one case's rounding can't shift the centre that the next
    // one starts from.
    auto controller = splash();
    controller->window()->setGeometry(100, 100, 920, 550);
    controller->setWindowSize(c.size, false);
    EXPECT_EQ(controller->window()->geometry(), c.expected);
  }

  auto controller = splash();
  controller->window()->setGeometry(100, 100, 920, 550);
  // Asking for the present size starts no group even when animated.
  controller->setWindowSize({920, 550}, true);
  EXPECT_TRUE(groups->empty());
  controller->setWindowSize({650, 400}, true);
  ASSERT_EQ(groups->size(), 1u);
  EXPECT_EQ(controller->windowSize(), (CGSize{650, 400}));  // while it runs, as the owner asked
  // The window itself is still 920 by 550 here, as the group is held. The request is compared with
  // the size asked for last, so no second group starts.
  controller->setWindowSize({650, 400}, true);
  EXPECT_EQ(groups->size(), 1u);
  groups->back().runAndEnd();
  EXPECT_EQ(controller->window()->geometry(), QRect(235, 175, 650, 400));
  EXPECT_EQ(controller->layerbackedView()->size(), QSize(650, 400));

  // Through the interface helpers' transaction: a second resize starts from where the first ends.
  QXSplashWindowEnvironment real = splashEnvironment();
  // An empty hook makes the controller use its real animation, so this resize truly runs.
  real.runAnimationGroup = nullptr;
  QXSplashWindowController live(QXSplashWindowController::kDefaultWindowSize, real);
  live.window()->setGeometry(100, 100, 920, 550);
  live.setWindowSize({650, 400}, true);
  EXPECT_EQ(live.windowSize(), (CGSize{650, 400}));
  // Interrupts the running resize. Its target (235, 175, 650, 400) has the centre (560, 375), so
  // the new origin is 560 - 250 = 310 and 375 - 250 = 125, wherever the window had got to.
  live.setWindowSize({500, 500}, false);
  EXPECT_EQ(live.window()->geometry(), QRect(310, 125, 500, 500));
  // Nothing left running that could move the window afterwards.
  const auto animations = live.window()->findChildren<QVariantAnimation*>(Qt::FindDirectChildrenOnly);
  ASSERT_EQ(animations.size(), 1);  // the first resize's, stopped and awaiting deletion
  for (const auto* animation : animations) {
    EXPECT_EQ(animation->state(), QAbstractAnimation::Stopped);
  }
}

TEST_F(SplashWindowTest, AReplacedRootIsShutDownOnceAndLeavesTheWindow) {
  auto controller = splash();
  auto first = pane();
  auto second = pane();
  // Installing a root hands it the window's close button, tells it once that its view is set up
  // and fits that view to the content.
  controller->setRootViewController(first);
  EXPECT_EQ(first->closeButton(), controller->closeButton());
  EXPECT_EQ(first->didSetups, 1);
  EXPECT_EQ(first->view()->parentWidget(), controller->layerbackedView());
  EXPECT_EQ(first->view()->geometry(), controller->window()->contentView()->rect());

  controller->setRootViewController(second);
  EXPECT_EQ(first->shutdowns, 1);
  EXPECT_EQ(second->shutdowns, 0);
  EXPECT_EQ(first->view()->parentWidget(), nullptr);
  EXPECT_EQ(controller->rootViewController(), second);

  // Shutting the controller down reaches only the current root; the replaced one had its shutdown
  // already and stays at 1.
  controller->shutdown();
  EXPECT_EQ(first->shutdowns, 1);
  EXPECT_EQ(second->shutdowns, 1);

  // Panes keep filling the window as it resizes.
  controller->setWindowSize({500, 500});
  EXPECT_EQ(second->view()->size(), QSize(500, 500));
}

TEST_F(SplashWindowTest, TheCloseButtonStaysAboveEveryRootAndBelowEveryModal) {
  auto controller = splash();
  auto root = pane();
  auto modal = pane();
  auto secondModal = pane();
  auto laterRoot = pane();
  controller->setRootViewController(root);
  controller->setModalViewController(modal);
  controller->setModalViewController(secondModal, true);  // the first stays until the slide ends
  // A newly added child lands on top of its siblings, so the controller has to put this late root
  // back beneath the button and both modals.
  controller->setRootViewController(laterRoot);
  const auto order = stacking(*controller);
  const long button = indexIn(order, controller->closeButton());
  EXPECT_LT(indexIn(order, laterRoot->view()), button);
  EXPECT_GT(indexIn(order, modal->view()), button);
  EXPECT_GT(indexIn(order, secondModal->view()), indexIn(order, modal->view()));
  EXPECT_EQ(indexIn(order, root->view()), -1);
}

TEST_F(SplashWindowTest, FadesCrossOverAndAFadeToNoPaneLeavesNoRoot) {
  auto controller = splash();
  auto first = pane();
  auto second = pane();
  controller->setRootViewController(first);

  int completions = 0;
  // The old root is shut down and the new one added, fully transparent, as soon as the call is
  // made; only the alpha change waits for the group.
  controller->fadeToRootViewController(second, [&] { ++completions; });
  ASSERT_EQ(groups->size(), 1u);
  EXPECT_EQ(groups->back().duration, 0.25);
  EXPECT_EQ(alphaOf(second->view()), 0);
  EXPECT_EQ(first->shutdowns, 1);
  EXPECT_EQ(first->view()->parentWidget(), controller->layerbackedView());  // on screen for the fade
  groups->back().run();
  EXPECT_EQ(alphaOf(second->view()), 1);
  // Ending the group is what takes the old view off the layer; the caller's block is merely queued
  // and runs at the drain.
  groups->back().end();
  EXPECT_EQ(first->view()->parentWidget(), nullptr);
  EXPECT_EQ(completions, 0);  // on the main queue
  queue->drain();
  EXPECT_EQ(completions, 1);

  // With no new pane the controller reports no root at once, while the old view stays on the layer
  // until its fade to 0 has ended.
  controller->fadeToRootViewController(nullptr, 0.7, [&] { ++completions; });
  EXPECT_EQ(controller->rootViewController(), nullptr);
  EXPECT_EQ(second->shutdowns, 1);
  ASSERT_EQ(groups->size(), 2u);
  EXPECT_EQ(groups->back().duration, 0.7);
  groups->back().run();
  EXPECT_EQ(alphaOf(second->view()), 0);
  groups->back().end();
  queue->drain();
  EXPECT_EQ(completions, 2);
  EXPECT_EQ(second->view()->parentWidget(), nullptr);
  EXPECT_EQ(controller->rootViewController(), nullptr);
  const auto order = stacking(*controller);
  EXPECT_EQ(order, std::vector<QWidget*>{controller->closeButton()});
}

TEST_F(SplashWindowTest, TheAdHocBlockRunsInsideTheFadeGroup) {
  auto controller = splash();
  bool ranInside = false;
  // The third argument joins the animations themselves and the fourth is the completion, left
  // empty here. The block must not run until the group does.
  controller->fadeToRootViewController(pane(), 0.3, [&] { ranInside = true; }, nullptr);
  EXPECT_FALSE(ranInside);
  ASSERT_EQ(groups->size(), 1u);
  groups->back().runAndEnd();
  EXPECT_TRUE(ranInside);
  // Whatever the ended fade put on the queue runs here, while the locals it may refer to are still
  // in scope.
  queue->drain();
}

TEST_F(SplashWindowTest, FastAnimationsHoldingAnyValueEvenNoGiveShortFades) {
  const auto defaults = platform::foundation::standardUserDefaults();
  const std::string key = "QXFastAnimations";
  struct Case {
    const char* name;
    std::optional<platform::foundation::PlistValue> value;
    double duration;
  };
  // Having the key at all is what shortens the fade: a stored false gives 0.05 just as true does,
  // and only a missing key gives 0.25.
  const Case cases[] = {
      {"none", std::nullopt, 0.25},
      {"NO", platform::foundation::PlistValue(false), 0.05},
      {"YES", platform::foundation::PlistValue(true), 0.05},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.value) {
      defaults->setObject(*c.value, key);
    } else {
      // The first case removes the key explicitly, so a value stored earlier can't change its
      // result.
      defaults->removeObjectForKey(key);
    }
    QXSplashWindowController controller(splashEnvironment(nullptr));  // the program's defaults
    EXPECT_EQ(controller.defaultFadeDuration(), c.duration);
    controller.fadeToRootViewController(pane(), nullptr);
    ASSERT_FALSE(groups->empty());
    EXPECT_EQ(groups->back().duration, c.duration);
    groups->back().runAndEnd();
  }
  // The standard defaults outlive this test, so the key must not stay behind for later ones.
  defaults->removeObjectForKey(key);
}

TEST_F(SplashWindowTest, ModalPanesSlideInAndOutOverHalfASecondFromAThird) {
  auto controller = splash({650, 400});
  const QRect final(0, 0, 650, 400);
  auto first = pane();
  controller->setModalViewController(first, true);
  ASSERT_EQ(groups->size(), 1u);
  EXPECT_EQ(groups->back().duration, 0.5);
  // A delay of 0 and not -1 shows that the slide went through the pane's view animation and not
  // the synchronous group used for fades.
  EXPECT_EQ(groups->back().delay, 0);
  EXPECT_DOUBLE_EQ(alphaOf(first->view()), 0.33);
  EXPECT_EQ(first->view()->geometry(), final.translated(0, -400));  // above the window
  EXPECT_EQ(first->didSetups, 1);
  groups->back().runAndEnd();
  EXPECT_EQ(alphaOf(first->view()), 1);
  EXPECT_EQ(first->view()->geometry(), final);

  // Replacing: the old modal is shut down at once and leaves when the new one has slid in.
  auto second = pane();
  controller->setModalViewController(second, true);
  EXPECT_EQ(first->shutdowns, 1);
  EXPECT_EQ(first->view()->parentWidget(), controller->layerbackedView());
  groups->back().runAndEnd();
  EXPECT_EQ(first->view()->parentWidget(), nullptr);

  // Dismissing slides the modal out upwards back to a third, then removes it.
  controller->setModalViewController(nullptr, true);
  EXPECT_EQ(controller->modalViewController(), nullptr);
  EXPECT_EQ(second->shutdowns, 1);
  // One group each for sliding in, replacing and dismissing: the replaced modal gets none of its
  // own and just waits beneath the new one.
  ASSERT_EQ(groups->size(), 3u);
  EXPECT_EQ(groups->back().duration, 0.5);
  groups->back().run();
  EXPECT_DOUBLE_EQ(alphaOf(second->view()), 0.33);
  EXPECT_EQ(second->view()->geometry(), final.translated(0, -400));
  EXPECT_EQ(second->view()->parentWidget(), controller->layerbackedView());
  groups->back().end();
  EXPECT_EQ(second->view()->parentWidget(), nullptr);

  // Not animated: at once, without a group.
  auto third = pane();
  controller->setModalViewController(third);
  controller->setModalViewController(nullptr);
  EXPECT_EQ(groups->size(), 3u);
  EXPECT_EQ(third->view()->parentWidget(), nullptr);
  EXPECT_EQ(third->shutdowns, 1);
}

TEST_F(SplashWindowTest, TheCloseButtonInvokesItsTargetWhileItLives) {
  auto controller = splash();
  auto owner = std::make_shared<int>(0);
  QXSplashWindowController* sender = nullptr;
  // A close target is an object, an action name used in the log, and the function to call. The
  // object comes back as an untyped pointer, so the function has to cast it to its real type.
  controller->setCloseTarget({owner, "closeWindow", [&](void* target, QXSplashWindowController& from) {
                                ++*static_cast<int*>(target);
                                sender = &from;
                              }});
  controller->closeButton()->click();
  EXPECT_EQ(*owner, 1);
  EXPECT_EQ(sender, controller.get());

  // Drops the last strong reference. The controller doesn't keep its target alive, so the next
  // click finds none and logs an error naming the action.
  owner.reset();
  controller->closeButton()->click();
  const std::string expected = controller->description() + " target: (null) doesnt respond to closeWindow";
  ASSERT_EQ(log.count(expected), 1u);
  for (const auto& line : log.lines()) {
    if (line.message == expected) {
      EXPECT_EQ(line.level, QXLogLevel::Error);
    }
  }
}

TEST_F(SplashWindowTest, ACloseActionMayDropTheWindowItCameFrom) {
  auto controller = splash();
  auto root = pane();
  controller->setRootViewController(root);
  // A QPointer turns null when its object is deleted, which tells a window that is only hidden
  // from one that is gone.
  QPointer<QXSplashWindow> window = controller->window();
  auto owner = std::make_shared<int>(0);
  // Destroys the controller in the middle of the click it is passing on, so nothing after the
  // action may use the controller.
  controller->setCloseTarget({owner, "closeWindow", [&](void*, QXSplashWindowController&) { controller.reset(); }});
  QAbstractButton* button = controller->closeButton();
  // A real press and release, not click(), so the button is still inside its own mouse handler
  // when the controller goes.
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(controller, nullptr);
  // The window has to outlive that handler, because the button belongs to it; it is hidden at once
  // and deleted later.
  ASSERT_TRUE(window);
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(root->view()->parentWidget(), nullptr);  // the pane keeps its view
  // No event loop runs in the test, so the deferred deletion is delivered by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_FALSE(window);
}

TEST_F(SplashWindowTest, CloseButtonAppearancesHaveTheirPictures) {
  auto controller = splash();
  // Both looks need a normal and a pressed picture; the log checks after the loop cover both
  // passes.
  for (const bool dark : {false, true}) {
    controller->setCloseButtonApperanceToDark(dark);
    auto* button = static_cast<QXSplashCloseButton*>(controller->closeButton());
    EXPECT_TRUE(button->image().has_value());
    EXPECT_TRUE(button->alternateImage().has_value());
  }
  EXPECT_EQ(log.count("upImage is nil"), 0u);
  EXPECT_EQ(log.count("downImage is nil"), 0u);
}

TEST_F(SplashWindowTest, DraggingTheBackgroundMovesTheWindowWithThePointer) {
  auto controller = splash();
  QXSplashWindow* window = controller->window();
  window->move(200, 150);
  QXSplashContentView* content = window->contentView();
  const QPointF local(5, 5);
  // The local position stays at (5, 5) throughout, so only the global one can tell the view how
  // far to move.
  auto send = [&](QEvent::Type type, QPointF global, Qt::MouseButtons buttons) {
    QMouseEvent event(type, local, global, Qt::LeftButton, buttons, Qt::NoModifier);
    QApplication::sendEvent(content, &event);
  };
  send(QEvent::MouseButtonPress, {300, 300}, Qt::LeftButton);
  EXPECT_TRUE(content->isMoving());
  // The pointer went 10 right and 20 up since the press, so the window goes from (200, 150) to
  // (210, 130).
  send(QEvent::MouseMove, {310, 280}, Qt::LeftButton);
  EXPECT_EQ(window->pos(), QPoint(210, 130));
  // The release still counts as movement: (20, -10) from the press gives (220, 140). After it the
  // drag is over and the later move is ignored.
  send(QEvent::MouseButtonRelease, {320, 290}, Qt::NoButton);
  EXPECT_EQ(window->pos(), QPoint(220, 140));
  EXPECT_FALSE(content->isMoving());
  send(QEvent::MouseMove, {400, 400}, Qt::NoButton);
  EXPECT_EQ(window->pos(), QPoint(220, 140));
}

}  // namespace
}  // namespace app::server_boarding
