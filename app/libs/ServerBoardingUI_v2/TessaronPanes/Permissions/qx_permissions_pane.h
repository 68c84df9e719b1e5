// What the posting and capture permission panes share: an introduction with the enable button
// (the Designer file's Next button until the permission is granted), directions pinned over the
// hero picture once the user asks, a repeating one-second poll from the first prompt until
// success, and the success state whose Next continues the flow. The permissions are asked afresh
// at each poll through platform/permissions; no prompt exists on this desktop, so a prompt only
// logs. Main thread only; panes are made with std::make_shared.
#pragma once

#include <QtCore/QPointer>
#include <QtWidgets/QLabel>

#include <memory>
#include <string>

#include "app/libs/InterfaceHelpers/qx_main_queue_repeating_timer.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/qx_tessaron_panes.h"
#include "platform/permissions/permissions.h"

namespace app::server_boarding::tessaron_panes {

struct QXPermissionsEnvironment {
  QXPaneEnvironment panes;
  // None: the X display's and /dev/uinput's answers.
  std::shared_ptr<platform::permissions::Permissions> permissions;

  QXPermissionsEnvironment resolved() const;
};

// The localisation keys of a success state.
struct QXPermissionsSuccessTexts {
  const char* title;
  const char* subtitle;
  const char* detail;
};

class QXPermissionsPane : public QXBoardingViewController {
 public:
  static constexpr double kPollInterval = 1.0;
  static constexpr double kFadeDuration = 0.5;

  void setupUI() override;
  void buildInAnimationInit() override;
  void buildInAnimation(std::function<void()> completion) override;
  void buildOutAnimation(std::function<void()> completion) override;
  framework::foundation::CGSize expectedSize() const override { return {920, 550}; }

  // The enable button's action.
  virtual void enableClicked() = 0;

  QWidget* introContainer() const { return introContainer_; }
  QWidget* directionsContainer() const { return directionsContainer_; }
  interface_helpers::QXLineHeightTextField* detailField() const { return detailField_; }
  QLabel* successImage() const { return successImage_; }
  bool shownSteps() const { return shownSteps_; }
  bool isPolling() const { return pollTimer_ != nullptr; }
  bool succeeded() const { return succeeded_; }

 protected:
  QXPermissionsPane(std::string className, SetupInterface setupInterface, QXPermissionsEnvironment environment);
  ~QXPermissionsPane() override;

  void awakeFromNib() override;
  platform::permissions::Permissions& permissions() const { return *permissions_.permissions; }
  const QXPaneEnvironment& panes() const { return permissions_.panes; }

  // Hides the directions, pins them over the hero picture and shows them over 0.5 s while the
  // introduction hides; then `shown`.
  void showDirections(std::function<void()> shown);
  // The prompt, then the poll unless it runs.
  void promptAndPoll();
  virtual void prompt() = 0;
  void startPollTimer();
  virtual void checkForSuccess() = 0;
  void stopPollTimer();
  // Stops the poll (unless `keepPolling`), sets the texts, points Next at the flow and shows the
  // introduction, Next and the success picture over 0.5 s (at once unless `animated`).
  void transitionToSuccess(const QXPermissionsSuccessTexts& texts, bool animated, bool keepPolling = false);
  std::weak_ptr<QXPermissionsPane> weakPane() {
    return std::static_pointer_cast<QXPermissionsPane>(shared_from_this());
  }
  void setShownSteps(bool shown) { shownSteps_ = shown; }

 private:
  QXPermissionsEnvironment permissions_;
  bool shownSteps_ = false;
  bool succeeded_ = false;
  std::unique_ptr<interface_helpers::QXMainQueueRepeatingTimer> pollTimer_;
  QPointer<QWidget> introContainer_;
  QPointer<QWidget> directionsContainer_;
  QPointer<interface_helpers::QXLineHeightTextField> detailField_;
  QPointer<QLabel> successImage_;
};

}  // namespace app::server_boarding::tessaron_panes
