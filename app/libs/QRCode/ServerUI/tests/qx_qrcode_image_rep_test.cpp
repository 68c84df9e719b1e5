/*
 * Checks the pairing image rep and the QR window without a real host or network: the rep gets its
 * payload, addresses, interfaces and log as lambdas, and the window gets a factory that builds
 * such a rep. The lambdas read the test's variables when they are called, so a test can change a
 * variable and look at the same rep or window again. The last test works on the application's
 * shared window instead and closes it at the end, which leaves no window open behind it.
 */
#include "app/libs/QRCode/ServerUI/qx_qrcode_image_rep.h"

#include <QtCore/QCoreApplication>
#include <QtCore/QEvent>

#include <gtest/gtest.h>

#include <QPointer>

#include "app/libs/QRCode/ServerUI/qx_qrcode_server_window_controller.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_window_level.h"

namespace app::qrcode {
namespace {

namespace sc = platform::systemconfiguration;

// The last field is the same for each IPv4 entry, and no expectation depends on it.
sc::InterfaceAddress v4(std::string interface, std::uint8_t a, std::uint8_t b, std::uint8_t c, std::uint8_t d) {
  return {std::move(interface), sc::IpAddress::v4_from(a, b, c, d), 24};
}

sc::InterfaceAddress v6(std::string interface) {
  sc::IpAddress ip;
  ip.v6 = true;
  ip.bytes[15] = 1;
  return {std::move(interface), ip, 64};
}

// As made, it is a host without a payload, with an empty (not failed) address list and no
// interfaces. The lambdas made by rep() capture this fixture, so it must outlive the rep and stay
// in place.
struct Fixture {
  std::optional<QXQRCodePayload> payload;
  std::expected<std::vector<sc::InterfaceAddress>, std::error_code> addresses;
  std::vector<sc::NetworkInterface> interfaces;
  std::vector<std::string> errors;

  QXQRCodeImageRep rep() {
    return QXQRCodeImageRep({[this] { return payload; }, [this] { return addresses; }, [this] { return interfaces; },
                             [this](framework::foundation::QXLogLevel level, std::string_view, int,
                                    const std::string& message) {
                               // Lines of other levels are dropped, so the exact comparisons of
                               // `errors` hold whatever else the rep logs.
                               if (level == framework::foundation::QXLogLevel::Error) errors.push_back(message);
                             }});
  }
};

using Map = std::map<std::string, std::string>;
using Main = std::optional<std::pair<std::string, std::string>>;

TEST(QRCodeImageRep, InterfacesSkipOtherFamiliesAndUnusableAddressesAndTheLastWins) {
  struct Case {
    std::string name;
    std::expected<std::vector<sc::InterfaceAddress>, std::error_code> addresses;
    std::vector<sc::NetworkInterface> interfaces;
    Map all;
    Main main;
  };
  const sc::NetworkInterface wlan{"wlan0", std::nullopt, sc::InterfaceKind::IEEE80211};
  const sc::NetworkInterface eth{"eth0", std::nullopt, sc::InterfaceKind::Ethernet};
  const std::vector<Case> cases{
      {"skipped and replaced",
       std::vector{v4("lo", 127, 0, 0, 1), v4("eth0", 0, 0, 0, 0), v6("eth0"), v4("eth0", 10, 0, 0, 2),
                   v4("eth0", 10, 0, 0, 3)},
       {eth},
       Map{{"eth0", "10.0.0.3"}},
       Main{{"eth0", "10.0.0.3"}}},
      {"Wi-Fi preferred over an earlier name",
       std::vector{v4("eth0", 10, 0, 0, 2), v4("wlan0", 192, 168, 1, 5)},
       {eth, wlan},
       Map{{"eth0", "10.0.0.2"}, {"wlan0", "192.168.1.5"}},
       Main{{"wlan0", "192.168.1.5"}}},
      {"no Wi-Fi: first name in order",
       std::vector{v4("veth1", 10, 1, 0, 2), v4("eth0", 10, 0, 0, 2)},
       {eth},
       Map{{"eth0", "10.0.0.2"}, {"veth1", "10.1.0.2"}},
       Main{{"eth0", "10.0.0.2"}}},
      {"Wi-Fi without an address is passed over",
       std::vector{v4("eth0", 10, 0, 0, 2)},
       {wlan, eth},
       Map{{"eth0", "10.0.0.2"}},
       Main{{"eth0", "10.0.0.2"}}},
      {"none at all", std::vector{v4("lo", 127, 0, 0, 1)}, {wlan}, Map{}, Main{}},
      {"the walk fails", std::unexpected(std::make_error_code(std::errc::permission_denied)), {wlan}, Map{}, Main{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.addresses = c.addresses;
    f.interfaces = c.interfaces;
    auto rep = f.rep();
    // A failed address walk is expected to look like a host without addresses: an empty map and no
    // main interface, with no error reaching the caller.
    EXPECT_EQ(rep.ipv4Interfaces(), c.all);
    EXPECT_EQ(rep.mainInterface(), c.main);
  }
}

// An alias counts only when it has text: eth1 has an empty one and falls back to its kind,
// "Ethernet". Two entries must be missing from the result: tun0, a virtual interface without an
// alias, and the one whose interface name is empty, although it has an alias.
TEST(QRCodeImageRep, DisplayNamesTakeTheAliasElseTheKind) {
  Fixture f;
  f.addresses = std::vector<sc::InterfaceAddress>{};
  f.interfaces = {{"wlan0", std::nullopt, sc::InterfaceKind::IEEE80211},
                  {"eth0", "Office LAN", sc::InterfaceKind::Ethernet},
                  {"eth1", std::string{}, sc::InterfaceKind::Ethernet},
                  {"tb0", std::nullopt, sc::InterfaceKind::Thunderbolt},
                  {"tun0", std::nullopt, sc::InterfaceKind::Virtual},
                  {"", "nameless", sc::InterfaceKind::Ethernet}};
  EXPECT_EQ(f.rep().interfaceNames(),
            (Map{{"wlan0", "Wi-Fi"}, {"eth0", "Office LAN"}, {"eth1", "Ethernet"}, {"tb0", "Thunderbolt"}}));
}

TEST(QRCodeImageRep, PayloadIsTakenOnDemandAndItsAbsenceLoggedWithoutItsText) {
  Fixture f;
  auto rep = f.rep();
  EXPECT_FALSE(rep.payloadString());
  EXPECT_FALSE(rep.image());
  EXPECT_FALSE(rep.errorString());
  // Three questions were asked, but two lines are expected. They are compared whole, so any
  // further error line would fail here.
  EXPECT_EQ(f.errors, (std::vector<std::string>{"Failed to generate payload string", "Failed to generate payload string"}));
  f.errors.clear();
  // 25 bytes are a 5 x 5 matrix, all dark.
  f.payload = QXQRCodePayload{"SECRET-PAIRING-TEXT", std::vector<std::uint8_t>(25, 1)};
  rep.reload();
  EXPECT_EQ(rep.payloadString(), "SECRET-PAIRING-TEXT");
  ASSERT_TRUE(rep.image());
  EXPECT_EQ(rep.image()->width(), 1024);
  EXPECT_TRUE(f.errors.empty());
  // A payload whose text came without modules shows the text and no image.
  f.payload = QXQRCodePayload{"TEXT-ONLY", {}};
  rep.reload();
  EXPECT_EQ(rep.payloadString(), "TEXT-ONLY");
  // image() is not called for this payload, so the line comes from reload() or payloadString()
  // already trying to draw the empty matrix.
  EXPECT_EQ(f.errors, std::vector<std::string>{"srcImageRef image"});
}

// The factory captures `payload` by reference, so a provider made after the assignment below sees
// the new value while the controller stays the same.
TEST(QRCodeServerWindow, ShowsTheCodeAtItsLevelAndRecomputesOnActivation) {
  std::optional<QXQRCodePayload> payload;
  int made = 0;
  QXQRCodeServerWindowController controller([&] {
    ++made;
    return std::make_unique<QXQRCodeImageRep>(QXQRCodeImageRepEnvironment{
        [&] { return payload; }, [] { return std::vector<sc::InterfaceAddress>{}; },
        [] { return std::vector<sc::NetworkInterface>{}; }, [](auto, auto, auto, const auto&) {}});
  });
  controller.update();
  EXPECT_EQ(controller.payloadField()->text(), "No Connection?");
  EXPECT_TRUE(controller.qrcodeImageView()->pixmap().isNull());
  payload = QXQRCodePayload{"PAIR-ME", std::vector<std::uint8_t>(21 * 21, 1)};
  controller.showWindow();
  EXPECT_TRUE(controller.window()->isVisible());
  EXPECT_EQ(app::screen_manager_ui::QXWindowLevel(*controller.window()), QXQRCodeServerWindowController::kWindowLevel);
  // Sent by hand, so the recomputation is tested even where the platform never activates the
  // window.
  QEvent activate(QEvent::WindowActivate);
  QCoreApplication::sendEvent(controller.window(), &activate);
  EXPECT_EQ(controller.payloadField()->text(), "PAIR-ME");
  EXPECT_EQ(controller.qrcodeImageView()->pixmap().width(), 1024);
  // A lower bound, because showing the window may bring activations of its own besides the one
  // sent here.
  EXPECT_GE(made, 2);
}

TEST(QRCodeServerWindow, TheApplicationsWindowClosedOnConnectionIsMadeAfreshNextTime) {
  QXQRCodeServerWindowController* first = &QXShowQRCodeServerWindow();
  ASSERT_TRUE(QXQRCodeServerWindowIsShown());
  // Closing destroys the controller and leaves `first` dangling, so the window is watched through
  // a QPointer, which turns null when the widget is deleted.
  QPointer<QWidget> window = first->window();
  QXCloseQRCodeServerWindow();
  EXPECT_FALSE(QXQRCodeServerWindowIsShown());
  EXPECT_TRUE(window.isNull()) << "the window goes with its controller";
  QXCloseQRCodeServerWindow();  // none to close
  EXPECT_TRUE(QXShowQRCodeServerWindow().window()->isVisible());
  QXCloseQRCodeServerWindow();
}

}  // namespace
}  // namespace app::qrcode
