// The manual Wi-Fi pane: its refresh over a scripted provider and scripted address exports, and the
// pane's widgets on the offscreen platform.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>

#include "app/libs/ServerBoardingUI_v2/ConnectPanes/ManualWiFi/qx_manual_wifi_refresh.h"
#include "app/libs/ServerBoardingUI_v2/ConnectPanes/ManualWiFi/qx_manual_wifi_view_controller.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/tests/panes_fixture.h"
#include "platform/foundation/qx_error.h"

namespace app::server_boarding::connect_panes {
namespace {

using Map = std::map<std::string, std::string>;

// A provider whose answers are public fields that a test sets directly. reload() only counts, so a
// refresh never alters the script. Error and payload are independent: a scripted error leaves the
// default payload in place, and it is up to the refresh to withhold it.
class ScriptedProvider final : public qrcode::QXQRCodeProvider {
 public:
  std::optional<std::string> error;
  std::optional<std::string> payload = "PAIRING-TEXT";
  Map interfaces;
  Map names;
  std::optional<std::pair<std::string, std::string>> main;
  int reloads = 0;

  // The picture exists exactly when there is a payload; its content is irrelevant, as tests only
  // ask whether there is one.
  std::optional<QImage> image() override { return payload ? std::optional(QImage(8, 8, QImage::Format_RGBA8888)) : std::nullopt; }
  std::optional<std::string> payloadString() override { return payload; }
  std::optional<std::string> errorString() override { return error; }
  void reload() override { ++reloads; }
  Map ipv4Interfaces() override { return interfaces; }
  Map interfaceNames() override { return names; }
  std::optional<std::pair<std::string, std::string>> mainInterface() override { return main; }
};

using Fields = std::array<std::string, 4>;

TEST(ManualWiFiRefresh, AddressesInterfacesAndOthers) {
  struct Case {
    std::string name;
    Map interfaces;
    std::optional<std::pair<std::string, std::string>> main;
    std::optional<std::string> defaultAddress;
    std::string interfaceName;
    Fields fields;
    std::optional<std::string> others;
  };
  const Map names{{"wlan0", "Wi-Fi"}, {"eth0", "Ethernet"}};
  const std::vector<Case> cases{
      {"no default: the main interface, the other listed with its display name",
       {{"eth0", "10.0.0.2"}, {"wlan0", "192.168.1.5"}},
       std::pair{"wlan0", "192.168.1.5"},
       std::nullopt,
       "wlan0",
       {"192", "168", "1", "5"},
       "10.0.0.2 (Ethernet)"},
      {"the default address names its interface",
       {{"eth0", "10.0.0.2"}, {"wlan0", "192.168.1.5"}},
       std::pair{"wlan0", "192.168.1.5"},
       "10.0.0.2",
       "eth0",
       {"10", "0", "0", "2"},
       "192.168.1.5 (Wi-Fi)"},
      {"a default address of no interface lists every interface",
       {{"eth0", "10.0.0.2"}, {"veth9", "10.9.0.1"}},
       std::pair{"eth0", "10.0.0.2"},
       "172.16.0.7",
       "",
       {"172", "16", "0", "7"},
       "10.0.0.2 (Ethernet), \n10.9.0.1 (veth9)"},
      {"none at all", {}, std::nullopt, std::nullopt, "-", {"-", "-", "-", "-"}, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedProvider provider;
    provider.interfaces = c.interfaces;
    provider.names = names;
    provider.main = c.main;
    const auto shown = QXRefreshManualWiFi(provider, c.defaultAddress, framework::foundation::QXLogWriter([](auto...) {}));
    // One refresh must reload the provider exactly once.
    EXPECT_EQ(provider.reloads, 1);
    EXPECT_FALSE(shown.errorMessage);
    // Missing addresses don't hide the code: the case with no interfaces still expects the code
    // and its payload.
    EXPECT_TRUE(shown.showCode);
    EXPECT_EQ(shown.payload, "PAIRING-TEXT");
    EXPECT_EQ(shown.interfaceName, c.interfaceName);
    EXPECT_EQ(shown.fields, c.fields);
    EXPECT_EQ(shown.others, c.others);
  }
}

TEST(ManualWiFiRefresh, ProviderErrorShowsDashesAndNothingElse) {
  ScriptedProvider provider;
  provider.error = "Something went wrong";
  provider.interfaces = {{"eth0", "10.0.0.2"}};
  const auto shown = QXRefreshManualWiFi(provider, "10.0.0.2", framework::foundation::QXLogWriter([](auto...) {}));
  EXPECT_EQ(shown.errorMessage, "Something went wrong");
  EXPECT_EQ(shown.fields, (Fields{"-", "-", "-", "-"}));
  EXPECT_FALSE(shown.showCode);
  EXPECT_FALSE(shown.interfaceName);
  EXPECT_FALSE(shown.others);
}

// The scripted export: what the next call answers, and what was freed.
struct ScriptedExport {
  // The state is static because functions() hands out plain function addresses, which can't carry
  // an object. It therefore outlives a case, and each case must set it again.
  static inline SorvikResult answer{};
  static inline std::vector<networks_ip_addr_t> addresses;
  // Counts calls to release, whereas freedCount counts just those that came with a non-empty list.
  static inline int frees = 0;
  static inline int freedCount = 0;

  // Fills the list on code 0 and otherwise leaves the caller's struct untouched. After a failure,
  // release therefore sees whatever the caller initialised it with, and the expected count of zero
  // freed lists depends on that being empty.
  static SorvikResult call(networks_ipv4_addresses_t* out) {
    if (answer.code == 0) {
      auto* list = static_cast<networks_ip_addr_t*>(std::malloc(sizeof(networks_ip_addr_t) * addresses.size()));
      std::copy(addresses.begin(), addresses.end(), list);
      *out = {list, addresses.size()};
    }
    return answer;
  }
  // Frees with std::free because call() allocates with std::malloc; the two have to stay paired.
  static SorvikResult release(networks_ipv4_addresses_t list) {
    ++frees;
    if (list.count != 0) {
      ++freedCount;
      std::free(list.addresses);
    }
    return {};
  }
  static void freeText(char* text) { std::free(text); }
  static QXNetworksFunctions functions() { return {&call, &release, &freeText}; }
};

// Makes a heap copy, with one extra byte for the terminator, that freeText can give to std::free.
// A string literal in its place could not be freed. Once the message has been freed it can't be
// reused, so each failing answer gets its own copy.
char* text(const char* value) {
  char* copy = static_cast<char*>(std::malloc(std::strlen(value) + 1));
  std::strcpy(copy, value);
  return copy;
}

TEST(ManualWiFiRefresh, DefaultAddressFromTheExportIsReleasedOnceWhateverItAnswers) {
  struct Case {
    std::string name;
    std::int32_t code;
    std::vector<networks_ip_addr_t> addresses;
    std::optional<std::string> expected;
    int freedLists;
  };
  const std::vector<Case> cases{
      {"the first of two", 0, {{{192, 168, 1, 5}}, {{10, 0, 0, 2}}}, "192.168.1.5", 1},
      {"query failed: 3009", 3009, {}, std::nullopt, 0},
      {"no eligible address: 3012", 3012, {}, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedExport::answer = {c.code, c.code != 0 ? text("networks error: scripted") : nullptr};
    ScriptedExport::addresses = c.addresses;
    ScriptedExport::frees = 0;
    ScriptedExport::freedCount = 0;
    EXPECT_EQ(QXDefaultIPv4Address(ScriptedExport::functions()), c.expected);
    EXPECT_EQ(ScriptedExport::frees, 1);
    EXPECT_EQ(ScriptedExport::freedCount, c.freedLists);
  }
  // Unlike the two codes in the table, 3008 is raised as an exception instead of being turned into
  // an empty result.
  ScriptedExport::answer = {3008, text("caught at the boundary")};
  EXPECT_THROW(QXDefaultIPv4Address(ScriptedExport::functions()), platform::foundation::NamedException);
}

// Runs the whole pane over the script. Loading the view already refreshes, so a test has to fill
// in provider and defaultAddress before it calls makePane.
class ManualWiFiPaneTest : public tessaron_panes::testing::PanesTest {
 protected:
  std::shared_ptr<ScriptedProvider> provider = std::make_shared<ScriptedProvider>();
  std::optional<std::string> defaultAddress;

  std::shared_ptr<QXManualWiFiViewController> makePane() {
    QXManualWiFiEnvironment env;
    env.panes = paneEnvironment();
    env.makeProvider = [this] {
      // The pane owns its provider; the test keeps reading this one's script.
      struct Forwarding final : qrcode::QXQRCodeProvider {
        // Calls are passed on as they come, so a change to the script after the pane was made is
        // seen at its next refresh.
        std::shared_ptr<ScriptedProvider> to;
        std::optional<QImage> image() override { return to->image(); }
        std::optional<std::string> payloadString() override { return to->payloadString(); }
        std::optional<std::string> errorString() override { return to->errorString(); }
        void reload() override { to->reload(); }
        Map ipv4Interfaces() override { return to->ipv4Interfaces(); }
        Map interfaceNames() override { return to->interfaceNames(); }
        std::optional<std::pair<std::string, std::string>> mainInterface() override { return to->mainInterface(); }
      };
      auto forwarding = std::make_unique<Forwarding>();
      forwarding->to = provider;
      return forwarding;
    };
    // Reads the member at the time of the call, through the fixture, so the pane must not ask for
    // it after the fixture is gone.
    env.defaultAddress = [this] { return defaultAddress; };
    env.connectivity = root->connectivity();
    auto pane = std::make_shared<QXManualWiFiViewController>(env);
    pane->view();  // loading the view sets it up
    return pane;
  }
};

// No default address is set, so the main interface wlan0 supplies the four fields, and eth0 is
// left as the only other one.
TEST_F(ManualWiFiPaneTest, SetUpShowsTheCodeTheAddressAndTheOthersOnce) {
  provider->interfaces = {{"eth0", "10.0.0.2"}, {"wlan0", "192.168.1.5"}};
  provider->names = {{"eth0", "Ethernet"}};
  provider->main = std::pair{"wlan0", "192.168.1.5"};
  auto pane = makePane();
  EXPECT_EQ(provider->reloads, 1);
  EXPECT_EQ(pane->QRCodePayloadTextField()->text(), "PAIRING-TEXT");
  EXPECT_FALSE(pane->QRCodeImageView()->pixmap().isNull());
  EXPECT_EQ(pane->interfaceTextField()->text(), "wlan0");
  EXPECT_EQ(pane->fieldTextField(0)->text(), "192");
  EXPECT_EQ(pane->fieldTextField(3)->text(), "5");
  EXPECT_FALSE(pane->othersTextView()->isHidden());
  EXPECT_EQ(pane->othersTextView()->toPlainText(), "10.0.0.2 (Ethernet)");
  EXPECT_TRUE(pane->radioSignalView()->isAnimating());
  EXPECT_TRUE(pane->magicNumbersContainerView()->isHidden());  // only the display product shows them
  // Setting up refreshes once but starts no timer; that takes a call to startRefreshTimer.
  EXPECT_FALSE(pane->refreshTimerRunning());
  // The pairing text may appear on the pane but must not reach the log.
  for (const auto& line : log.messages()) EXPECT_EQ(line.find("PAIRING-TEXT"), std::string::npos) << line;
  pane->shutdown();
  EXPECT_FALSE(pane->radioSignalView()->isAnimating());
}

// The key starts at false, so two clicks take it to true and back. It is read straight after each
// click without running the queue, which makes the write synchronous.
TEST_F(ManualWiFiPaneTest, CheckBoxWritesTheConnectivityKeyAtOnce) {
  auto pane = makePane();
  root->connectivity()->setShowManualWifiButton(false);
  pane->showManualConnectionInHomeButton()->click();
  EXPECT_TRUE(root->connectivity()->showManualWifiButton());
  pane->showManualConnectionInHomeButton()->click();
  EXPECT_FALSE(root->connectivity()->showManualWifiButton());
}

TEST_F(ManualWiFiPaneTest, AnErrorHidesTheCodeAndTheTimerStopsWithoutAWindow) {
  provider->error = "Something went wrong";
  auto pane = makePane();
  EXPECT_EQ(pane->errorMessageTextField()->text(), "Something went wrong");
  EXPECT_TRUE(pane->QRCodeImageView()->isHidden());
  EXPECT_EQ(pane->fieldTextField(1)->text(), "-");
  // Clearing the message alone brings the code back, without another refresh.
  pane->setErrorMessageString(std::nullopt);
  EXPECT_FALSE(pane->QRCodeImageView()->isHidden());

  // Empties the log so that the counts below cover the timer alone.
  log.clear();
  pane->startRefreshTimer();
  // The second start must leave the running timer as it is and just log that it was already
  // started.
  pane->startRefreshTimer();
  EXPECT_EQ(log.count("already started"), 1u);
  // Two seconds equal kRefreshInterval, which is just enough for the first run.
  queue->advance(std::chrono::seconds(2));
  // The pane's view is in no window, so the timer's first run stops it.
  EXPECT_FALSE(pane->refreshTimerRunning());
  EXPECT_EQ(log.count("refresh timer still going, going to stop it"), 1u);
  // Set-up accounts for the first reload; starting the timer twice and letting it run adds one,
  // not two.
  EXPECT_EQ(provider->reloads, 2);
}

}  // namespace
}  // namespace app::server_boarding::connect_panes
