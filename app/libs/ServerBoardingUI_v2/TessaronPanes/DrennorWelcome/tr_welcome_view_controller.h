// TRWelcomeViewController: the drawing edition's welcome: a greeting with four buttons that open
// a drawing program (desktop-file ids tried in order; the first installed one is launched and the
// window closes 0.5 s later), an OK button and the do-not-show-again checkbox. Main thread only;
// made with std::make_shared.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QLabel>

#include <array>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "app/libs/ServerBoardingUI_v2/TessaronPanes/Welcome/qx_abstract_welcome_view_controller.h"

namespace app::server_boarding::tessaron_panes {

// The programs the welcome buttons open, in place of the workspace's applications.
struct QXWelcomeWorkspace {
  // The desktop entry file of an id; none when it is not installed.
  std::function<std::optional<std::string>(const std::string& desktopId)> applicationPath;
  // Starts the entry; false when it cannot be started.
  std::function<bool(const std::string& path)> launch;
};

struct QXWelcomeEnvironment {
  QXPaneEnvironment panes;
  // None: GIO through platform/workspace.
  QXWelcomeWorkspace workspace;
  // "serverBoardingWelcome/errorFormat" filled with a program's name; none takes the localised format.
  std::function<std::string(const std::string& name)> errorText;

  QXWelcomeEnvironment resolved() const;
};

struct QXWelcomeApplication {
  const char* name;
  std::vector<std::string> desktopIds;
};

// The four buttons' programs, app0Button first.
const std::array<QXWelcomeApplication, 4>& TRWelcomeApplications();

class TRWelcomeViewController final : public QXAbstractWelcomeViewController {
 public:
  static constexpr double kCloseDelay = 0.5;
  static constexpr double kDogheadDelay = 0.75;

  explicit TRWelcomeViewController(QXWelcomeEnvironment environment = {});

  void appButtonAction(int index);
  void okAction();
  void launchApp(const std::vector<std::string>& desktopIds, const std::string& name);

  QLabel* dogheadView() const { return dogheadView_; }
  QAbstractButton* appButton(int index) const;
  QLabel* errorLabel() const { return errorLabel_; }

 protected:
  void awakeFromNib() override;
  void viewDidLoad() override;

 private:
  void delayedClose();
  void reskinCheckbox(double size, bool bold, double alpha);

  QXWelcomeEnvironment welcome_;
  QPointer<QLabel> dogheadView_;
  std::array<QPointer<QAbstractButton>, 4> appButtons_;
  QPointer<QLabel> errorLabel_;
};

}  // namespace app::server_boarding::tessaron_panes
