// QXWelcomeViewController: the welcome with a mailing-list form and a question how the user heard
// of the product. Nothing in the application creates it; it is complete so that it can be wired
// up. Its analytics events are "MailingList.Shown", "HowDidYouHear" and "MailingList.DontShow".
// Main thread only; made with std::make_shared.
#pragma once

#include <QtCore/QPointer>
#include <QtCore/QRect>
#include <QtWidgets/QCheckBox>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QProgressBar>

#include <functional>
#include <optional>
#include <string>

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_user_system.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/Welcome/qx_abstract_welcome_view_controller.h"
#include "sorvik_utils/json/value.h"

namespace app::server_boarding::tessaron_panes {

struct QXMailingListEnvironment {
  QXPaneEnvironment panes;
  // Records an analytics event; none sends it through QXAnalytics.
  std::function<void(const std::string& event, const sorvik_utils::json::Object& attributes)> track;
  // The connected tablet's analytics information.
  sorvik_utils::json::Object connectedDeviceInfo;
  // Observed for "email" in the drawing edition; none takes the state tree's.
  std::shared_ptr<runtime_system::TRUserSystem> user;

  QXMailingListEnvironment resolved() const;
};

// The answer text of a "how did you hear" tag (1 "Friend" … 8 "Twitter", 100 "Other"), else none.
std::optional<std::string> QXHowDidYouHearType(int tag);

class QXWelcomeViewController final : public QXAbstractWelcomeViewController,
                                      public runtime_system::QXCoreStateSystemKeypathObserver {
 public:
  static constexpr int kOtherTag = 100;

  explicit QXWelcomeViewController(QXMailingListEnvironment environment = {});
  ~QXWelcomeViewController() override;

  void setupUI() override;
  void boardingViewDidSetup() override;
  void systemDidChangeKeypath(runtime_system::QXCoreStateSystem& system, const std::string& keypath) override;
  void nextButtonAction();
  void howDidYouHearAction();
  void dontShowThisAgainButtonPressed() override;
  void laterButtonAction();
  // The "HowDidYouHear" attributes of the current answers.
  sorvik_utils::json::Object howDidYouHearAttributes() const;
  void setUIEnabled(bool enabled);
  void shakeFormWithCompletion(std::function<void()> completion);

  QLineEdit* emailTextField() const { return emailTextField_; }
  QCheckBox* betaButton() const { return betaButton_; }
  QComboBox* questionPopUpButton() const { return questionPopUpButton_; }
  QLineEdit* otherTextField() const { return otherTextField_; }
  QLabel* footnoteTextField() const { return footnoteTextField_; }
  QLabel* errorMessageTextField() const { return errorMessageTextField_; }
  QXBoardingLightButton* laterButton() const { return laterButton_; }
  QProgressBar* spinner() const { return spinner_; }
  QWidget* formContainerView() const { return formContainerView_; }

 protected:
  void awakeFromNib() override;

 private:
  int selectedTag() const;

  QXMailingListEnvironment mailing_;
  bool observingEmail_ = false;
  QRect popUpFrame_;
  QPointer<QLineEdit> emailTextField_;
  QPointer<QCheckBox> betaButton_;
  QPointer<QComboBox> questionPopUpButton_;
  QPointer<QLineEdit> otherTextField_;
  QPointer<QLabel> footnoteTextField_;
  QPointer<QLabel> errorMessageTextField_;
  QPointer<QXBoardingLightButton> laterButton_;
  QPointer<QProgressBar> spinner_;
  QPointer<QWidget> formContainerView_;
};

}  // namespace app::server_boarding::tessaron_panes
