/*
 * Checks the small connection indicator at two levels: the live controller, fed by changes to a
 * connectivity node, and the plain function that turns link type and signal into a picture and a
 * label. Changes reach the controller through queued work, so the tests set the node and then
 * drain until the expected look appears. Label and icon are judged as a pair, shown together or
 * hidden together.
 */
#include "app/libs/ServerBoardingUI_v2/ConnectionIndicator/qx_conn_indicator_view_controller.h"

#include <gtest/gtest.h>

#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_images.h"
#include "app/libs/ServerBoardingUI_v2/tests/boarding_ui_fixture.h"
#include "app/libs/ServerBoardingUI_v2/tests/pane_look.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_edition.h"
#include "framework/Networking/Connectivity/qx_host.h"

namespace app::server_boarding {
namespace {

class IndicatorTest : public testing::BoardingUITest {
 protected:
  void SetUp() override {
    // The base set-up comes first, since the indicator is built from its environment. TearDown()
    // goes the other way and drops the indicator before the base goes.
    BoardingUITest::SetUp();
    indicator = QXConnIndicatorViewController::create(environment().connectionIndicator);
    indicator->view();
  }
  void TearDown() override {
    indicator.reset();
    BoardingUITest::TearDown();
  }

  runtime_system::TRConnectivitySystem& connectivity() { return *root->connectivity(); }
  // Needs both parts visible, the exact text and name, and a picture that really loaded. When just
  // one part is hidden, neither this nor hidden() is true, so a half-updated indicator fails
  // either wait.
  bool shows(const std::string& label, const std::string& image) const {
    return !indicator->labelTextField()->isHidden() && !indicator->iconImageView()->isHidden() &&
           indicator->labelTextField()->text().toStdString() == label &&
           imageNameOf(*indicator->iconImageView()) == image && !indicator->iconImageView()->pixmap().isNull();
  }
  bool hidden() const { return indicator->labelTextField()->isHidden() && indicator->iconImageView()->isHidden(); }

  std::shared_ptr<QXConnIndicatorViewController> indicator;
};

TEST_F(IndicatorTest, HiddenWhileNotConnected) {
  connectivity().setCurrentDataLinkType(4);
  EXPECT_TRUE(drainUntil([&] { return hidden(); }));
  // The wait above may succeed before queued updates have run. Draining once more shows that none
  // of them reveals the indicator: a USB link type alone is not enough without a connection.
  queue->drain();
  EXPECT_TRUE(hidden());
}

// Connected, the indicator on the drawing edition's dark window shows its link in a text that reads.
TEST_F(IndicatorTest, ItsTextReadsOnTheDarkWindow) {
  ScopedBoardingEdition edition(QXBoardingEdition{false, true, false});
  auto dark = QXConnIndicatorViewController::create(environment().connectionIndicator);
  connectivity().setCurrentDataLinkType(4);
  connectivity().setConnected(true);
  QXBoardingModalView window;
  dark->view()->setParent(&window);
  window.setFixedSize(dark->view()->size());
  window.show();
  // The picture is judged only after the label is out, otherwise there would be no text to
  // measure.
  ASSERT_TRUE(drainUntil([&] { return !dark->labelTextField()->isHidden(); }));
  interface_helpers::testing::expectReadable(window, "boarding-connection-indicator", SCREENSHOT_DIR);
}

TEST_F(IndicatorTest, ConnectedOverUSBThenWiFiSteppingDownThenADisconnect) {
  connectivity().setCurrentDataLinkType(4);
  connectivity().setConnected(true);
  ASSERT_TRUE(drainUntil([&] { return shows("USB", "USBCable"); }));

  // Type and strength are two separate changes, so a look in between is possible; the wait accepts
  // only the final one.
  connectivity().setCurrentDataLinkType(2);
  connectivity().setSignalStrength(3);
  ASSERT_TRUE(drainUntil([&] { return shows("[sidebar/connection/highQuality]", "WiFiConnected-3"); }));
  connectivity().setSignalStrength(2);
  ASSERT_TRUE(drainUntil([&] { return shows("[sidebar/connection/mediumQuality]", "WiFiConnected-2"); }));
  connectivity().setSignalStrength(1);
  ASSERT_TRUE(drainUntil([&] { return shows("[sidebar/connection/lowQuality]", "WiFiConnected-1"); }));

  // A signal outside 1-3 has no quality to show: both go, as on a disconnect.
  connectivity().setSignalStrength(0);
  ASSERT_TRUE(drainUntil([&] { return hidden(); }));
  // A valid strength brings both parts back without a reconnect.
  connectivity().setSignalStrength(1);
  ASSERT_TRUE(drainUntil([&] { return shows("[sidebar/connection/lowQuality]", "WiFiConnected-1"); }));

  connectivity().setConnected(false);
  ASSERT_TRUE(drainUntil([&] { return hidden(); })) << "label and icon together";
}

TEST_F(IndicatorTest, TheInterfaceNoticeRereadsTheNode) {
  connectivity().setConnected(true);
  connectivity().setCurrentDataLinkType(3);
  ASSERT_TRUE(drainUntil([&] { return shows("Ethernet", "EthernetCable"); }));
  // The text is wiped by hand while the node stays as it was, so only the notice can restore it.
  // There is no drain afterwards: the update has to happen within the post itself.
  indicator->labelTextField()->setText(QString());
  notices.postNotificationName(
      std::string(framework::networking::connectivity::QXHostInterfaceStateDidChangeNotification));
  EXPECT_TRUE(shows("Ethernet", "EthernetCable"));
}

// Signal matters only for link type 2, where 0 and 4 fall outside 1-3 and give nothing, while 3
// gives the high quality pair. Types 3 to 6 give their content even at signal 0.
TEST(IndicatorContent, TheKindTable) {
  // Puts the key in brackets, which shows which labels are looked up and which, like "USB", are
  // fixed text.
  const auto key = [](const std::string& k) { return "[" + k + "]"; };
  using C = QXConnIndicatorContent;
  const struct {
    std::uint64_t link;
    std::uint64_t signal;
    std::optional<C> content;
  } cases[] = {
      {0, 3, std::nullopt},
      {1, 3, std::nullopt},
      {2, 0, std::nullopt},
      {2, 4, std::nullopt},
      {2, 3, C{"WiFiConnected-3", "[sidebar/connection/highQuality]"}},
      {3, 0, C{"EthernetCable", "Ethernet"}},
      {4, 0, C{"USBCable", "USB"}},
      {5, 0, C{"ThunderboltCable", "Thunderbolt"}},
      {6, 0, C{"dot.radiowaves.left.and.right", "Peer-to-Peer WiFi"}},
      {7, 0, std::nullopt},
      {8, 0, std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(connIndicatorContent(c.link, c.signal, key), c.content) << c.link << " " << c.signal;
    // A name in the table is no use unless it loads, so each picture is also fetched.
    if (c.content && c.content->imageName) {
      EXPECT_TRUE(boardingImageNamed(*c.content->imageName)) << c.link;
    }
  }
}

}  // namespace
}  // namespace app::server_boarding
