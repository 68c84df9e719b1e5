/*
 * Runs the mailing-list welcome pane: it finds the form's controls, wires the buttons and the
 * question menu, and reports answers through the environment's track function. awakeFromNib finds
 * the outlets and must come before setupUI, which stores the menu's full frame, hides the
 * free-text field and starts observing the user's email. An answer travels from the menu's item
 * data through selectedTag into the attributes that nextButtonAction sends. The controls are held
 * as guarded pointers and tested before use, so a form may lack some of them.
 */
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/Welcome/qx_welcome_view_controller.h"

#include <fmt/format.h>

#include "app/libs/InterfaceHelpers/qx_appearance_mac.h"
#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/qx_pane_views.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_edition.h"
#include "framework/Analytics/qx_analytics.h"
#include "ui_QXWelcomeViewController.h"

namespace app::server_boarding::tessaron_panes {

using framework::foundation::QXLogLevel;
namespace json = sorvik_utils::json;

namespace {

constexpr const char* kEmail = "email";
// Seconds for one move of the shake; the six moves below take 0.6 s together.
constexpr double kShakeStep = 0.1;
// Horizontal offsets from the resting position, not from the previous move. The last must be 0 so
// that the form ends where it began.
constexpr int kShakeOffsets[] = {-60, 50, -30, 25, -10, 0};

QColor textColor() { return QColor::fromRgbF(0.073f, 0.082f, 0.098f, 1.0f); }

// Recurses through other widgets but not into labels; children that are not widgets, such as
// layouts, are skipped. Each label's own palette is changed and set back, so its other colours
// stay.
void reskinLabelsInView(QWidget* view) {
  for (QObject* child : view->children()) {
    auto* widget = qobject_cast<QWidget*>(child);
    if (widget == nullptr) continue;
    if (auto* label = qobject_cast<QLabel*>(widget)) {
      QPalette palette = label->palette();
      palette.setColor(QPalette::WindowText, textColor());
      label->setPalette(palette);
    } else {
      reskinLabelsInView(widget);
    }
  }
}

void reskinCheckbox(QCheckBox* box, double size, bool bold) {
  if (box == nullptr) return;
  QFont font(bold ? QStringLiteral("Gotham Rounded Medium") : QStringLiteral("Gotham Rounded Book"));
  font.setPointSizeF(size);
  box->setFont(font);
  QPalette palette = box->palette();
  palette.setColor(QPalette::WindowText, textColor());
  box->setPalette(palette);
}

}  // namespace

// The prompt's tag 0 has no answer text and gives none, as does any unlisted tag such as 50. These
// texts also go out as analytics values, so they are not localized.
std::optional<std::string> QXHowDidYouHearType(int tag) {
  switch (tag) {
    case 1: return "Friend";
    case 2: return "AppStore";
    case 3: return "Podcast";
    case 4: return "Google";
    case 5: return "Facebook";
    case 6: return "Instagram";
    case 7: return "YouTube";
    case 8: return "Twitter";
    case 100: return "Other";
    default: return std::nullopt;
  }
}

QXMailingListEnvironment QXMailingListEnvironment::resolved() const {
  QXMailingListEnvironment out = *this;
  out.panes = panes.resolved();
  // Filled here so that the pane can call track without testing it first.
  if (!out.track) {
    out.track = [](const std::string& event, const json::Object& attributes) {
      framework::analytics::QXAnalytics::trackEvent(event.c_str(), json::Value(attributes));
    };
  }
  // Outside the drawing edition a user that was not given stays null; setupUI tests for both
  // before it observes.
  if (!out.user && QXBoardingEdition::current().drawing) out.user = runtime_system::TRGlobal::globalSystem().user();
  return out;
}

QXWelcomeViewController::QXWelcomeViewController(QXMailingListEnvironment environment)
    : QXAbstractWelcomeViewController(
          "QXWelcomeViewController",
          [](QWidget* view) {
            // The form object only holds pointers. The widgets it makes belong to the view,
            // outlive it and are found later by object name.
            Ui::QXWelcomeViewController form;
            form.setupUi(view);
          },
          environment.panes),
      mailing_(environment.resolved()) {}

QXWelcomeViewController::~QXWelcomeViewController() {
  // Weak pointers to this pane have already expired here, so the user system can be asked to
  // prune. Skipped when setupUI never registered the pane.
  if (observingEmail_ && mailing_.user) mailing_.user->pruneObservers();
}

void QXWelcomeViewController::awakeFromNib() {
  QWidget* root = view();
  emailTextField_ = outlet<QLineEdit>(root, "emailTextField");
  betaButton_ = outlet<QCheckBox>(root, "betaButton");
  questionPopUpButton_ = outlet<QComboBox>(root, "questionPopUpButton");
  otherTextField_ = outlet<QLineEdit>(root, "otherTextField");
  footnoteTextField_ = outlet<QLabel>(root, "footnoteTextField");
  errorMessageTextField_ = outlet<QLabel>(root, "errorMessageTextField");
  laterButton_ = outlet<QXBoardingLightButton>(root, "laterButton");
  spinner_ = outlet<QProgressBar>(root, "spinner");
  formContainerView_ = outlet<QWidget>(root, "formContainerView");
  // The handlers below hold the pane weakly: a connection must not keep it alive, and a click
  // after its end does nothing.
  const auto weak = weak_from_this();
  const auto self = [weak] { return std::static_pointer_cast<QXWelcomeViewController>(weak.lock()); };
  if (QAbstractButton* next = nextButton()) {
    // Next answers the question here; it moves no flow.
    QObject::disconnect(next, &QAbstractButton::clicked, root, nullptr);
    QObject::connect(next, &QAbstractButton::clicked, root, [self] {
      if (auto pane = self()) pane->nextButtonAction();
    });
  }
  if (laterButton_) {
    QObject::connect(laterButton_, &QAbstractButton::clicked, root, [self] {
      if (auto pane = self()) pane->laterButtonAction();
    });
  }
  // Fills the menu only if the form left it empty. The localized prompt comes first with tag 0,
  // which stands for no answer.
  if (questionPopUpButton_ && questionPopUpButton_->count() == 0) {
    questionPopUpButton_->addItem(QString::fromStdString(environment().localized("serverBoardingWelcome/howDidYouHear")),
                                  0);
    // Every tag in this list needs a case in QXHowDidYouHearType, because its result is
    // dereferenced directly.
    for (const int tag : {1, 2, 3, 4, 5, 6, 7, 8, kOtherTag}) {
      questionPopUpButton_->addItem(QString::fromStdString(*QXHowDidYouHearType(tag)), tag);
    }
  }
  if (questionPopUpButton_) {
    // activated is emitted for a user's choice only, so filling the menu or setting its index in
    // code does not run the handler.
    QObject::connect(questionPopUpButton_, &QComboBox::activated, root, [self](int) {
      if (auto pane = self()) pane->howDidYouHearAction();
    });
  }
  QXAbstractWelcomeViewController::awakeFromNib();
}

void QXWelcomeViewController::setupUI() {
  QXAbstractWelcomeViewController::setupUI();
  // Taken before howDidYouHearAction can narrow the menu; each later choice starts again from this
  // frame.
  if (questionPopUpButton_) popUpFrame_ = questionPopUpButton_->geometry();
  if (otherTextField_) otherTextField_->setHidden(true);
  if (errorMessageTextField_) errorMessageTextField_->setHidden(true);
  reskinCheckbox(betaButton_, 15, false);
  reskinCheckbox(dontShowThisAgainButton(), 12, true);
  reskinLabelsInView(view());
  if (laterButton_) {
    laterButton_->setTitleColor(textColor());
    QColor fill = QColor::fromRgbF(0.6f, 0.6f, 0.6f, 0.5f);
    laterButton_->setFillColor(fill);
  }
  // The cast gives null when there is no next button or it is of another class; its colours are
  // then left alone.
  if (auto* next = dynamic_cast<QXBoardingLightButton*>(nextButton())) {
    next->setTitleColor(textColor());
    next->setFillColor(interface_helpers::QXAppearanceMac::defaultRedColor());
  }
  mailing_.track("MailingList.Shown", mailing_.connectedDeviceInfo);
  if (QXBoardingEdition::current().drawing && mailing_.user) {
    // Registering needs a shared pointer to this pane, which does not exist yet in the
    // constructor. The flag below tells the destructor to prune.
    mailing_.user->addObserver(std::static_pointer_cast<QXWelcomeViewController>(shared_from_this()), kEmail);
    observingEmail_ = true;
  }
}

void QXWelcomeViewController::boardingViewDidSetup() {
  if (emailTextField_) emailTextField_->setFocus();
}

void QXWelcomeViewController::systemDidChangeKeypath(runtime_system::QXCoreStateSystem& system,
                                                     const std::string& keypath) {
  if (&system != mailing_.user.get() || keypath != kEmail || !emailTextField_) return;
  const auto email = mailing_.user->email();
  // A missing or empty email leaves whatever the field already holds.
  if (!email || email->empty()) return;
  emailTextField_->setText(QString::fromStdString(*email));
  emailTextField_->setCursorPosition(static_cast<int>(emailTextField_->text().size()));
}

// Gives 0 both when nothing is selected and when the prompt is, so callers treat the two alike.
int QXWelcomeViewController::selectedTag() const {
  if (!questionPopUpButton_ || questionPopUpButton_->currentIndex() < 0) return 0;
  return questionPopUpButton_->currentData().toInt();
}

json::Object QXWelcomeViewController::howDidYouHearAttributes() const {
  json::Object attributes;
  const int tag = selectedTag();
  if (auto type = QXHowDidYouHearType(tag)) attributes.emplace("type", *type);
  // Free text counts only while Other is selected and with at least two characters: "TV" is sent,
  // "T" is not. Text left over from an earlier choice of Other is not sent with "Friend".
  if (tag == kOtherTag && otherTextField_ && otherTextField_->text().size() > 1) {
    attributes.emplace("other", otherTextField_->text().toStdString());
  }
  return attributes;
}

void QXWelcomeViewController::nextButtonAction() {
  log().write(QXLogLevel::Info, "");
  mailing_.track("HowDidYouHear", howDidYouHearAttributes());
  if (errorMessageTextField_) errorMessageTextField_->setHidden(true);
  if (footnoteTextField_) footnoteTextField_->setHidden(false);
}

void QXWelcomeViewController::howDidYouHearAction() {
  if (!questionPopUpButton_) return;
  // Back to the full frame first, so that changing from Other to another answer undoes the
  // narrowing.
  questionPopUpButton_->setGeometry(popUpFrame_);
  questionPopUpButton_->setFocus();
  const int tag = selectedTag();
  if (tag == kOtherTag && otherTextField_) {
    otherTextField_->setFocus();
    // Only the width changes: a menu 260 wide at x 40 stays at x 40 and becomes 100 wide while the
    // text field shows.
    QRect narrow = popUpFrame_;
    narrow.setWidth(100);
    questionPopUpButton_->setGeometry(narrow);
    otherTextField_->setHidden(false);
  } else if (otherTextField_) {
    otherTextField_->setHidden(true);
  }
  log().write(QXLogLevel::Info,
              fmt::format("selectedTag:{} selectedTypeString:{}", tag, QXHowDidYouHearType(tag).value_or("(null)")));
}

void QXWelcomeViewController::dontShowThisAgainButtonPressed() {
  // A copy, so that the two keys added below do not stay in the stored device information.
  json::Object attributes = mailing_.connectedDeviceInfo;
  const QCheckBox* box = dontShowThisAgainButton();
  // The state goes out as the integer 1 or 0, while beta is a boolean. A missing checkbox counts
  // as 0.
  attributes.insert_or_assign("state", json::Value(static_cast<std::int64_t>(box ? box->checkState() == Qt::Checked : 0)));
  attributes.insert_or_assign("beta", json::Value(betaButton_ && betaButton_->isChecked()));
  mailing_.track("MailingList.DontShow", attributes);
  // The base passes the state on to the stored block; without this call the choice would be
  // tracked but not reported.
  QXAbstractWelcomeViewController::dontShowThisAgainButtonPressed();
}

void QXWelcomeViewController::laterButtonAction() {
  log().write(QXLogLevel::Info, "");
  close();
}

void QXWelcomeViewController::setUIEnabled(bool enabled) {
  // Read-only rather than disabled, so the address can still be selected and copied while the
  // other controls are off.
  if (emailTextField_) emailTextField_->setReadOnly(!enabled);
  // The casts give the list a single element type; absent controls come through as null and are
  // skipped.
  for (QWidget* control : {static_cast<QWidget*>(betaButton_.data()), static_cast<QWidget*>(nextButton()),
                           static_cast<QWidget*>(laterButton_.data()), static_cast<QWidget*>(questionPopUpButton_.data()),
                           static_cast<QWidget*>(otherTextField_.data())}) {
    if (control != nullptr) control->setEnabled(enabled);
  }
  setAlpha(emailTextField_, enabled ? 1 : 0.75);
  setAlpha(betaButton_, enabled ? 1 : 0.5);
  if (spinner_) spinner_->setHidden(enabled);
  if (enabled && emailTextField_) {
    emailTextField_->setFocus();
    emailTextField_->setCursorPosition(static_cast<int>(emailTextField_->text().size()));
  }
}

// Moves the form through the offsets one animation at a time, each completion starting the next.
// Without a form the completion runs at once.
void QXWelcomeViewController::shakeFormWithCompletion(std::function<void()> completion) {
  if (!formContainerView_) {
    if (completion) completion();
    return;
  }
  const QPoint origin = formContainerView_->pos();
  // The function captures a shared pointer to itself, which keeps it alive between animations
  // after this method has returned.
  auto step = std::make_shared<std::function<void(std::size_t)>>();
  *step = [this, weak = weak_from_this(), origin, step, completion = std::move(completion)](std::size_t index) {
    // Tested at each step, because the pane or the form may go away while an animation runs.
    auto pane = weak.lock();
    if (!pane || !formContainerView_) return;
    // Index 6 is one past the last offset, so all moves are done.
    if (index == std::size(kShakeOffsets)) {
      // Copied out first, because clearing step destroys this lambda together with its captures.
      const auto done = completion;
      *step = nullptr;  // ends the cycle between the step and its own copy; no capture is used after
      if (done) done();
      return;
    }
    // With the form at rest at x 100, the moves lead to 40, 150, 70, 125, 90 and back to 100.
    QRect frame = formContainerView_->geometry();
    frame.moveTopLeft(origin + QPoint(kShakeOffsets[index], 0));
    panes().animateViews(
        kShakeStep, 0, [view = formContainerView_, frame] { animateFrame(view, frame); },
        [step, index] {
          if (*step) (*step)(index + 1);
        });
  };
  (*step)(0);
}

}  // namespace app::server_boarding::tessaron_panes
