// QXBoardingViewController: the base of every onboarding pane. A pane's view comes from the
// Designer file named after its class (the subclass hands over its uic set-up); object names are
// the outlets, and an outlet the file lacks stays null so its step does nothing. The base sets up
// the common elements once (logo, hero, title and subtitle, the connection-options control in the
// top-right corner), forwards Next, Back and support to the flow and to extra targets, and gives
// the pane protocol's defaults. Main thread only; the controller owns its view. Panes are made
// with std::make_shared: the buttons reach their pane weakly.
#pragma once

#include <QtCore/QPointer>
#include <QtGui/QImage>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/libs/ConnectionOptions/Mac/connection_options_view_controller.h"
#include "app/libs/InterfaceHelpers/qx_views.h"
#include "app/libs/ServerBoardingUI_v2/ConnectionIndicator/qx_conn_indicator_view_controller.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_buttons.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_images.h"
#include "app/libs/ServerBoardingUI_v2/qx_boarding_flow_context.h"
#include "app/libs/ServerBoardingUI_v2/qx_boarding_pane.h"
#include "framework/Foundation/qx_log_sink.h"
#include "platform/dispatch/main_queue.h"

namespace app::server_boarding {

class QXBoardingViewController;

struct QXBoardingEnvironment {
  std::shared_ptr<platform::dispatch::MainQueue> mainQueue;
  framework::foundation::QXLogSink logSink;
  // Opens a URL in the user's programs.
  std::function<void(const std::string& url)> openUrl;
  // Where support mail goes; none takes the build's setting. Empty: no mail is written.
  std::optional<std::string> supportAddress;
  // The running identity's display name; empty takes QXIdentityAppName().
  std::string appName;
  std::function<std::string(const std::string& key)> localized;
  connection_options::ConnectionOptionsEnvironment connectionOptions;
  QXConnIndicatorEnvironment connectionIndicator;

  QXBoardingEnvironment resolved() const;
};

// An extra receiver of a button: `action` runs on `target` while the target lives.
struct QXBoardingTargetAction {
  std::weak_ptr<void> target;
  std::string selector;
  std::function<void(void* target, QXBoardingViewController& sender)> action;
};

class QXBoardingViewController : public QXBoardingPane, public std::enable_shared_from_this<QXBoardingViewController> {
 public:
  // Builds the Designer file's widgets into the given view.
  using SetupInterface = std::function<void(QWidget* view)>;

  QXBoardingViewController(std::string className, SetupInterface setupInterface,
                           QXBoardingEnvironment environment = {});
  ~QXBoardingViewController() override;
  QXBoardingViewController(const QXBoardingViewController&) = delete;
  QXBoardingViewController& operator=(const QXBoardingViewController&) = delete;

  const std::string& nibName() const { return className_; }
  // Loads the view on the first call.
  QWidget* view();
  bool isViewLoaded() const { return view_ != nullptr; }

  // The pane protocol's defaults.
  void prepareWithContext(const std::shared_ptr<QXBoardingFlowContext>& context) override;
  void boardingContextDidChange(const std::shared_ptr<QXBoardingFlowContext>& context) override;
  void buildInAnimationInit() override {}
  // Not overridden: logs and never completes.
  void buildInAnimation(std::function<void()> completion) override;
  void buildOutAnimation(std::function<void()> completion) override;
  std::shared_ptr<QXBoardingPaneDelegate> paneDelegate() const override { return paneDelegate_.lock(); }
  void setPaneDelegate(std::weak_ptr<QXBoardingPaneDelegate> delegate) override { paneDelegate_ = std::move(delegate); }
  bool shouldShow() const override { return true; }
  bool shouldAutoProgress() const override { return false; }
  bool shouldFadeTransition() const override { return true; }
  bool isDiscoveryPane() const override { return false; }
  bool shouldShowConnectionButton() const override { return isDiscoveryPane(); }
  bool blocksApplicationQuit() const override { return false; }
  // 500 × 500 for the display product, else 920 × 550.
  framework::foundation::CGSize expectedSize() const override;
  std::string description() const override;

  // The common set-up; a subclass calls the base's first.
  virtual void setupUI();
  virtual void setupConnectionOptions();
  void setLogoImage();
  void setDefaultHeroImage();
  // The splash window's hook after the view is installed.
  virtual void boardingViewDidSetup() {}
  void showConnectionIndicator();

  virtual void shutdown();
  bool isShutdown() const { return isShutdown_; }
  virtual bool closeButtonHidden() const { return closeButtonHidden_; }
  QAbstractButton* closeButton() const { return closeButton_; }
  void setCloseButton(QAbstractButton* button) { closeButton_ = button; }

  void setNextTarget(QXBoardingTargetAction target) { nextTarget_ = std::move(target); }
  void setBackTarget(QXBoardingTargetAction target) { backTarget_ = std::move(target); }
  void invokeTarget(const QXBoardingTargetAction& target, QXBoardingViewController* sender);

  void nextButtonAction();
  void backButtonAction();
  void supportButtonAction();
  void openEmailToSupport();
  void openEmailTo(const std::string& address, const std::string& subject);

  // Outlets, null when the file has none of that name.
  QLabel* logoImageView() const { return logoImageView_; }
  QLabel* heroImageView() const { return heroImageView_; }
  interface_helpers::QXLineHeightTextField* titleTextField() const { return titleTextField_; }
  interface_helpers::QXLineHeightTextField* subtitleTextField() const { return subtitleTextField_; }
  QAbstractButton* backButton() const { return backButton_; }
  QAbstractButton* nextButton() const { return nextButton_; }
  QXBoardingLightButton* supportButton() const { return supportButton_; }
  // The support button's width is held by its layout when its "supportWidthConstraint" is set.
  bool hasSupportWidthConstraint() const;

  const std::shared_ptr<QXBoardingFlowContext>& boardingContext() const { return boardingContext_; }
  const connection_options::ConnectionOptionsViewController::Ptr& connectionOptionsViewController() const {
    return connectionOptionsViewController_;
  }
  const std::shared_ptr<QXConnIndicatorViewController>& connectionIndicator() const { return connectionIndicator_; }
  const QXBoardingEnvironment& environment() const { return environment_; }
  const framework::foundation::QXLogWriter& log() const { return log_; }

 protected:
  // After the file's objects are made (the file's own wake-up) and after the view is loaded.
  virtual void awakeFromNib();
  virtual void viewDidLoad();

 private:
  void setupUIOnce();
  void bindOutlets();
  void expandSupportButton();
  void placeConnectionOptions();

  std::string className_;
  SetupInterface setupInterface_;
  QXBoardingEnvironment environment_;
  framework::foundation::QXLogWriter log_;
  bool setUp_ = false;
  bool isShutdown_ = false;
  bool closeButtonHidden_ = false;
  std::weak_ptr<QXBoardingPaneDelegate> paneDelegate_;
  QPointer<QAbstractButton> closeButton_;
  QXBoardingTargetAction nextTarget_;
  QXBoardingTargetAction backTarget_;
  std::shared_ptr<QXBoardingFlowContext> boardingContext_;
  connection_options::ConnectionOptionsViewController::Ptr connectionOptionsViewController_;
  std::shared_ptr<QXConnIndicatorViewController> connectionIndicator_;
  std::unique_ptr<QObject> cornerKeeper_;

  QPointer<QWidget> view_;
  QPointer<QLabel> logoImageView_;
  QPointer<QLabel> heroImageView_;
  QPointer<interface_helpers::QXLineHeightTextField> titleTextField_;
  QPointer<interface_helpers::QXLineHeightTextField> subtitleTextField_;
  QPointer<QAbstractButton> backButton_;
  QPointer<QAbstractButton> nextButton_;
  QPointer<QXBoardingLightButton> supportButton_;
};

}  // namespace app::server_boarding
