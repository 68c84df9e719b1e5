// QXConnectViewController: the pane telling how to connect the tablet: over Wi-Fi (texts that
// follow the office mode at once), or by cable, with the signal ring around the dog, a more-info
// link and a manual Wi-Fi button. As the last step of the first-time flow (with a boarding context)
// it builds in like a sheet and its manual Wi-Fi button pushes the manual Wi-Fi pane; shown on its
// own it plays a longer introduction. A discovery pane. Main thread only; made with
// std::make_shared.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>

#include <functional>
#include <memory>

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_connectivity_system.h"
#include "app/libs/ServerBoardingUI_v2/ConnectPanes/ManualWiFi/qx_manual_wifi_view_controller.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/Discovery/qx_radio_signal_view.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/qx_tessaron_panes.h"

namespace app::server_boarding::connect_panes {

struct QXConnectEnvironment {
  QXManualWiFiEnvironment manualWiFi;  // its panes and connectivity serve this pane too
  // None: ConnectionOptionsViewController::P2PAvailableOnOS().
  std::function<bool()> p2pAvailable;

  QXConnectEnvironment resolved() const;
};

class QXConnectViewController final : public QXBoardingViewController,
                                      public runtime_system::QXCoreStateSystemKeypathObserver {
 public:
  explicit QXConnectViewController(QXConnectEnvironment environment = {});
  ~QXConnectViewController() override;

  void setupUI() override;
  void shutdown() override;
  void buildInAnimationInit() override;
  void buildInAnimation(std::function<void()> completion) override;
  void buildOutAnimation(std::function<void()> completion) override;
  void buildInAnimationSheetInit();
  void buildInAnimationSheetWithDelay(double delay, std::function<void()> completion);
  bool isDiscoveryPane() const override { return true; }
  framework::foundation::CGSize expectedSize() const override { return {920, 550}; }

  void systemDidChangeKeypath(runtime_system::QXCoreStateSystem& system, const std::string& keypath) override;
  void moreInfoButtonAction();
  void manualWiFiButtonAction();
  void setMoreInfoTarget(QXBoardingTargetAction target) { moreInfoTarget_ = std::move(target); }
  void setManualWiFiTarget(QXBoardingTargetAction target) { manualWiFiTarget_ = std::move(target); }

  tessaron_panes::QXRadioSignalView* radioSignalView() const { return radioSignalView_; }
  QLabel* dogImageView() const { return dogImageView_; }
  QWidget* wifiInfoView() const { return wifiInfoView_; }
  QLabel* wifiTitleLabel() const { return wifiTitleLabel_; }
  QLabel* wifiSubtitleLabel() const { return wifiSubtitleLabel_; }
  QWidget* orView() const { return orView_; }
  QWidget* usbInfoView() const { return usbInfoView_; }
  QAbstractButton* manualWiFiButton() const { return manualWiFiButton_; }
  QXBoardingLinkButton* moreInfoButton() const { return moreInfoButton_; }
  QLabel* usbCableLabel() const { return usbCableLabel_; }

 protected:
  void awakeFromNib() override;
  void viewDidLoad() override;

 private:
  std::shared_ptr<QXConnectViewController> self();
  void setWifiLabels();
  // The texts' widgets at the sizes their texts ask: More info at its size hint, the Wi-Fi
  // subtitle at its height for its width, its sheet grown upwards above the "or" line.
  void fitTexts();
  // One animation group of the pane's environment, holding the pane weakly.
  void animate(tessaron_panes::QXPaneTime duration, tessaron_panes::QXPaneTime delay,
               std::function<void(QXConnectViewController&)> animations, std::function<void()> completion);

  QXConnectEnvironment connect_;
  bool observing_ = false;
  QXBoardingTargetAction moreInfoTarget_;
  QXBoardingTargetAction manualWiFiTarget_;
  QRect dogFrame_;
  QRect heroFrame_;
  QRect wifiInfoFrame_;
  QRect orFrame_;
  QRect usbInfoFrame_;
  double subtitleAlpha_ = 1;
  QPointer<tessaron_panes::QXRadioSignalView> radioSignalView_;
  QPointer<QLabel> dogImageView_;
  QPointer<QWidget> wifiInfoView_;
  QPointer<QLabel> wifiTitleLabel_;
  QPointer<QLabel> wifiSubtitleLabel_;
  QPointer<QWidget> orView_;
  QPointer<QWidget> usbInfoView_;
  QPointer<QAbstractButton> manualWiFiButton_;
  QPointer<QXBoardingLinkButton> moreInfoButton_;
  QPointer<QLabel> usbCableLabel_;
};

}  // namespace app::server_boarding::connect_panes
