// The connect pane's build-in timings, office-mode texts and manual Wi-Fi button, and the e-mail
// input's checks, on the offscreen platform over the virtual clock.
#include <gtest/gtest.h>

#include <QtGui/QFontMetricsF>

#include "app/libs/ServerBoardingUI_v2/ConnectPanes/Connect/qx_connect_view_controller.h"
#include "app/libs/ServerBoardingUI_v2/ConnectPanes/EmailInput/qx_email_input_view.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/tests/panes_fixture.h"
#include "app/libs/ServerBoardingUI_v2/tests/pane_look.h"

namespace app::server_boarding::connect_panes {
namespace {

using tessaron_panes::testing::AnimationGroup;

// Stands in for the boarding flow. It keeps strong references to the panes a test pushes, so they
// can still be inspected afterwards, and ignores requests to go forward or back.
class RecordingDelegate final : public QXBoardingPaneDelegate {
 public:
  std::vector<std::shared_ptr<QXBoardingPane>> pushed;
  void paneShouldGoForward(QXBoardingPane*) override {}
  void paneShouldGoBack(QXBoardingPane*) override {}
  void pushTemporaryPane(const std::shared_ptr<QXBoardingPane>& pane, QXBoardingPane*) override { pushed.push_back(pane); }
};

class ConnectPaneTest : public tessaron_panes::testing::PanesTest {
 protected:
  // Builds a loaded connect pane. With a context it takes the sheet form, without one the
  // introduction form. The provider and address functions are set although they yield nothing,
  // because an unset function would make the manual pane fall back to the host's QR code and
  // default address. Peer-to-peer is reported as unavailable, which
  // OfficeModeSwitchesTheWiFiTextsAtOnce relies on for the hidden USB label.
  std::shared_ptr<QXConnectViewController> makePane(bool withContext) {
    QXConnectEnvironment env;
    env.manualWiFi.panes = paneEnvironment();
    env.manualWiFi.connectivity = root->connectivity();
    env.manualWiFi.makeProvider = [] { return std::unique_ptr<qrcode::QXQRCodeProvider>(); };
    env.manualWiFi.defaultAddress = [] { return std::optional<std::string>(); };
    env.p2pAvailable = [] { return false; };
    auto pane = std::make_shared<QXConnectViewController>(env);
    if (withContext) pane->prepareWithContext(QXBoardingFlowContext::contextWithHasConnectedBefore(false, false));
    pane->view();
    pane->setPaneDelegate(delegate);
    return pane;
  }
  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

// The connect pane of the drawing edition as drawn: every text readable against its ground.
TEST_F(ConnectPaneTest, ThePaneCanBeRead) {
  ScopedBoardingEdition scoped(QXBoardingEdition{false, true, false});
  auto pane = makePane(true);
  server_boarding::testing::expectPaneReadable(*pane, *queue, "boarding-connect-drawing", SCREENSHOT_DIR);
}

// More info and the Wi-Fi sheet's texts take the room their texts need, at the default font and at
// twice the length (the localisation menu's Double Length): nothing is cut.
TEST_F(ConnectPaneTest, MoreInfoAndTheWiFiSheetShowTheirWholeTexts) {
  ScopedBoardingEdition scoped(QXBoardingEdition{false, true, false});
  for (const int copies : {1, 2}) {
    // Gives the same sentence for whatever key is asked, so labels are tested with equal text. It
    // captures the count by value and is set before makePane, so that the pane is built with the
    // longer text on the second pass.
    localizedText = [copies](const std::string&) {
      std::string text;
      for (int i = 0; i < copies; ++i) text += "Open the tablet app on the same Wi-Fi network as this computer. ";
      return text;
    };
    auto pane = makePane(true);
    QXBoardingLinkButton* more = pane->moreInfoButton();
    ASSERT_NE(more, nullptr);
    // The text is measured against the rectangle the cell gives its title, which may be smaller
    // than the button itself.
    const QRectF title = more->cell()->titleRectForBounds(QRectF(more->rect()));
    const QFontMetricsF metrics(more->cell()->titleFont());
    EXPECT_LE(metrics.height(), title.height()) << "More info's title is " << title.height() << " high";
    // horizontalAdvance is the width of the text on a single line, so the title has to fit without
    // wrapping.
    EXPECT_LE(metrics.horizontalAdvance(more->text()), title.width());
    auto* subtitle = pane->view()->findChild<QLabel*>("wifiSubtitleLabel");
    auto* sheet = pane->view()->findChild<QWidget*>("wifiInfoView");
    auto* orView = pane->view()->findChild<QWidget*>("orView");
    ASSERT_TRUE(subtitle && sheet && orView);
    EXPECT_TRUE(interface_helpers::testing::textFits(*subtitle))
        << copies << "×: needs " << interface_helpers::testing::neededTextSize(*subtitle).height() << ", has "
        << subtitle->contentsRect().height();
    // geometry() is in the parent's coordinates while rect() starts at the sheet's own origin, so
    // this comparison holds only while the subtitle is a direct child of the sheet.
    EXPECT_TRUE(sheet->rect().contains(subtitle->geometry())) << "its sheet holds it";
    // QRect::bottom() is the last row inside the rectangle, so a sheet that ends exactly where the
    // line begins gives y() - 1.
    EXPECT_LE(sheet->geometry().bottom(), orView->y()) << "above the or line";
    pane->shutdown();
  }
}

// Compares the recorded animation groups, as pairs of start and duration in seconds, with a table
// for both forms at both speeds. Completion falls at the end of the last group: 0.225 + 0.25 =
// 0.475 for the sheet, 1.4 + 0.25 = 1.65 for the introduction. The fast introduction is the normal
// one divided by five, but the fast sheet is not: its first start goes from 0.125 to 0.005, not
// 0.025, so its times can't be derived by one factor.
TEST_F(ConnectPaneTest, BuildInTimelinesNormalAndFast) {
  struct Case {
    const char* name;
    bool context;
    bool fast;
    std::vector<AnimationGroup> timeline;
    double completesAt;
  };
  const std::vector<Case> cases{
      {"sheet", true, false, {{0.125, 0.25}, {0.225, 0.25}}, 0.475},
      {"sheet, fast", true, true, {{0.005, 0.05}, {0.025, 0.05}}, 0.075},
      {"introduction",
       false,
       false,
       {{0.1, 0.5}, {0.85, 0.5}, {1.0, 0.15}, {1.1, 0.15}, {1.2, 0.15}, {1.3, 0.25}, {1.4, 0.25}},
       1.65},
      {"introduction, fast",
       false,
       true,
       {{0.02, 0.1}, {0.17, 0.1}, {0.2, 0.03}, {0.22, 0.03}, {0.24, 0.03}, {0.26, 0.05}, {0.28, 0.05}},
       0.33},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    setFast(c.fast);
    auto pane = makePane(c.context);
    // Drops groups recorded by the previous case or while this pane was made, so the comparison
    // sees the build-in alone.
    groups.clear();
    pane->buildInAnimationInit();
    const double start = now();
    // Stays empty until the completion runs, which tells a completion that never came from one at
    // time zero.
    std::optional<double> completed;
    pane->buildInAnimation([&] { completed = now() - start; });
    // Three seconds of virtual time outlast the longest timeline, 1.65 s, so the end state below
    // is the settled one.
    queue->advance(std::chrono::seconds(3));
    // Groups carry the clock's absolute time. Subtracting the start makes them comparable with the
    // table, whichever case runs first.
    for (auto& group : groups) group.start -= start;
    EXPECT_TRUE(tessaron_panes::testing::sameTimeline(groups, c.timeline));
    ASSERT_TRUE(completed);
    EXPECT_NEAR(*completed, c.completesAt, 1e-3);
    // Everything is back where the file put it, and the ring runs.
    EXPECT_DOUBLE_EQ(tessaron_panes::alphaOf(pane->wifiInfoView()), 1);
    EXPECT_DOUBLE_EQ(tessaron_panes::alphaOf(pane->orView()), 1);
    EXPECT_DOUBLE_EQ(tessaron_panes::alphaOf(pane->titleTextField()), 1);
    EXPECT_EQ(pane->wifiInfoView()->y(), 380);
    EXPECT_EQ(pane->usbInfoView()->y(), 450);
    EXPECT_EQ(pane->dogImageView()->geometry(), QRect(190, 240, 80, 80));
    EXPECT_TRUE(pane->radioSignalView()->isAnimating());
    // With a context More info is hidden after the build-in, and in the introduction it shows.
    // isHidden() reports the widget's own flag, so the check works without a window on screen.
    EXPECT_EQ(pane->moreInfoButton()->isHidden(), c.context);
    pane->shutdown();
  }
}

// Changes office mode under a pane that already exists. The expected strings are bracketed keys,
// so the test checks which key was picked and not the wording.
TEST_F(ConnectPaneTest, OfficeModeSwitchesTheWiFiTextsAtOnce) {
  root->connectivity()->setOfficeMode(false);
  auto pane = makePane(true);
  EXPECT_EQ(pane->wifiTitleLabel()->text(), "[serverBoardingConnect/wifiTitle]");
  root->connectivity()->setOfficeMode(true);
  // The change is looked for after the queue has been drained, with no explicit advance of the
  // clock as in the timing tests.
  queue->drain();
  EXPECT_EQ(pane->wifiTitleLabel()->text(), "[serverBoardingConnect/officeMode/wifiTitle]");
  EXPECT_EQ(pane->wifiSubtitleLabel()->text(), "[serverBoardingConnect/officeMode/wifiSubtitle]");
  EXPECT_TRUE(pane->isDiscoveryPane());
  EXPECT_TRUE(pane->usbCableLabel()->isHidden());  // no peer-to-peer link on this system
  pane->shutdown();
}

// The click reaches the target in both forms, but the pane is pushed to the delegate only with a
// context. The delegate is shared by both passes, hence the clear at the top of the loop.
TEST_F(ConnectPaneTest, ManualWiFiButtonPushesTheManualPaneOnlyWithAContext) {
  for (const bool context : {true, false}) {
    SCOPED_TRACE(context);
    delegate->pushed.clear();
    auto pane = makePane(context);
    int targetCalls = 0;
    // Held in a local so that the target is still alive when the button is clicked.
    auto target = std::make_shared<int>(0);
    pane->setManualWiFiTarget({target, "manual", [&](void*, QXBoardingViewController&) { ++targetCalls; }});
    pane->manualWiFiButton()->click();
    EXPECT_EQ(targetCalls, 1);
    // An ASSERT, because the next check indexes the first element.
    ASSERT_EQ(delegate->pushed.size(), context ? 1u : 0u);
    if (context) {
      EXPECT_NE(dynamic_cast<QXManualWiFiViewController*>(delegate->pushed[0].get()), nullptr);
    }
  }
}

TEST_F(ConnectPaneTest, EmailInputAcceptsOnlyAPlausibleAddress) {
  struct Case {
    const char* text;
    bool valid;
  };
  for (const Case c : {Case{"a@b.c", false}, Case{"ab@c.d", true}, Case{"abcdefgh", false}, Case{"abc@defgh", false},
                       Case{"abc.defgh", false}, Case{"", false}, Case{"é@b.cd", true}}) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(QXEmailInputView::isEmailValid(c.text), c.valid);
  }
  QXEmailInputView input(nullptr, paneEnvironment().animateViews);
  input.textField()->setText("ab@c.d");
  // Gives the fades time to finish, since the alpha values below are the final ones.
  queue->advance(std::chrono::seconds(2));
  EXPECT_TRUE(input.signUpButton()->isEnabled());
  EXPECT_TRUE(input.questionPopUpButton()->isEnabled());
  EXPECT_DOUBLE_EQ(tessaron_panes::alphaOf(input.placeholderTextField()), 0);
  input.textField()->clear();
  queue->advance(std::chrono::seconds(2));
  EXPECT_FALSE(input.signUpButton()->isEnabled());
  EXPECT_FALSE(input.questionPopUpButton()->isEnabled());
  EXPECT_FALSE(input.otherTextField()->isEnabled());
  // An emptied field brings the placeholder back to its own resting alpha, while the pop-up button
  // is both disabled and faded out.
  EXPECT_DOUBLE_EQ(tessaron_panes::alphaOf(input.placeholderTextField()), QXEmailInputView::kPlaceholderAlpha);
  EXPECT_DOUBLE_EQ(tessaron_panes::alphaOf(input.questionPopUpButton()), 0);
}

}  // namespace
}  // namespace app::server_boarding::connect_panes
