/*
 * Tests the whole connection options control against a real state tree: its styles, its link and
 * quality display, its popover, and its behaviour when it or its view goes away. A change written
 * to the connectivity system reaches the control as a notice through the main queue, and the
 * display follows in a delayed update. The queue's time is advanced by hand, so the tests usually
 * drain or wait for the notice first and then advance 250 ms. Skipping either step reads the old
 * display. Choices made in the popover take the opposite path, through the control into the stored
 * settings, and return as notices.
 */
#include "app/libs/InterfaceHelpers/tests/text_contrast.h"
#include "app/libs/ConnectionOptions/Mac/connection_options_view_controller.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QtTest/QTest>
#include <chrono>
#include <memory>

#include "app/libs/ConnectionOptions/tests/connection_options_widgets_fixture.h"

namespace app::connection_options {
namespace {

using namespace std::chrono_literals;
using ConnectionOptions::Environment;
using ConnectionOptions::Interface;
using ConnectionOptions::PreferredWireless;
using ConnectionOptions::Quality;
using Style = ConnectionOptions::Appearance::Style;

class ControlTest : public testing::ConnectionOptionsTest {
 protected:
  // Starts from no link and no signal. The base fixture goes first because root and queue belong
  // to it, and the drain delivers the notices of these two writes before a test creates its
  // control.
  void SetUp() override {
    ConnectionOptionsTest::SetUp();
    connectivity().setCurrentDataLinkType(0);
    connectivity().setSignalStrength(0);
    queue->drain();
  }

  runtime_system::TRConnectivitySystem& connectivity() { return *root->connectivity(); }

  // Sets the raw link and waits until the control has seen the change.
  void setLink(ConnectionOptionsViewController& control, std::uint64_t raw) {
    const std::string line = fmt::format("state sync dataLinkType: `{}`, interface: `{}`", raw,
                                         caseName(ConnectionOptions::interfaceForDataLinkType(raw)));
    // Counts the line before the write and waits for the count to grow. Waiting for the line
    // merely to exist would return at once when the same link had been set earlier in the test. It
    // does not advance the queue's time, so callers still do that for the delayed update.
    const std::size_t seen = log.count(line);
    connectivity().setCurrentDataLinkType(raw);
    waitFor([&] { return log.count(line) > seen; });
    (void)control;
  }
};

// The starting quality tells the constructors apart: the toolbar style and an explicitly visible
// quality begin at high, the others at none. Reading these values must not load the view, which is
// why isViewLoaded() is checked after the style and quality.
TEST_F(ControlTest, TheFiveConstructorsAndTheirStyles) {
  const struct {
    ConnectionOptionsViewController::Ptr control;
    const Style& style;
    Quality quality;
  } cases[] = {
      {ConnectionOptionsViewController::defaultDarkStyle(environment()), Style::dark(), Quality::none},
      {ConnectionOptionsViewController::defaultLightStyle(environment()), Style::light(), Quality::none},
      {ConnectionOptionsViewController::defaultLightToolbarStyle(environment()), Style::lightToolbar(), Quality::high},
      {ConnectionOptionsViewController::initWithQualityHidden(true, environment()), Style::dark(), Quality::none},
      {ConnectionOptionsViewController::initWithQualityHidden(false, environment()), Style::dark(), Quality::high},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.control->style(), c.style);
    EXPECT_EQ(c.control->quality(), c.quality);
    EXPECT_FALSE(c.control->isViewLoaded());
    EXPECT_EQ(c.control->interface(), Interface::disconnected);
  }

  QWidget container;
  container.resize(400, 100);
  // The insets are top 5 and right -8, so in a container 400 wide the view ends at 392. The 1 is
  // added below because QRect::right() gives the last column inside the rectangle, here 391.
  auto pinned = ConnectionOptionsViewController::darkStyleInContainerView(&container, {5, 0, 0, -8}, environment());
  EXPECT_EQ(pinned->style(), Style::dark());
  EXPECT_EQ(pinned->view()->parentWidget(), &container);
  EXPECT_EQ(pinned->view()->y(), 5);
  EXPECT_EQ(pinned->view()->geometry().right() + 1, 400 - 8);
}

// The view starts green because this style begins at high quality. The first update then finds raw
// link 0 and signal 0, hides the indicator and clears its colour. The two halves must be read in
// this order, since the update replaces the starting look.
TEST_F(ControlTest, TheToolbarStyleLoadsGreenThenShowsNoLink) {
  auto control = ConnectionOptionsViewController::defaultLightToolbarStyle(environment());
  control->setAllowUpdateQualityPeriodically(true);
  control->view();
  EXPECT_EQ(control->qualityIndicatorColor(), NativeColor::sRGB255(0, 255, 56));
  EXPECT_TRUE(control->chevronView()->isHidden());
  EXPECT_TRUE(control->optionsButton()->isHidden());
  EXPECT_FALSE(control->optionsButtonToolbar()->isHidden());
  EXPECT_EQ(control->containerWidthConstraint()->constant(), 140);
  EXPECT_EQ(control->containerHeightConstraint()->constant(), 27);
  EXPECT_EQ(control->homeOfficeLabel()->stringValue(), QStringLiteral("Home"));

  control->updateInterface();
  queue->drain();
  // Draining alone leaves the delayed part of the update waiting; 250 ms on the queue's clock
  // brings it due.
  queue->advance(250ms);
  EXPECT_TRUE(control->qualitySemaphoreView()->isHidden());
  EXPECT_EQ(control->quality(), Quality::none);
  EXPECT_EQ(control->qualityIndicatorColor(), NativeColor::clear());
  EXPECT_FALSE(control->interfaceIndicatorView()->image());
  EXPECT_EQ(control->optionsButton()->title(), QStringLiteral("Connection Options"));
  // grab() makes the button paint without being shown, and the title's position is read only after
  // that.
  control->optionsButton()->grab();
  EXPECT_EQ(control->optionsButton()->titleOrigin().x(), 30);
}

TEST_F(ControlTest, OtherStylesKeepTheirButtonAndLayer) {
  auto control = ConnectionOptionsViewController::defaultDarkStyle(environment());
  // Set before view() loads the widgets, so the detailed mode is in place when the layout is made.
  // The container is then 46 high, against 27 in the toolbar style.
  control->setDisplayMode(ConnectionOptions::DisplayMode::detailed);
  control->view();
  EXPECT_FALSE(control->optionsButton()->isHidden());
  EXPECT_TRUE(control->optionsButtonToolbar()->isHidden());
  EXPECT_EQ(control->containerHeightConstraint()->constant(), 46);
  ASSERT_TRUE(control->optionsButton()->layer());
  EXPECT_EQ(control->optionsButton()->layer()->borderColor, ConnectionOptions::accentColor());
  EXPECT_EQ(control->optionsButton()->style(), Style::dark());
  ASSERT_TRUE(control->optionsButton()->homeOfficeAttributedString());
  EXPECT_EQ(control->optionsButton()->homeOfficeAttributedString()->string(), QStringLiteral("Home"));
}

// Follows a change of link with periodic updates on. A new link first shows as high, whatever the
// signal says, and the real signal replaces it at the first timed reading. Here the signal is
// already 1 when USB arrives, yet the quality stays high for 5 s, turns low, and becomes med a
// period after the signal becomes 2.
TEST_F(ControlTest, WifiToUsbWithPeriodicUpdatesTurnsGreenThenShowsTheSignal) {
  auto control = ConnectionOptionsViewController::defaultLightStyle(environment());
  control->setAllowUpdateQualityPeriodically(true);
  control->view();
  connectivity().setCurrentDataLinkType(2);
  control->updateInterface();
  waitFor([&] { return control->interface() == Interface::wifi; });
  queue->advance(250ms);
  EXPECT_EQ(control->quality(), Quality::high);
  EXPECT_EQ(control->optionsButton()->title(), QStringLiteral("Wi-Fi"));

  // Set before the link changes, so that the high quality checked below can only come from the new
  // link and not from a late signal.
  connectivity().setSignalStrength(1);
  setLink(*control, 4);
  EXPECT_EQ(control->interface(), Interface::usb);
  queue->advance(250ms);
  EXPECT_EQ(control->quality(), Quality::high);
  EXPECT_EQ(control->qualityIndicatorColor(), NativeColor::sRGB255(0, 255, 56));
  EXPECT_EQ(control->optionsButton()->title(), QStringLiteral("USB"));
  EXPECT_EQ(control->optionsButton()->renderingXOffset, 46);
  EXPECT_FALSE(control->qualitySemaphoreView()->isHidden());
  ASSERT_TRUE(control->interfaceIndicatorView()->image());

  // The restarted timer reads the signal 5 s later, and again every 5 s.
  queue->advance(4900ms);
  EXPECT_EQ(control->quality(), Quality::high);
  queue->advance(100ms);
  EXPECT_EQ(control->quality(), Quality::low);
  connectivity().setSignalStrength(2);
  queue->advance(5s);
  EXPECT_EQ(control->quality(), Quality::med);
}

// The 5 s reading of an unchanged signal leaves the indicator as it is: restyling it repainted it,
// and so made the screen change under a still tablet every 5 s.
TEST_F(ControlTest, AnUnchangedSignalLeavesTheIndicatorUntouched) {
  struct Restyles final : QObject {
    int count = 0;
    bool eventFilter(QObject*, QEvent* event) override {
      // Each comparison adds 0 or 1, so both kinds of event share one count. Returning false lets
      // the event go on to the widget, which keeps the observed widget behaving as usual.
      count += event->type() == QEvent::StyleChange || event->type() == QEvent::Paint;
      return false;
    }
  } restyles;
  auto control = ConnectionOptionsViewController::defaultLightStyle(environment());
  control->setAllowUpdateQualityPeriodically(true);
  control->view()->show();
  connectivity().setSignalStrength(1);
  setLink(*control, 4);
  // Brings the link's high quality and then the first reading, low, into the display. Without this
  // the change from high to low would itself be counted later.
  queue->advance(250ms);
  queue->advance(5s);
  ASSERT_EQ(control->quality(), Quality::low);
  // The paints the showing and the first reading asked for, before counting. The window is shown
  // once the platform exposes it, which a loaded machine delivers late; then painted at once, so the
  // update request Qt's timer delivers later finds nothing to paint.
  ASSERT_TRUE(QTest::qWaitForWindowExposed(control->view()->window()));
  control->view()->window()->repaint();
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  // Installed only after the pending events have been handled, so the count starts from a settled
  // indicator.
  control->qualitySemaphoreView()->installEventFilter(&restyles);
  // Covers three periods of 5 s at an unchanged signal.
  queue->advance(15s);
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(restyles.count, 0) << "three readings of the same signal";
  // The state tree tells of a link again (a late or repeated notice of the one shown).
  control->updateInterface();
  queue->advance(1s);
  QCoreApplication::sendPostedEvents();
  QCoreApplication::processEvents();
  EXPECT_EQ(restyles.count, 0) << "a repeated notice of the link shown";
  // Shows that the filter does catch a real change; a count of zero above would prove nothing if
  // it never saw an event.
  connectivity().setSignalStrength(2);
  queue->advance(5s);
  QCoreApplication::processEvents();
  EXPECT_EQ(control->quality(), Quality::med);
  EXPECT_GT(restyles.count, 0) << "a changed signal shows";
}

// A pane's control and the toolbar's hear the same change: each shows it, the log has it once.
TEST_F(ControlTest, TwoControlsShowAChangeThatIsLoggedOnce) {
  auto pane = ConnectionOptionsViewController::defaultLightStyle(environment());
  auto toolbar = ConnectionOptionsViewController::defaultLightToolbarStyle(environment());
  pane->view();
  toolbar->view();
  queue->drain();
  for (const std::uint64_t raw : {2u, 4u}) {
    // Clears the log for each link, so the expected count of 1 belongs to this change alone. It
    // comes before setLink(), which takes its own starting count from the same log.
    log.clear();
    setLink(*pane, raw);
    const auto shown = raw == 2 ? Interface::wifi : Interface::usb;
    // setLink() returns when the line has been logged, which does not prove that both controls
    // have taken the change. Waiting for both keeps the counts below from being read while one is
    // still behind.
    waitFor([&] { return pane->interface() == shown && toolbar->interface() == shown; });
    // Lets the delayed updates of both controls run, so a second line logged by either would be in
    // the count.
    queue->advance(250ms);
    EXPECT_EQ(log.count("state sync updated: `currentDataLinkType`"), 1u) << raw;
    EXPECT_EQ(log.count(fmt::format("state sync dataLinkType: `{}`, interface: `{}`", raw,
                                    caseName(ConnectionOptions::interfaceForDataLinkType(raw)))),
              1u)
        << raw;
  }
}

// With periodic updates left off, the quality set by the link is never replaced. The signal is 1,
// which would read as low, and 10 s would span two periods, so a timer running by mistake would
// show here.
TEST_F(ControlTest, WithoutPeriodicUpdatesTheQualityStays) {
  auto control = ConnectionOptionsViewController::defaultLightToolbarStyle(environment());
  control->view();
  connectivity().setSignalStrength(1);
  setLink(*control, 2);
  queue->advance(250ms);
  setLink(*control, 4);
  queue->advance(10s);
  EXPECT_EQ(control->quality(), Quality::high);
  EXPECT_EQ(control->interface(), Interface::usb);
}

TEST_F(ControlTest, UnknownLinkShowsWifiAndItsIcon) {
  auto control = ConnectionOptionsViewController::defaultLightStyle(environment());
  control->view();
  // Raw value 1 maps to Interface::wifi just as 2 does, so the title and icon are those of a Wi-Fi
  // link.
  setLink(*control, 1);
  queue->advance(250ms);
  EXPECT_EQ(control->optionsButton()->title(), QStringLiteral("Wi-Fi"));
  // Compares the colour by the first opaque pixel and then the size against the same named image.
  // The expected image is tinted with the style's colour first, since the control shows a tinted
  // copy.
  const auto shown = testing::firstOpaquePixel(control->interfaceIndicatorView()->image());
  const auto wifi = testing::firstOpaquePixel(
      tintedImage(*namedImage(QStringLiteral("wifi-connected")), Style::light().interfaceImageColor));
  ASSERT_TRUE(shown && wifi);
  EXPECT_EQ(*shown, *wifi);
  EXPECT_EQ(control->interfaceIndicatorView()->image()->size(), namedImage(QStringLiteral("wifi-connected"))->size());
}

// Destroys the control between scheduling its delayed update and the moment it falls due. The
// waiting block must hold the control weakly: a strong reference would keep it and its widgets
// alive, and a bare pointer would be used after the control is gone.
TEST_F(ControlTest, TheDelayedUpdateNeedsTheControl) {
  auto control = ConnectionOptionsViewController::defaultLightStyle(environment());
  // QPointer becomes null when the widget is deleted, so it can be checked after the control is
  // gone without touching freed memory.
  const QPointer<QWidget> view = control->view();
  queue->drain();
  // Compared as a difference, because other work may already be waiting. One more entry after the
  // drain is the delayed update this test is about.
  const std::size_t waiting = queue->pending();
  control->updateInterface();
  queue->drain();
  ASSERT_EQ(queue->pending(), waiting + 1);
  const std::weak_ptr<ConnectionOptionsViewController> weak = control;
  control.reset();
  // The waiting update keeps neither the control nor its widgets alive...
  EXPECT_TRUE(weak.expired());
  EXPECT_TRUE(view.isNull());
  // ...and still falls due, then touches nothing (a freed control shows under AddressSanitizer).
  EXPECT_GE(queue->advance(1s), 1u);
}

// A host that takes the view may delete it before the control, as the main window does on quit
// while a link change's delayed update still waits.
TEST_F(ControlTest, UpdatesAfterTheHostDeletedTheViewTouchNoWidget) {
  auto control = ConnectionOptionsViewController::defaultLightStyle(environment());
  // A plain pointer, because the test deletes the host itself at a chosen moment. As the view's
  // parent, the host deletes the view and the widgets inside it.
  auto* host = new QWidget;
  control->view()->setParent(host);
  connectivity().setCurrentDataLinkType(2);
  queue->drain();
  const std::size_t waiting = queue->pending();
  control->updateInterface();
  queue->drain();
  ASSERT_EQ(queue->pending(), waiting + 1);
  // Happens while the delayed update is waiting, which is the order this test needs. Advancing the
  // queue before this line would let the update run with its widgets still there.
  delete host;
  // The control gives null for a deleted widget instead of a stale pointer. Code that runs after
  // this point has to check for it before using a widget.
  EXPECT_FALSE(control->optionsButton());
  EXPECT_GE(queue->advance(250ms), 1u);
  // The missing view stops only the drawing. The interface is state of the control itself and
  // still follows the link.
  EXPECT_EQ(control->interface(), Interface::wifi);

  // Later notices still reach the control's modes.
  connectivity().setOfficeMode(true);
  waitFor([&] { return control->environmentMode() == Environment::publicSpace; });
  setLink(*control, 4);
  queue->advance(250ms);
  EXPECT_EQ(control->interface(), Interface::usb);
  // Calls the two handlers directly, since no button or popover is left to trigger them. Both must
  // cope without widgets, and closing still sets the mode: the second false means home.
  control->buttonHighlightDidChange();
  control->popoverDidClose(false, false);
  EXPECT_EQ(control->environmentMode(), Environment::home);
}

// A pressed button draws its colours shifted by the style's highlight delta and the indicator at
// half opacity. The dark style's delta is negative, so its title gets darker; the light style's
// moves the other way. Releasing must restore the original colours, so the tint is applied to the
// style's values and not to those already shown.
TEST_F(ControlTest, PressingDimsTheIndicatorAndShiftsTheColours) {
  const struct {
    ConnectionOptionsViewController::Ptr control;
    bool darker;
  } cases[] = {{ConnectionOptionsViewController::initWithQualityHidden(false, environment()), true},
               {ConnectionOptionsViewController::defaultLightStyle(environment()), false}};
  for (const auto& c : cases) {
    auto& control = *c.control;
    control.view();
    const Style& style = control.style();
    ConnectionOptionsButton& button = *control.optionsButton();
    EXPECT_EQ(control.qualityIndicatorOpacity(), 1.0);
    button.setDown(true);
    // setDown() changes the state, and grab() makes the button paint with it before the colours
    // and opacity are read.
    button.grab();
    EXPECT_TRUE(button.internalHighlighted());
    EXPECT_EQ(control.qualityIndicatorOpacity(), 0.5);
    const NativeColor title = button.currentTitleColor();
    EXPECT_EQ(title, style.titleColor.tinted(style.highlightDelta));
    EXPECT_EQ(title.red() < style.titleColor.red(), c.darker);
    const auto chevron = testing::firstOpaquePixel(control.chevronView()->image());
    ASSERT_TRUE(chevron);
    EXPECT_TRUE(testing::sameRGB(*chevron, toQColor(style.chevronImageColor.tinted(style.highlightDelta))));
    const auto home = testing::firstOpaquePixel(control.homeOfficeImageView()->image());
    ASSERT_TRUE(home);
    EXPECT_TRUE(testing::sameRGB(*home, toQColor(style.interfaceImageColor.tinted(style.highlightDelta))));

    button.setDown(false);
    button.grab();
    EXPECT_EQ(control.qualityIndicatorOpacity(), 1.0);
    EXPECT_TRUE(testing::sameRGB(*testing::firstOpaquePixel(control.chevronView()->image()),
                                 toQColor(style.chevronImageColor)));
  }
}

// While the popover is open a second click keeps the same object, since opening another would
// leave two popovers for one control. After close() the next click creates a new one rather than
// showing the old one again.
TEST_F(ControlTest, ASecondClickWhilePresentingOpensNothing) {
  auto control = ConnectionOptionsViewController::defaultLightStyle(environment());
  control->view()->show();
  control->optionsButton()->click();
  const auto first = control->optionsPopoverVC();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first->isPresenting());
  EXPECT_EQ(first->style(), Style::light().popoverStyle);
  EXPECT_TRUE(first->showHomePublicMode());
  control->optionsButton()->click();
  EXPECT_EQ(control->optionsPopoverVC(), first);

  first->close();
  control->optionsButton()->click();
  EXPECT_NE(control->optionsPopoverVC(), first);
  control->optionsPopoverVC()->close();
}

// The control and its popover in both styles, on the grounds they are made for: every text reads.
TEST_F(ControlTest, TheControlAndItsPopoverCanBeRead) {
  // The ground is passed separately because the control is drawn on a surface that belongs to its
  // host; contrast has to be measured against that surface. A style moved to another background
  // needs its colour changed here.
  const struct {
    ConnectionOptionsViewController::Ptr control;
    QColor ground;
    const char* name;
  } cases[] = {
      {ConnectionOptionsViewController::defaultDarkStyle(environment()), QColor(0x35, 0x33, 0x30), "dark"},
      {ConnectionOptionsViewController::defaultLightStyle(environment()), Qt::white, "light"},
  };
  for (const auto& c : cases) {
    c.control->view()->show();
    interface_helpers::testing::expectReadable(*c.control->view(), std::string("connection-options-") + c.name,
                                               SCREENSHOT_DIR, c.ground);
    // Calls the click handler directly, then takes the popover's own widget, because it is checked
    // on its own and not as part of the control's view.
    c.control->showOptionsButtonHandler(c.control->optionsButton());
    auto popover = c.control->optionsPopoverVC();
    ASSERT_NE(popover, nullptr);
    QWidget* content = popover->popover();
    content->show();
    interface_helpers::testing::expectReadable(*content, std::string("connection-options-popover-") + c.name,
                                               SCREENSHOT_DIR, c.ground);
    popover->close();
  }
}

// Both settings are stored before the control exists, so the values must come from reading them at
// the start and not from a notice. The popover then takes its checks from the control's modes:
// public from office mode true, and Wi-Fi from priority false.
TEST_F(ControlTest, ThePopoverStartsFromTheControlsModes) {
  connectivity().setOfficeMode(true);
  connectivity().setDirectLinkWifiPriorityEnabled(false);
  auto control = ConnectionOptionsViewController::defaultDarkStyle(environment());
  control->view()->show();
  EXPECT_EQ(control->environmentMode(), Environment::publicSpace);
  EXPECT_EQ(control->preferredWirelessMode(), PreferredWireless::wifi);
  EXPECT_EQ(control->homeOfficeLabel()->stringValue(), QStringLiteral("Public"));
  control->showOptionsButtonHandler(control->optionsButton());
  auto popover = control->optionsPopoverVC();
  EXPECT_TRUE(popover->publicButton()->isChecked());
  EXPECT_TRUE(popover->wifiButton()->isChecked());
  popover->close();
}

// Follows a choice through its round trip. A click writes the setting at once and its notice
// returns later; closing then takes the checks into the control's modes without another write. The
// store has to be settled before the popover closes, or a late notice of an earlier write could be
// mistaken for one caused by closing.
TEST_F(ControlTest, ChoicesAreWrittenAndClosingWritesNothing) {
  connectivity().setOfficeMode(false);
  connectivity().setDirectLinkWifiPriorityEnabled(false);
  auto control = ConnectionOptionsViewController::defaultLightStyle(environment());
  control->view()->show();
  // Each write, of an unchanged value too, comes back as one notice of its key, in the order of the
  // writes. The control observes from its loading on, and the notices reach observers only when the
  // queue drains, so it hears the two writes above as well: a notice is known by its number alone.
  const auto notices = [&](const char* key) { return log.count(fmt::format("state sync updated: `{}`", key)); };
  control->optionsButton()->click();
  auto popover = control->optionsPopoverVC();
  popover->publicButton()->click();
  // Read straight after the click with no drain between, so the write itself must not wait for the
  // queue.
  EXPECT_EQ(storedJSON("connectivity.office_mode"), "true");
  EXPECT_TRUE(log.waitFor("environment mode changed to: publicSpace"));
  EXPECT_EQ(control->homeOfficeLabel()->stringValue(), QStringLiteral("Public"));
  popover->p2pButton()->click();
  EXPECT_EQ(storedJSON("connectivity.direct_link_wifi_priority_enabled"), "true");
  EXPECT_TRUE(log.waitFor("requested p2p preferred: true, p2p supported: true, setting state sync to: true"));

  // The choices come back through the observers; closing then settles the control's modes from
  // the checks and writes nothing.
  waitFor([&] { return notices("officeMode") >= 2 && notices("directLinkWifiPriorityEnabled") >= 2; });
  // Changes the setting behind the popover's back while it is open. Its check has to move from
  // Public to Home, so that closing reports Home and not the earlier click.
  connectivity().setOfficeMode(false);
  // This write's own notice, before the log starts over: Home may be checked sooner, by a late
  // notice of the Public choice that reads the store after this write.
  waitFor([&] { return notices("officeMode") >= 3; });
  waitFor([&] { return popover->homeButton()->isChecked(); });
  // The stored text is kept before closing and compared after it. The log is cleared in between,
  // so the notice count starts from zero.
  const auto office = storedJSON("connectivity.office_mode");
  const auto priority = storedJSON("connectivity.direct_link_wifi_priority_enabled");
  log.clear();
  popover->close();
  EXPECT_EQ(control->environmentMode(), Environment::home);
  EXPECT_EQ(control->preferredWirelessMode(), PreferredWireless::p2p);
  EXPECT_EQ(control->homeOfficeLabel()->stringValue(), QStringLiteral("Home"));
  // Notices arrive only when the queue drains, so without this a write made by close() would go
  // unseen. Comparing the stored text is not enough either, as writing an equal value leaves it
  // the same.
  queue->drain();
  EXPECT_EQ(storedJSON("connectivity.office_mode"), office);
  EXPECT_EQ(storedJSON("connectivity.direct_link_wifi_priority_enabled"), priority);
  EXPECT_EQ(notices("officeMode"), 0u);
}

// A stored true reads as p2pUnsupported when the layer is missing. Asking for p2p anyway stores
// false, so the setting never claims a mode the system cannot provide, and the log line gives the
// request, the support and the value written.
TEST_F(ControlTest, ChoosingPeerToPeerWithoutTheLayerWritesFalse) {
  ConnectionOptions::setP2PAvailableOnOSForTesting(false);
  connectivity().setDirectLinkWifiPriorityEnabled(true);
  auto control = ConnectionOptionsViewController::defaultLightStyle(environment());
  control->view();
  EXPECT_EQ(control->preferredWirelessMode(), PreferredWireless::p2pUnsupported);
  control->preferredWirelessDidChange(PreferredWireless::p2p);
  EXPECT_EQ(storedJSON("connectivity.direct_link_wifi_priority_enabled"), "false");
  // Read directly after the choice, with no drain in between. The mode is still p2pUnsupported
  // here, although a stored false on its own reads as wifi.
  EXPECT_EQ(control->preferredWirelessMode(), PreferredWireless::p2pUnsupported);
  EXPECT_TRUE(log.waitFor("requested p2p preferred: true, p2p supported: false, setting state sync to: false"));
  EXPECT_GE(log.count(std::string(ConnectionOptions::kP2PUnsupportedLine)), 2u);
}

}  // namespace
}  // namespace app::connection_options
