/*
 * Runs a welcome pane that offers four drawing programs and closes itself once one has been asked
 * to start. The environment given at construction is first completed with defaults, then supplies
 * the lookup, launch and error text that a click goes through. A click carries its button's index
 * into the application table, and the ids found there are tried in order. A successful launch
 * schedules a close, while a failed or missing program leaves the pane open with an error shown.
 * Deferred work runs on the boarding main queue, and button clicks hold the pane weakly.
 */
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/DrennorWelcome/tr_welcome_view_controller.h"

#include <QtGui/QFont>

#include <fmt/format.h>

#include "app/libs/InterfaceHelpers/qx_animation.h"
#include "app/libs/L10n/Foundation/qx_localized_format.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/qx_pane_views.h"
#include "platform/workspace/applications.h"
#include "ui_TRWelcomeViewController.h"

namespace app::server_boarding::tessaron_panes {

using framework::foundation::QXLogLevel;

// The position in this table is the button number: index 1 pairs app1Button with GIMP. Reordering
// the entries changes what each button launches.
const std::array<QXWelcomeApplication, 4>& TRWelcomeApplications() {
  // The older id first: a newer one is launched only where the older is missing.
  static const std::array<QXWelcomeApplication, 4> applications{{
      {"Krita", {"krita.desktop", "org.kde.krita.desktop"}},
      {"GIMP", {"gimp.desktop", "org.gimp.GIMP.desktop"}},
      {"Inkscape", {"inkscape.desktop", "org.inkscape.Inkscape.desktop"}},
      {"MyPaint", {"mypaint.desktop", "org.mypaint.MyPaint.desktop"}},
  }};
  return applications;
}

// Works on a copy and fills only the functions left empty, so whatever a caller supplied is kept
// and the launch path can call all three without testing them.
QXWelcomeEnvironment QXWelcomeEnvironment::resolved() const {
  QXWelcomeEnvironment out = *this;
  out.panes = panes.resolved();
  if (!out.workspace.applicationPath) out.workspace.applicationPath = platform::workspace::application_path_for_id;
  if (!out.workspace.launch) {
    out.workspace.launch = [](const std::string& path) { return platform::workspace::system_applications()->launch(path); };
  }
  if (!out.errorText) {
    out.errorText = [](const std::string& name) { return QXLocalizedFormat("serverBoardingWelcome/errorFormat", name); };
  }
  return out;
}

TRWelcomeViewController::TRWelcomeViewController(QXWelcomeEnvironment environment)
    : QXAbstractWelcomeViewController(
          "TRWelcomeViewController",
          [](QWidget* view) {
            Ui::TRWelcomeViewController form;
            form.setupUi(view);
          },
          environment.panes),
      welcome_(environment.resolved()) {}

// Null both for an index outside 0 to 3 and for a button the form did not provide.
QAbstractButton* TRWelcomeViewController::appButton(int index) const {
  return index >= 0 && index < 4 ? appButtons_[static_cast<std::size_t>(index)].data() : nullptr;
}

void TRWelcomeViewController::awakeFromNib() {
  QWidget* root = view();
  dogheadView_ = outlet<QLabel>(root, "dogheadView");
  errorLabel_ = outlet<QLabel>(root, "errorLabel");
  for (int index = 0; index < 4; ++index) {
    QAbstractButton* button = outlet<QAbstractButton>(root, fmt::format("app{}Button", index).c_str());
    appButtons_[static_cast<std::size_t>(index)] = button;
    if (button == nullptr) continue;
    // A weak capture keeps the connection from prolonging the pane's life; a click after the pane
    // is gone does nothing.
    QObject::connect(button, &QAbstractButton::clicked, root, [weak = weak_from_this(), index] {
      if (auto pane = std::static_pointer_cast<TRWelcomeViewController>(weak.lock())) pane->appButtonAction(index);
    });
  }
  // OK closes the window rather than moving a flow.
  if (QAbstractButton* ok = nextButton()) {
    // This removes each clicked connection bound to root. The new one is bound to root as well, so
    // disconnecting after it would remove it too.
    QObject::disconnect(ok, &QAbstractButton::clicked, root, nullptr);
    QObject::connect(ok, &QAbstractButton::clicked, root, [weak = weak_from_this()] {
      if (auto pane = std::static_pointer_cast<TRWelcomeViewController>(weak.lock())) pane->okAction();
    });
  }
  QXAbstractWelcomeViewController::awakeFromNib();
}

void TRWelcomeViewController::viewDidLoad() {
  QXAbstractWelcomeViewController::viewDidLoad();
  // Without this attribute a plain widget may not draw the style sheet's border. The sheet selects
  // by object name, so child widgets do not get the border.
  view()->setAttribute(Qt::WA_StyledBackground);
  view()->setStyleSheet(QStringLiteral("#TRWelcomeViewController { border: 2px solid rgba(255, 255, 255, 26); "
                                       "border-radius: 16px; }"));
  if (errorLabel_) errorLabel_->setHidden(true);
  panes().boarding.mainQueue->postAfter(interface_helpers::secondsToDuration(kDogheadDelay),
                                        [doghead = dogheadView_] {
                                          if (doghead) setAlpha(doghead, 0.97);
                                        });
  reskinCheckbox(12, true, 0.9);
}

void TRWelcomeViewController::reskinCheckbox(double size, bool bold, double alpha) {
  QCheckBox* box = dontShowThisAgainButton();
  if (box == nullptr) return;
  QFont font(bold ? QStringLiteral("OpenSans-Bold") : QStringLiteral("OpenSans-Semibold"));
  font.setPointSizeF(size);
  font.setBold(bold);
  box->setFont(font);
  // Starting from the box's own palette leaves its other colours alone; only the label text
  // changes.
  QPalette palette = box->palette();
  QColor text(Qt::white);
  text.setAlphaF(static_cast<float>(alpha));
  palette.setColor(QPalette::WindowText, text);
  box->setPalette(palette);
}

void TRWelcomeViewController::appButtonAction(int index) {
  log().write(QXLogLevel::Info, "");
  // at() throws for an index outside the table instead of reading past it.
  const QXWelcomeApplication& application = TRWelcomeApplications().at(static_cast<std::size_t>(index));
  launchApp(application.desktopIds, application.name);
}

void TRWelcomeViewController::okAction() { close(); }

void TRWelcomeViewController::launchApp(const std::vector<std::string>& desktopIds, const std::string& name) {
  for (const std::string& id : desktopIds) {
    const auto path = welcome_.workspace.applicationPath(id);
    // An id that resolves to no path passes the turn to the next: with krita.desktop missing,
    // org.kde.krita.desktop is tried.
    if (!path) continue;
    if (welcome_.workspace.launch(*path)) {
      delayedClose();
      return;
    }
    // A program that would not start is reported like a missing one, and the window stays.
    log().write(QXLogLevel::Error, fmt::format("Could not start {}: {}", name, *path));
    break;
  }
  // Reached when no id resolved or the launch failed. A later failure replaces the text.
  if (!errorLabel_) return;
  errorLabel_->setText(QString::fromStdString(welcome_.errorText(name)));
  errorLabel_->setHidden(false);
}

void TRWelcomeViewController::delayedClose() {
  // shared_from_this() needs the pane to be owned by a shared pointer. The weak copy lets the pane
  // go away during the delay.
  auto weak = std::weak_ptr<TRWelcomeViewController>(std::static_pointer_cast<TRWelcomeViewController>(shared_from_this()));
  panes().boarding.mainQueue->postAfter(interface_helpers::secondsToDuration(kCloseDelay), [weak] {
    if (auto pane = weak.lock()) pane->close();
  });
}

}  // namespace app::server_boarding::tessaron_panes
