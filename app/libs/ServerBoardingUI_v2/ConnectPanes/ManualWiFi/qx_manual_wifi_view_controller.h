// QXManualWiFiViewController: the pane for connecting by hand: the pairing QR code and its text,
// the address the tablet can type (its four numbers shown only by the display product), the
// interface it belongs to, the other interfaces' addresses, and the check box that keeps the
// manual-connection button on the home screen. It refreshes once when set up; the signal ring runs
// until shutdown. Main thread only; made with std::make_shared.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QPlainTextEdit>

#include <array>
#include <functional>
#include <memory>

#include "app/libs/QRCode/ServerUI/qx_qrcode_provider.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_connectivity_system.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/Discovery/qx_radio_signal_view.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/qx_tessaron_panes.h"
#include "app/libs/InterfaceHelpers/qx_main_queue_repeating_timer.h"

namespace app::server_boarding::connect_panes {

struct QXManualWiFiEnvironment {
  tessaron_panes::QXPaneEnvironment panes;
  // None: a QXQRCodeImageRep over the shared host.
  std::function<std::unique_ptr<qrcode::QXQRCodeProvider>()> makeProvider;
  // None: the framework's default IPv4 address (QXDefaultIPv4Address).
  std::function<std::optional<std::string>()> defaultAddress;
  // None: the connection options' node, else the state tree's.
  std::shared_ptr<runtime_system::TRConnectivitySystem> connectivity;

  QXManualWiFiEnvironment resolved() const;
};

class QXManualWiFiViewController final : public QXBoardingViewController {
 public:
  static constexpr double kRefreshInterval = 2.0;

  explicit QXManualWiFiViewController(QXManualWiFiEnvironment environment = {});
  ~QXManualWiFiViewController() override;

  void setupUI() override;
  void shutdown() override;
  void buildInAnimationInit() override;
  void buildInAnimation(std::function<void()> completion) override;
  void buildOutAnimation(std::function<void()> completion) override;

  const std::shared_ptr<qrcode::QXQRCodeProvider>& QRCodeProvider() const { return provider_; }
  void setQRCodeProvider(std::shared_ptr<qrcode::QXQRCodeProvider> provider) { provider_ = std::move(provider); }
  const std::optional<std::string>& errorMessageString() const { return errorMessage_; }
  void setErrorMessageString(std::optional<std::string> message);

  void startRefreshTimer();
  void stopRefreshTimer();
  bool refreshTimerRunning() const { return refreshTimer_ != nullptr; }
  void refreshTimerCallback();
  void showManualConnectionInHomeAction();

  QLabel* QRCodeImageView() const { return qrCodeImageView_; }
  QLabel* QRCodePayloadTextField() const { return payloadTextField_; }
  QLabel* interfaceTextField() const { return interfaceTextField_; }
  QLabel* fieldTextField(std::size_t index) const { return fields_.at(index); }
  QLabel* othersLabel() const { return othersLabel_; }
  QPlainTextEdit* othersTextView() const { return othersTextView_; }
  QWidget* magicNumbersContainerView() const { return magicNumbersContainerView_; }
  QWidget* connectingMacContainerView() const { return connectingMacContainerView_; }
  QLabel* errorMessageTextField() const { return errorMessageTextField_; }
  tessaron_panes::QXRadioSignalView* radioSignalView() const { return radioSignalView_; }
  QAbstractButton* showManualConnectionInHomeButton() const { return showManualConnectionInHomeButton_; }

 protected:
  void awakeFromNib() override;

 private:
  QXManualWiFiEnvironment manual_;
  std::shared_ptr<qrcode::QXQRCodeProvider> provider_;
  std::optional<std::string> errorMessage_;
  std::unique_ptr<interface_helpers::QXMainQueueRepeatingTimer> refreshTimer_;
  QPointer<QLabel> qrCodeImageView_;
  QPointer<QLabel> payloadTextField_;
  QPointer<QLabel> interfaceTextField_;
  std::array<QPointer<QLabel>, 4> fields_;
  QPointer<QLabel> othersLabel_;
  QPointer<QPlainTextEdit> othersTextView_;
  QPointer<QWidget> magicNumbersContainerView_;
  QPointer<QWidget> connectingMacContainerView_;
  QPointer<QLabel> errorMessageTextField_;
  QPointer<tessaron_panes::QXRadioSignalView> radioSignalView_;
  QPointer<QAbstractButton> showManualConnectionInHomeButton_;
};

}  // namespace app::server_boarding::connect_panes
