// The display product's set-up panes: its first pane, the panes the display session's state picks
// (plug, configuring, error, unsupported firmware), the Retina progress panes, and the firmware
// and legacy driver panes that stay available though nothing shows them. Each is made with
// std::make_shared; main thread only.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QLabel>
#include <QtWidgets/QProgressBar>
#include <QtWidgets/QPushButton>

#include <memory>
#include <optional>
#include <string>

#include "app/libs/ServerBoardingUI_v2/TessaronPanes/qx_pane_views.h"
#include "app/libs/ServerBoardingUI_v2/VexaPanes/qx_vexa_panes.h"
#include "platform/foundation/qx_error.h"

namespace app::server_boarding::vexa_panes {

// A pane of this folder: its environment and the form it is built from.
class VXPane : public QXBoardingViewController {
 public:
  VXPane(std::string className, SetupInterface setupInterface, VXPaneEnvironment environment);
  const VXPaneEnvironment& paneEnvironment() const { return vexa_; }

 protected:
  // Fades the four views of the set-up and firmware panes.
  void fadeTitleViews(double alpha, std::function<void()> completion);

 private:
  VXPaneEnvironment vexa_;
};

// The first pane of the product's first-time flow.
class VXSetupViewController : public VXPane {
 public:
  explicit VXSetupViewController(VXPaneEnvironment environment = {});
  VXSetupViewController(std::string className, SetupInterface setupInterface, VXPaneEnvironment environment);
  void buildInAnimationInit() override;
  void buildInAnimation(std::function<void()> completion) override;
  void buildOutAnimation(std::function<void()> completion) override;
};

class VXFWUpdateNeededViewController final : public VXSetupViewController {
 public:
  explicit VXFWUpdateNeededViewController(VXPaneEnvironment environment = {});
};

// Waits for the product; asks its flow forward once when the context reports it plugged.
class VXPlugViewController final : public VXPane {
 public:
  explicit VXPlugViewController(VXPaneEnvironment environment = {});
  void setupUI() override;
  void buildInAnimationInit() override;
  void buildInAnimation(std::function<void()> completion) override;
  void buildOutAnimation(std::function<void()> completion) override;
  bool shouldShow() const override;
  void boardingContextDidChange(const std::shared_ptr<QXBoardingFlowContext>& context) override;
  bool shouldShowConnectionButton() const override { return true; }

  QLabel* deviceImageView() const { return deviceImageView_; }
  bool movingForward() const { return movingForward_; }

 private:
  QPointer<QLabel> deviceImageView_;
  bool movingForward_ = false;
};

// Shown while the display is being configured.
class VXConfigViewController final : public VXPane {
 public:
  explicit VXConfigViewController(VXPaneEnvironment environment = {});
  void setupUI() override;
  void shutdown() override;

  interface_helpers::QXLineHeightTextField* warningLabel() const { return warningLabel_; }
  QProgressBar* spinnerView() const { return spinnerView_; }
  QWidget* displayLimitWarningLabel() const { return displayLimitWarningLabel_; }

 private:
  QPointer<interface_helpers::QXLineHeightTextField> warningLabel_;
  QPointer<QProgressBar> spinnerView_;
  QPointer<QWidget> displayLimitWarningLabel_;
};

class VXErrorViewController final : public VXPane {
 public:
  explicit VXErrorViewController(VXPaneEnvironment environment = {});
  // Nothing given: an empty description.
  static std::shared_ptr<VXErrorViewController> initWithErrorDescription(const std::optional<std::string>& description,
                                                                         VXPaneEnvironment environment = {});
  void setupUI() override;
  void setErrorDescription(const std::string& description);
  const std::string& errorDescription() const { return errorDescription_; }
  void buildInAnimationInit() override;
  void buildInAnimation(std::function<void()> completion) override;
  void buildOutAnimation(std::function<void()> completion) override;
  void clickedEmailButton();
  void clickedTryAgain();

  // Nothing in the application sets these; they choose the critical layout.
  bool criticalError = false;
  bool canContinue = false;
  bool dismissOnReplug = false;

  interface_helpers::QXLineHeightTextField* errorDescriptionTextField() const { return errorDescriptionTextField_; }
  QLabel* deviceImageView() const { return deviceImageView_; }
  QXBoardingLightButton* tryAgainButton() const { return tryAgainButton_; }
  QPushButton* supportEmailButton() const { return supportEmailButton_; }
  tessaron_panes::QXCenterYConstraint* deviceImageVerticalConstraint() const { return deviceImageVerticalConstraint_; }

 private:
  std::string errorDescription_;
  QPointer<interface_helpers::QXLineHeightTextField> errorDescriptionTextField_;
  QPointer<QLabel> deviceImageView_;
  QPointer<QXBoardingLightButton> tryAgainButton_;
  QPointer<QPushButton> supportEmailButton_;
  QPointer<tessaron_panes::QXCenterYConstraint> deviceImageVerticalConstraint_;
};

class VXUnsupportedFirmwareViewController final : public VXPane {
 public:
  explicit VXUnsupportedFirmwareViewController(VXPaneEnvironment environment = {});
  void setupUI() override;
};

// The progress pane while the display is rebuilt with or without Retina, turned into an error
// pane by displayError.
class VXRetinaViewController : public VXPane {
 public:
  VXRetinaViewController(std::string className, SetupInterface setupInterface, std::string errorTitleKey,
                         VXPaneEnvironment environment);
  void setupUI() override;
  void displayError(const platform::foundation::QXError& error);

  interface_helpers::QXLineHeightTextField* errorTextField() const { return errorTextField_; }
  QProgressBar* progressIndicator() const { return progressIndicator_; }

 private:
  std::string errorTitleKey_;
  QPointer<interface_helpers::QXLineHeightTextField> errorTextField_;
  QPointer<QProgressBar> progressIndicator_;
};

class VXDisableRetinaViewController final : public VXRetinaViewController {
 public:
  explicit VXDisableRetinaViewController(VXPaneEnvironment environment = {});
  void viewDidAppear();
};

class VXEnableRetinaViewController final : public VXRetinaViewController {
 public:
  explicit VXEnableRetinaViewController(VXPaneEnvironment environment = {});
};

class VXInstallKextViewController final : public VXPane {
 public:
  explicit VXInstallKextViewController(VXPaneEnvironment environment = {});
  void setupUI() override;
};

// Waits, checking every second off the main queue, until the driver is allowed; then calls its
// target on the main queue. Polls only while on screen.
class VXUnblockKextViewController final : public VXPane {
 public:
  explicit VXUnblockKextViewController(VXPaneEnvironment environment = {});
  ~VXUnblockKextViewController() override;
  void setupUI() override;
  void viewWillAppear();
  void viewWillDisappear();
  void securityAndPrivacyButtonAction();
  bool isPolling() const;

  // Runs on the main queue with this pane, while the target lives.
  QXBoardingTargetAction unblocked;

 private:
  void startPollingTimer();
  void stopPollingTimer();
  void checkIfUserUnblockedKext();

  struct Polling;
  std::shared_ptr<Polling> polling_;
};

class VXKextRebootViewController final : public VXPane {
 public:
  // `restart` asks the system to restart and answers whether the request went out; none asks
  // the login manager.
  explicit VXKextRebootViewController(VXPaneEnvironment environment = {}, std::function<bool()> restart = {});
  void setupUI() override;
  void restartAction();

 private:
  std::function<bool()> restart_;
};

}  // namespace app::server_boarding::vexa_panes
