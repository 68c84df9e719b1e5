// QXDiscoveryViewController: the pane that waits for the tablet: the dog with its signal ring, the
// buttons that explain how to connect and offer a manual Wi-Fi connection, the current Wi-Fi
// network in the top-right corner (replaced there by the connection-options control), and in the
// display product a warning when the machine's limit of displays is reached. Wi-Fi counts as on
// when the Wi-Fi client names an interface whose link is up; a reachability monitor of that link
// and the office-mode key keep the label current. Main thread only; made with std::make_shared.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QLabel>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_connectivity_system.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/Discovery/qx_radio_signal_view.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/qx_tessaron_panes.h"
#include "app/libs/SharedUI/Store/tessa_store_button.h"
#include "platform/corewlan/wifi_client.h"
#include "platform/systemconfiguration/wifi_reachability.h"

namespace app::server_boarding::tessaron_panes {

struct QXDiscoveryEnvironment {
  QXPaneEnvironment panes;
  // None: the shared Wi-Fi client.
  std::shared_ptr<platform::corewlan::WifiClient> wifi;
  // Whether the named interface's link is up; none reads the kernel's operational state.
  std::function<bool(const std::string& interface)> linkUp;
  // None: the kernel's Wi-Fi reachability.
  std::function<std::shared_ptr<platform::systemconfiguration::WifiReachability>()> makeReachability;
  // None: QXScreenDisplayLimitReached() over this machine.
  std::function<bool()> displayLimitReached;
  // None: the connection options' node (the state tree's when that is empty too).
  std::shared_ptr<runtime_system::TRConnectivitySystem> connectivity;
  // What the shop button follows; none: the program's tree, the process's hub, the shared shop.
  std::optional<shared_ui::store::TessaStoreButtonEnvironment> store;

  QXDiscoveryEnvironment resolved() const;
};

// "up" in /sys/class/net/<interface>/operstate under `root`; false for a name that is no plain
// interface name.
bool QXInterfaceLinkIsUp(const std::string& interface, const std::string& root = "/");

class QXDiscoveryViewController final : public QXBoardingViewController,
                                        public runtime_system::QXCoreStateSystemKeypathObserver {
 public:
  explicit QXDiscoveryViewController(QXDiscoveryEnvironment environment = {});
  ~QXDiscoveryViewController() override;

  void setupUI() override;
  void setupConnectionOptions() override;
  void shutdown() override;
  void buildInAnimationInit() override;
  void buildInAnimation(std::function<void()> completion) override;
  void buildOutAnimation(std::function<void()> completion) override;
  bool isDiscoveryPane() const override { return true; }

  void connectInfoButtonAction();
  void wifiManualButtonAction();
  void setConnectInfoTarget(QXBoardingTargetAction target) { connectInfoTarget_ = std::move(target); }
  void setWifiManualTarget(QXBoardingTargetAction target) { wifiManualTarget_ = std::move(target); }

  void systemDidChangeKeypath(runtime_system::QXCoreStateSystem& system, const std::string& keypath) override;
  void updateWiFiNetworkLabel();

  QXBoardingLightButton* connectInfoButton() const { return connectInfoButton_; }
  QXBoardingLightButton* wifiManualButton() const { return wifiManualButton_; }
  interface_helpers::QXLineHeightTextField* wifiNetworkLabel() const { return wifiNetworkLabel_; }
  QLabel* wifiNetworkIcon() const { return wifiNetworkIcon_; }
  QWidget* centerDogheadContentView() const { return centerDogheadContentView_; }
  QWidget* otherContentView() const { return otherContentView_; }
  QXRadioSignalView* radioSignalView() const { return radioSignalView_; }
  shared_ui::store::TessaStoreButton* storeButton() const { return storeButton_; }
  QLabel* displayLimitWarningLabel() const { return displayLimitWarningLabel_; }
  // This pane's own control, in its content view (the base's stays unmade).
  const connection_options::ConnectionOptionsViewController::Ptr& connectionOptionsViewController() const {
    return connectionOptions_;
  }
  const std::shared_ptr<platform::systemconfiguration::WifiReachability>& reachability() const { return reachability_; }

 protected:
  void awakeFromNib() override;

 private:
  std::shared_ptr<QXDiscoveryViewController> self();

  QXDiscoveryEnvironment discovery_;
  bool inBaseSetup_ = false;
  bool observingOfficeMode_ = false;
  QXBoardingTargetAction connectInfoTarget_;
  QXBoardingTargetAction wifiManualTarget_;
  std::shared_ptr<platform::systemconfiguration::WifiReachability> reachability_;
  connection_options::ConnectionOptionsViewController::Ptr connectionOptions_;
  QPointer<QXBoardingLightButton> connectInfoButton_;
  QPointer<QXBoardingLightButton> wifiManualButton_;
  QPointer<interface_helpers::QXLineHeightTextField> wifiNetworkLabel_;
  QPointer<QLabel> wifiNetworkIcon_;
  QPointer<QWidget> centerDogheadContentView_;
  QPointer<QWidget> otherContentView_;
  QPointer<QXRadioSignalView> radioSignalView_;
  QPointer<shared_ui::store::TessaStoreButton> storeButton_;
  QPointer<QLabel> displayLimitWarningLabel_;
};

}  // namespace app::server_boarding::tessaron_panes
