/*
 * Checks the quote, set-up and get-app panes: when their animation groups start, how long they
 * last, and where the views stand before and after. Each timeline case sets the speed, clears the
 * recorded groups, makes a pane, calls buildInAnimationInit for the starting positions, then
 * buildInAnimation, and advances the fixture's queue past the end. Recorded starts are absolute,
 * so the start time is subtracted before comparing. In these tables the fast times are a fifth of
 * the normal ones. One test also runs quote and set-up together in a flow, to see the logo's state
 * passed on.
 */
#include <gtest/gtest.h>

#include <chrono>

#include "app/libs/InterfaceHelpers/qx_appearance_mac.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/GetApp/qx_get_app_view_controller.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/Quote/qx_quote_view_controller.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/Setup/qx_setup_view_controller.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/qx_pane_views.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/tests/panes_fixture.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_images.h"
#include "app/libs/ServerBoardingUI_v2/qx_boarding_flow.h"

namespace app::server_boarding::tessaron_panes {
namespace {

using namespace std::chrono_literals;
using testing::AnimationGroup;

constexpr QXBoardingEdition kDrawing{false, true, false};
constexpr QXBoardingEdition kVexa{false, false, true};

// Places each pane it is shown on the test's 920 × 550 view and records the shown panes.
class RecordingFlowDelegate final : public QXBoardingFlowDelegate {
 public:
  void willShowPane(const std::shared_ptr<QXBoardingPane>& pane, QXBoardingFlow&,
                    std::function<void()> completion) override {
    shown.push_back(pane);
    // Completes at once, so the delegate adds no delay to the times the tests measure.
    completion();
  }
  void didShowPane(const std::shared_ptr<QXBoardingPane>&, QXBoardingFlow&) override {}
  void flowDidEnd(QXBoardingFlow&) override { ended = true; }
  std::vector<std::shared_ptr<QXBoardingPane>> shown;
  bool ended = false;
};

class SimplePanesTest : public testing::PanesTest {
 protected:
  // Call this after setting the speed, and the edition where it matters. The pane gets its final
  // size first, and the drain then runs what loading has queued, so that none of it falls inside a
  // measured timeline.
  template <typename Pane>
  std::shared_ptr<Pane> make() {
    auto pane = std::make_shared<Pane>(paneEnvironment());
    pane->view()->resize(920, 550);
    queue->drain();
    return pane;
  }
};

TEST_F(SimplePanesTest, TheQuoteTimelineNormalAndFast) {
  const struct {
    bool fast;
    std::vector<AnimationGroup> groups;
    // Seconds until the completion is called, which is the end of the last group. At normal speed
    // the first group ends at 0.15 + 2.0 = 2.15 s, 0.5 s pass with no group, and 2.65 + 0.3 gives
    // 2.95.
    double done;
  } cases[] = {
      {false, {{0.15, 2.0}, {2.65, 0.2}, {2.65, 0.3}}, 2.95},
      // 0.03 + 0.4 + 0.1 + 0.06 s.
      {true, {{0.03, 0.4}, {0.53, 0.04}, {0.53, 0.06}}, 0.59},
  };
  for (const auto& c : cases) {
    setFast(c.fast);
    groups.clear();
    auto pane = make<QXQuoteViewController>();
    const double begin = now();
    // Taken before the init call, which moves the picture out to x = 920.
    const QRect heroFrame = pane->heroImageView()->geometry();
    pane->buildInAnimationInit();
    EXPECT_EQ(alphaOf(pane->quoteTextField()), 0);
    EXPECT_EQ(pane->heroImageView()->x(), 920) << "just outside the right edge";
    // Empty until the completion runs, so a completion that never comes is told apart from one at
    // 0 s.
    std::optional<double> done;
    pane->buildInAnimation([&] { done = now() - begin; });
    queue->advance(5s);
    for (auto& group : groups) group.start -= begin;
    EXPECT_TRUE(testing::sameTimeline(groups, c.groups)) << "fast " << c.fast;
    ASSERT_TRUE(done);
    EXPECT_NEAR(*done, c.done, 1e-3);
    // The quote is at 0 both before and after, so only the group comparison above shows that
    // anything ran in between.
    EXPECT_EQ(alphaOf(pane->quoteTextField()), 0);
    EXPECT_EQ(pane->heroImageView()->geometry(), heroFrame);
    // The next test finds this same x in the state handed to set-up.
    EXPECT_EQ(pane->logoImageView()->x(), 91);
  }
}

TEST_F(SimplePanesTest, TheQuoteMovesTheFlowOnByItselfAndHandsTheLogoToSetUp) {
  setFast(true);
  auto quote = make<QXQuoteViewController>();
  auto setup = make<QXSetupViewController>();
  EXPECT_TRUE(quote->shouldAutoProgress());
  EXPECT_FALSE(quote->shouldFadeTransition());
  EXPECT_TRUE(quote->closeButtonHidden());
  EXPECT_FALSE(setup->shouldAutoProgress());
  EXPECT_FALSE(setup->shouldFadeTransition());
  EXPECT_TRUE(setup->closeButtonHidden());
  auto flow = QXBoardingFlow::initWithPanes({quote, setup}, false, false, log.sink());
  auto delegate = std::make_shared<RecordingFlowDelegate>();
  flow->setDelegate(delegate);
  const double begin = now();
  flow->start();
  queue->drain();
  ASSERT_EQ(flow->currentPane(), quote);
  // The fast quote timeline lasts 0.59 s: at 589 ms the quote must still be current, and one
  // millisecond later set-up must be.
  queue->advance(589ms);
  EXPECT_EQ(flow->currentPane(), quote);
  queue->advance(1ms);
  EXPECT_EQ(flow->currentPane(), setup) << "at " << now() - begin;

  // By the time set-up is current, the context holds the logo's frame and alpha, which set-up can
  // start from.
  const auto state = flow->context()->stateForKey(kDogLogoStateKey);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->frame.origin.x, 91);
  EXPECT_EQ(state->alpha, 1);
}

TEST_F(SimplePanesTest, TheSetUpTimelineAndWhereItsLogoStarts) {
  const struct {
    bool fast;
    // Whether the context holds a logo state. Without one the logo grows from an empty rectangle
    // at the origin.
    bool stored;
    std::vector<AnimationGroup> groups;
    // Again the end of the last group: 0.6 + 0.15 = 0.75 s, or 0.12 + 0.03 = 0.15 s when fast.
    double done;
  } cases[] = {
      {false, true, {{0.25, 0.5}, {0.4, 0.15}, {0.5, 0.15}, {0.6, 0.15}}, 0.75},
      {true, false, {{0.05, 0.1}, {0.08, 0.03}, {0.1, 0.03}, {0.12, 0.03}}, 0.15},
  };
  for (const auto& c : cases) {
    setFast(c.fast);
    groups.clear();
    auto pane = make<QXSetupViewController>();
    // The logo's own place, read before the init call moves it; the animation has to end here.
    const QRect laidOut = pane->logoImageView()->geometry();
    auto context = QXBoardingFlowContext::contextWithHasConnectedBefore(false, false);
    const framework::foundation::CGRect handed{{91, 30}, {120, 40}};
    if (c.stored) context->storeUIState(QXBoardingFlowContextUIItemState::stateWithKey(kDogLogoStateKey, handed, 1));
    pane->prepareWithContext(context);
    // Set before the init call hides the label. With the usual alpha of 1, a pane that faded
    // everything to 1 would pass unnoticed.
    setAlpha(pane->subtitleTextField(), 0.8);
    pane->buildInAnimationInit();
    EXPECT_EQ(pane->logoImageView()->geometry(), c.stored ? toQRect(handed) : QRect(0, 0, 0, 0));
    EXPECT_EQ(alphaOf(pane->titleTextField()), 0);
    EXPECT_EQ(alphaOf(pane->subtitleTextField()), 0);
    EXPECT_EQ(alphaOf(pane->nextButton()), 0);
    const double begin = now();
    std::optional<double> done;
    pane->buildInAnimation([&] { done = now() - begin; });
    queue->advance(2s);
    for (auto& group : groups) group.start -= begin;
    EXPECT_TRUE(testing::sameTimeline(groups, c.groups)) << "fast " << c.fast;
    ASSERT_TRUE(done);
    EXPECT_NEAR(*done, c.done, 1e-3);
    EXPECT_EQ(pane->logoImageView()->geometry(), laidOut);
    EXPECT_NEAR(alphaOf(pane->subtitleTextField()), 0.8, 1e-6) << "back to the alpha it was laid out with";
    EXPECT_EQ(alphaOf(pane->nextButton()), 1);

    // Drops the build-in's groups, so that the count below is the build-out's alone.
    groups.clear();
    bool out = false;
    pane->buildOutAnimation([&] { out = true; });
    queue->advance(1s);
    ASSERT_EQ(groups.size(), 1u);
    EXPECT_NEAR(groups[0].duration, c.fast ? 0.05 : 0.25, 1e-9);
    EXPECT_TRUE(out);
    EXPECT_EQ(alphaOf(pane->titleTextField()), 0);
  }
}

TEST_F(SimplePanesTest, GetAppSlidesItsPictureAndLabelsInByEdition) {
  const struct {
    QXBoardingEdition edition;
    bool fast;
    std::string nib;
    std::string devices;
    // The drawing edition's title is visible from the start, while the Vexa one starts hidden;
    // both end at 1.
    double titleAlphaAtStart;
  } cases[] = {
      {kDrawing, false, "QXGetAppViewController", "BoardingDevices-Drennor", 1},
      {kVexa, true, "QXGetAppViewController-Vexa", "BoardingDevices", 0},
  };
  for (const auto& c : cases) {
    // Declared before the pane, so the edition is in force while the pane is built and until after
    // it is destroyed.
    ScopedBoardingEdition edition(c.edition);
    setFast(c.fast);
    groups.clear();
    auto pane = make<QXGetAppViewController>();
    EXPECT_EQ(pane->nibName(), c.nib);
    EXPECT_EQ(imageNameOf(*pane->sheetDevicesImage()), c.devices);
    EXPECT_FALSE(pane->sheetDevicesImage()->pixmap().isNull());
    const int pictureY = pane->sheetDevicesImage()->y();
    const int labelsY = pane->sheetLabels()->y();
    pane->buildInAnimationInit();
    // The picture starts 100 above its place and the labels 100 below theirs, so the two close in
    // on each other.
    EXPECT_EQ(pane->sheetDevicesImage()->y(), pictureY - 100);
    EXPECT_EQ(pane->sheetLabels()->y(), labelsY + 100);
    EXPECT_EQ(alphaOf(pane->sheetDevicesImage()), 0);
    EXPECT_EQ(alphaOf(pane->sheetLabels()), 0);
    EXPECT_EQ(alphaOf(pane->titleTextField()), c.titleAlphaAtStart);
    const double begin = now();
    bool done = false;
    pane->buildInAnimation([&] { done = true; });
    queue->advance(1s);
    for (auto& group : groups) group.start -= begin;
    // A single group covers both slides and the fades.
    const std::vector<AnimationGroup> expected{c.fast ? AnimationGroup{0.05, 0.07} : AnimationGroup{0.25, 0.35}};
    EXPECT_TRUE(testing::sameTimeline(groups, expected));
    EXPECT_TRUE(done);
    EXPECT_EQ(pane->sheetDevicesImage()->y(), pictureY);
    EXPECT_EQ(pane->sheetLabels()->y(), labelsY);
    // Compared with the alpha the pane reports as its original, which need not be 1.
    EXPECT_EQ(alphaOf(pane->sheetDevicesImage()), pane->originalDevicesAlpha());
    EXPECT_EQ(alphaOf(pane->titleTextField()), 1);
    EXPECT_EQ(pane->appURLTextField()->palette().color(QPalette::WindowText).rgb(),
              interface_helpers::QXAppearanceMac::defaultRedColor(c.edition.drawing).rgb());
  }
}

}  // namespace
}  // namespace app::server_boarding::tessaron_panes
