// VXSettingsViewController: the display product's settings pane, shown while the product display
// is ready or running: where the product display lies beside this computer's screen, Extend or
// Mirror, and the tablet's battery. The mode buttons follow the "displayMode" user default, not
// the session: Extend is chosen at once, and a failed Extend falls back to Mirror 3 s later.
// Main thread only; made with std::make_shared.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QLabel>

#include <functional>
#include <memory>
#include <string>

#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"
#include "app/libs/ServerBoardingUI_v2/VexaPanes/Settings/vx_settings_button.h"
#include "app/libs/ServerBoardingUI_v2/VexaPanes/qx_vexa_panes.h"
#include "platform/foundation/user_defaults.h"

namespace app::vexa {
class QXVexaSessionManager;
}

namespace app::server_boarding::vexa_panes {

struct VXSettingsEnvironment {
  QXPaneEnvironment panes;
  // None: the application's state tree.
  std::shared_ptr<runtime_system::TRGlobal> root;
  // None: the standard user defaults.
  std::shared_ptr<platform::foundation::UserDefaults> defaults;
  // Places the product display beside the selected screen (direction 0 left, 1 right; alignment
  // 2). None: the shared screen arrangement.
  std::function<void(int direction, int alignment)> moveVexaScreen;
  // Opens the system's display settings; none: the shared screen arrangement's entry.
  std::function<void()> openDisplaySettings;

  VXSettingsEnvironment resolved() const;
};

// Turns the product display on or off; the completion may run on any thread.
struct VXDisplaySwitch {
  using Completion = std::function<void(bool success)>;
  std::function<void(Completion)> enableDisplay;
  std::function<void(Completion)> disableDisplay;
};

class VXSettingsViewController final : public QXBoardingViewController,
                                       public runtime_system::QXCoreStateSystemKeypathObserver {
 public:
  explicit VXSettingsViewController(VXSettingsEnvironment environment = {});
  ~VXSettingsViewController() override;

  // Observes the state keys; call once after make_shared.
  void init();
  void setupUI() override;
  void shutdown() override;
  bool shouldShowConnectionButton() const override { return true; }
  void systemDidChangeKeypath(runtime_system::QXCoreStateSystem& system, const std::string& keypath) override;

  void setVexaSessionManager(std::shared_ptr<app::vexa::QXVexaSessionManager> manager);
  void setDisplaySwitch(VXDisplaySwitch displaySwitch);

  void arrangeVexaDisplayLeft();
  void arrangeVexaDisplayRight();
  void openCustomArrangement();
  void enableExtend();
  void enableMirror();

  QLabel* arrangementTitleLabel() const { return arrangementTitleLabel_; }
  VXSettingsButton* leftArrangementButton() const { return leftArrangementButton_; }
  VXSettingsButton* rightArrangementButton() const { return rightArrangementButton_; }
  VXSettingsButton* customArrangementButton() const { return customArrangementButton_; }
  QLabel* modeTitleLabel() const { return modeTitleLabel_; }
  VXSettingsButton* mirrorButton() const { return mirrorButton_; }
  VXSettingsButton* extendButton() const { return extendButton_; }
  QLabel* batteryLabel() const { return batteryLabel_; }
  QLabel* retinaNotSupportedLabel() const { return retinaNotSupportedLabel_; }
  QLabel* retinaNotSupportedIcon() const { return retinaNotSupportedIcon_; }

 private:
  std::shared_ptr<VXSettingsViewController> self();
  void buildInAnimationIfNeeded();
  void updateBattery();
  void updateActiveArrangementButton();
  void updateMirrorExtendButtons();
  bool mirror() const;
  void setDisplayMode(std::int64_t mode);

  VXSettingsEnvironment settings_;
  VXDisplaySwitch switch_;
  std::shared_ptr<app::vexa::QXVexaSessionManager> vexaSessionManager_;
  bool observing_ = false;
  bool observingVisible_ = false;

  QPointer<QLabel> arrangementTitleLabel_;
  QPointer<VXSettingsButton> leftArrangementButton_;
  QPointer<VXSettingsButton> rightArrangementButton_;
  QPointer<VXSettingsButton> customArrangementButton_;
  QPointer<QLabel> modeTitleLabel_;
  QPointer<VXSettingsButton> mirrorButton_;
  QPointer<VXSettingsButton> extendButton_;
  QPointer<QLabel> batteryLabel_;
  QPointer<QLabel> retinaNotSupportedLabel_;
  QPointer<QLabel> retinaNotSupportedIcon_;
};

}  // namespace app::server_boarding::vexa_panes
