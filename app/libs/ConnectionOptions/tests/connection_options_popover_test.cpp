/*
 * Drives the connection options popover directly, without the control that normally opens it, and
 * checks what its rows show and what its delegate hears. The fixture builds a popover in a given
 * state and hands it a delegate that only records, so a choice made here goes no further than the
 * recorded lists. State flows in two ways: setters and stored connectivity settings move the
 * checks, while clicks and closing reach the delegate. Peer-to-peer support comes from two
 * separate switches, one for the operating system and one for connectivity, and each hides the
 * peer-to-peer row in favour of a different notice.
 */
#include <gtest/gtest.h>

#include <vector>

#include "app/libs/ConnectionOptions/Mac/connection_options_popover_content_view_controller.h"
#include "app/libs/ConnectionOptions/tests/connection_options_widgets_fixture.h"

namespace app::connection_options {
namespace {

using ConnectionOptions::Environment;
using ConnectionOptions::PreferredWireless;
using Content = ConnectionOptionsPopoverConfig::Appearance::Content::Style;

// Appends each call in order of arrival, so a test can compare the number and the sequence of
// calls as well as their values. A repeated choice leaves two entries, not one.
struct RecordingDelegate final : ConnectionOptionsPopoverContentDelegate {
  void preferredWirelessDidChange(PreferredWireless choice) override { wireless.push_back(choice); }
  void environmentDidChange(Environment choice) override { environments.push_back(choice); }
  void popoverDidClose(bool p2pPreferred, bool publicSpace) override { closes.push_back({p2pPreferred, publicSpace}); }
  std::vector<PreferredWireless> wireless;
  std::vector<Environment> environments;
  std::vector<std::pair<bool, bool>> closes;
};

class PopoverTest : public testing::ConnectionOptionsTest {
 protected:
  // Puts a popover into a known state. The home/public flag is set before the first popover()
  // call, because the sizes depend on it. Each mode is then set and followed by its own button
  // refresh, so the checks can be read as soon as this returns.
  std::shared_ptr<ConnectionOptionsPopoverContentViewController> makePopover(PreferredWireless wireless,
                                                                             Environment environmentMode,
                                                                             bool showHomePublic = true) {
    auto popover = ConnectionOptionsPopoverContentViewController::init(Content::dark(), delegate, environment());
    popover->setShowHomePublicMode(showHomePublic);
    popover->popover();
    popover->setPreferredWirelessMode(wireless);
    popover->updatePreferredWirelessButtons();
    popover->setEnvironmentMode(environmentMode);
    popover->updateEnvironmentButtons();
    return popover;
  }

  std::shared_ptr<RecordingDelegate> delegate = std::make_shared<RecordingDelegate>();
};

// The environment section decides the layout: with it the content is 443 by 472 and the title
// constraint 34, without it 420 by 194 and 22. Content and popover must agree on the size, so a
// change to one has to reach the other.
TEST_F(PopoverTest, MetricsFollowTheEnvironmentSection) {
  const struct {
    bool show;
    double constraint;
    QSize size;
  } cases[] = {{true, 34, {443, 472}}, {false, 22, {420, 194}}};
  for (const auto& c : cases) {
    auto popover = makePopover(PreferredWireless::p2p, Environment::home, c.show);
    EXPECT_EQ(popover->preferredWirelessTitleVerticalConstraint()->constant(), c.constraint);
    EXPECT_EQ(popover->contentView()->size(), c.size);
    EXPECT_EQ(popover->popover()->size(), c.size);
  }
}

TEST_F(PopoverTest, SetUpStylesTheRows) {
  auto popover = makePopover(PreferredWireless::p2p, Environment::home);
  EXPECT_EQ(popover->contentView()->style(), Content::dark());
  EXPECT_EQ(popover->p2pButton()->style(), Content::dark().buttonStyle);
  EXPECT_EQ(popover->p2pButton()->secondaryImageView(), popover->p2pImageView());
  EXPECT_EQ(popover->publicButton()->secondaryImageView(), popover->environmentPublicImageView());
  EXPECT_EQ(popover->environmentTitle()->stringValue(), QStringLiteral("ENVIRONMENT"));
  EXPECT_FALSE(popover->p2pUnsupported()->isEnabled());
  EXPECT_FALSE(popover->p2pConnectivityDisabledButton()->isEnabled());
  ASSERT_TRUE(popover->checkmarkImage());
  // The check is the accent colour.
  const auto check = testing::firstOpaquePixel(popover->homeButton()->selectedImage());
  // Stops the test here when the image has no opaque pixel, since the next line dereferences the
  // optional.
  ASSERT_TRUE(check);
  EXPECT_TRUE(testing::sameRGB(*check, QColor(235, 0, 80)));
  // The checked row's icon takes the selected title colour.
  const auto icon = testing::firstOpaquePixel(popover->environmentHomeImageView()->image());
  ASSERT_TRUE(icon);
  EXPECT_TRUE(testing::sameRGB(*icon, toQColor(Content::dark().buttonStyle.selectedTitleColor)));
  ASSERT_NE(popover->contentView()->popoverBackground(), nullptr);
  EXPECT_EQ(popover->contentView()->popoverBackground()->size(), popover->popover()->size());
}

// The preference asks for peer-to-peer, but the operating system layer is absent. The row is then
// hidden and unchecked, Wi-Fi takes the check, and the unsupported notice shows instead of the
// disabled one.
TEST_F(PopoverTest, WithoutThePeerToPeerLayerWifiIsCheckedAndTheNoticeShows) {
  ConnectionOptions::setP2PAvailableOnOSForTesting(false);
  auto popover = makePopover(PreferredWireless::p2p, Environment::home);
  EXPECT_TRUE(popover->p2pButton()->isHidden());
  EXPECT_FALSE(popover->p2pButton()->isChecked());
  EXPECT_FALSE(popover->p2pUnsupported()->isHidden());
  EXPECT_TRUE(popover->p2pConnectivityDisabledButton()->isHidden());
  EXPECT_TRUE(popover->wifiButton()->isChecked());
}

TEST_F(PopoverTest, WithPeerToPeerSwitchedOffTheDisabledRowShows) {
  *p2pConnectivityEnabled = false;
  auto popover = makePopover(PreferredWireless::p2p, Environment::home);
  EXPECT_TRUE(popover->p2pButton()->isHidden());
  EXPECT_FALSE(popover->p2pButton()->isChecked());
  EXPECT_TRUE(popover->p2pUnsupported()->isHidden());
  EXPECT_FALSE(popover->p2pConnectivityDisabledButton()->isHidden());
  EXPECT_TRUE(popover->wifiButton()->isChecked());
  // The logged mode is still p2p although the Wi-Fi row has the check: the preference is kept as
  // it was set, and only the rows fall back.
  EXPECT_TRUE(log.waitFor("didset popover's preferred wireless mode: p2p, p2p connectivity enabled: false"));
}

TEST_F(PopoverTest, ThePreferenceChecksItsRow) {
  const struct {
    PreferredWireless mode;
    bool p2p;
  } cases[] = {{PreferredWireless::p2p, true}, {PreferredWireless::wifi, false}};
  for (const auto& c : cases) {
    // The environment is public here, so the second pair of rows is checked with the public row on
    // and the home row off for both wireless choices.
    auto popover = makePopover(c.mode, Environment::publicSpace);
    EXPECT_FALSE(popover->p2pButton()->isHidden());
    EXPECT_EQ(popover->p2pButton()->isChecked(), c.p2p);
    EXPECT_EQ(popover->wifiButton()->isChecked(), !c.p2p);
    EXPECT_TRUE(popover->p2pUnsupported()->isHidden());
    EXPECT_TRUE(popover->publicButton()->isChecked());
    EXPECT_FALSE(popover->homeButton()->isChecked());
  }
}

// Wi-Fi is checked from the start, so neither click changes the selection. A checkable button
// could toggle itself off on such a click; the row must stay on, and both clicks still reach the
// delegate.
TEST_F(PopoverTest, ClickingTheCheckedRowKeepsItAndTellsTheDelegateAgain) {
  auto popover = makePopover(PreferredWireless::wifi, Environment::home);
  popover->wifiButton()->click();
  popover->wifiButton()->click();
  EXPECT_TRUE(popover->wifiButton()->isChecked());
  EXPECT_FALSE(popover->p2pButton()->isChecked());
  EXPECT_EQ(delegate->wireless, (std::vector{PreferredWireless::wifi, PreferredWireless::wifi}));
  // The message holds an en dash and a no-break space, so both are written as escapes; an ordinary
  // hyphen or space would match nothing.
  EXPECT_EQ(log.count("preferred wireless \u2013\u00a0p2p: 0, wireless: 1"), 2u);

  // Home is already checked, yet its click is reported too, which is why the list below starts
  // with home before publicSpace.
  popover->homeButton()->click();
  popover->publicButton()->click();
  EXPECT_TRUE(popover->publicButton()->isChecked());
  EXPECT_FALSE(popover->homeButton()->isChecked());
  EXPECT_EQ(delegate->environments, (std::vector{Environment::home, Environment::publicSpace}));

  // Another sender leaves both rows off and tells nobody.
  QWidget other;
  QPushButton stranger(&other);
  popover->preferredWirelessChanged(&stranger);
  EXPECT_FALSE(popover->wifiButton()->isChecked());
  EXPECT_FALSE(popover->p2pButton()->isChecked());
  EXPECT_EQ(delegate->wireless.size(), 2u);
}

// Changes in the stored settings must reach a popover that is already open. Office mode true moves
// the check to the public row, and priority false moves it to Wi-Fi.
TEST_F(PopoverTest, ChangesMadeElsewhereMoveTheCheckWhileOpen) {
  auto popover = makePopover(PreferredWireless::p2p, Environment::home);
  popover->showRelativeTo(popover->popover());
  root->connectivity()->setOfficeMode(true);
  waitFor([&] { return popover->publicButton()->isChecked(); });
  EXPECT_FALSE(popover->homeButton()->isChecked());
  EXPECT_EQ(popover->environmentMode(), Environment::publicSpace);

  root->connectivity()->setDirectLinkWifiPriorityEnabled(false);
  waitFor([&] { return popover->wifiButton()->isChecked(); });
  EXPECT_EQ(popover->preferredWirelessMode(), PreferredWireless::wifi);
  // Only the rows follow a change made elsewhere. Reporting it to the delegate would turn an
  // incoming change into a new choice by the user.
  EXPECT_TRUE(delegate->wireless.empty());
}

TEST_F(PopoverTest, ClosingReportsTheChecksAndWritesNothing) {
  root->connectivity()->setOfficeMode(false);
  root->connectivity()->setDirectLinkWifiPriorityEnabled(true);
  // Taken after the two writes above, so the comparison at the end covers only what the popover
  // does.
  const auto before = storedJSON("connectivity.office_mode");
  auto popover = makePopover(PreferredWireless::p2p, Environment::home);
  QWidget anchor;
  anchor.resize(100, 20);
  anchor.show();
  popover->showRelativeTo(&anchor);
  EXPECT_TRUE(popover->isPresenting());
  // QRect::bottom() is the last row inside the rectangle. With the anchor's top at 300 the popover
  // may end at 300 at the latest, so it opens above the anchor.
  EXPECT_LT(popover->popover()->geometry().bottom(), anchor.mapToGlobal(QPoint(0, 0)).y() + 1);
  popover->publicButton()->click();
  popover->close();
  EXPECT_FALSE(popover->isPresenting());
  ASSERT_EQ(delegate->closes.size(), 1u);
  // The first value is the peer-to-peer check left from the setup, the second the public row
  // clicked just before closing.
  EXPECT_EQ(delegate->closes[0], std::make_pair(true, true));
  EXPECT_EQ(storedJSON("connectivity.office_mode"), before);
}

}  // namespace
}  // namespace app::connection_options
