/*
 * Builds the About and Feedback windows from their interface files and fills them in. The About
 * window loads its credits during construction behind an effect of opacity 0, then either posts
 * the fade to the main queue or logs the failure and queues nothing. A posted fade can outlive its
 * controller, so it carries a shared flag that the destructor clears. The Feedback window turns a
 * click into a mailto URL for the desktop to open.
 */
#include "app/libs/AboutUI/qx_about_window_controller.h"

#include <QtCore/QUrl>
#include <QtGui/QDesktopServices>
#include <QtWidgets/QGraphicsOpacityEffect>
#include <QtWidgets/QLabel>
#include <QtWidgets/QTextBrowser>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "app/libs/AboutUI/qx_link_button.h"
#include "app/libs/InterfaceHelpers/qx_animation.h"
#include "app/libs/InterfaceHelpers/qx_resources.h"
#include "app/libs/L10n/Foundation/qx_localized_format.h"
#include "app/libs/L10n/Foundation/qx_localized_string.h"
#include "app/libs/L10n/Foundation/linux/l10n_linux.h"
#include "framework/Foundation/qx_identity.h"
#include "framework/Foundation/qx_log.h"
#include "framework/Foundation/qx_platform.h"
#include "ui_QXAboutWindowController.h"
#include "ui_QXFeedbackWindowController.h"

namespace app::about_ui {
namespace {

using framework::foundation::QXLogLevel;
using framework::foundation::QXLogWriter;

// Runs in the constructor's initialiser list, so the fallbacks are in place before windowDidLoad
// reads them. The log sink is passed on as given.
QXAboutEnvironment completed(QXAboutEnvironment environment) {
  if (!environment.mainQueue) environment.mainQueue = platform::dispatch::main_queue();
  if (environment.versionString.empty()) environment.versionString = framework::foundation::QXVersionString();
  if (environment.appName.empty()) environment.appName = std::string(framework::foundation::QXIdentityAppName());
  if (environment.creditsPage.empty()) {
    environment.creditsPage = interface_helpers::resourcesDirectory() / "about" / "about.html";
  }
  return environment;
}

void openInUsersProgram(const QUrl& url) { QDesktopServices::openUrl(url); }

}  // namespace

QXAboutWindowController::QXAboutWindowController(QXAboutEnvironment environment)
    : environment_(completed(std::move(environment))),
      window_(std::make_unique<QWidget>()),
      ui_(std::make_unique<Ui::QXAboutWindowController>()) {
  // The widgets become children of window_, which deletes them; ui_ merely points at them.
  ui_->setupUi(window_.get());
  ::app::libs::l10n::QXL10nLocalizeTree(window_.get());
  // Comes after the localisation, so that the title, version and name set in it replace whatever
  // the interface file and the strings table left there.
  windowDidLoad();
}

QXAboutWindowController::~QXAboutWindowController() {
  *alive_ = false;
  __QXComponentLog("UI", __func__, "%s", "~QXAboutWindowController");
}

void QXAboutWindowController::windowDidLoad() {
  QXLogWriter(environment_.log).write(QXLogLevel::Info, "");
  window_->setWindowTitle(QString::fromStdString(QXLocalizedString("about/title", "")));
  ui_->versionTextField->setText(QString::fromStdString(QXLocalizedFormat("about/versionFormat", environment_.versionString)));

  // On the viewport: a scroll area under an effect of its own paints black.
  creditsOpacity_ = new QGraphicsOpacityEffect(ui_->creditsWebView->viewport());
  creditsOpacity_->setOpacity(0);
  ui_->creditsWebView->viewport()->setGraphicsEffect(creditsOpacity_);
  // The browser would otherwise load a clicked link in place of the credits. anchorClicked is
  // still emitted, and the link goes to the desktop instead.
  ui_->creditsWebView->setOpenLinks(false);
  QObject::connect(ui_->creditsWebView, &QTextBrowser::anchorClicked, openInUsersProgram);
  const std::filesystem::path& page = environment_.creditsPage;
  // setSource returns nothing that tells of a failure, so opening the file first is what picks
  // between the two outcomes.
  if (std::ifstream probe(page); !probe) {
    didFailNavigation("The page " + page.string() + " could not be opened: " + std::strerror(errno));
  } else {
    ui_->creditsWebView->setSource(QUrl::fromLocalFile(QString::fromStdString(page.string())));
    // The delay therefore counts from construction, not from showWindow.
    didFinishNavigation();
  }

  // Upper-cased as a QString, which also handles letters outside ASCII.
  ui_->appNameTextField->setText(QString::fromStdString(environment_.appName).toUpper());
}

void QXAboutWindowController::showWindow() {
  window_->show();
  window_->raise();
  window_->activateWindow();
}

QLabel* QXAboutWindowController::appNameTextField() const { return ui_->appNameTextField; }
QLabel* QXAboutWindowController::versionTextField() const { return ui_->versionTextField; }
QTextBrowser* QXAboutWindowController::creditsWebView() const { return ui_->creditsWebView; }
// Reads the effect itself, so during the fade it gives the values between 0 and 1.
double QXAboutWindowController::creditsAlpha() const { return creditsOpacity_->opacity(); }

void QXAboutWindowController::didFinishNavigation() {
  environment_.mainQueue->postAfter(interface_helpers::secondsToDuration(kCreditsDelay),
                                    [alive = alive_, effect = creditsOpacity_] {
                                      if (!*alive) return;
                                      interface_helpers::QXTransaction::begin();
                                      interface_helpers::QXTransaction::animate(effect, "opacity", 1.0);
                                      interface_helpers::QXTransaction::commit();
                                    });
}

void QXAboutWindowController::didFailNavigation(const std::string& error) {
  QXLogWriter(environment_.log).write(QXLogLevel::Error, "error: " + error);
}

QXFeedbackWindowController::QXFeedbackWindowController(std::string address)
    : address_(std::move(address)),
      window_(std::make_unique<QWidget>()),
      ui_(std::make_unique<Ui::QXFeedbackWindowController>()) {
  ui_->setupUi(window_.get());
  ::app::libs::l10n::QXL10nLocalizeTree(window_.get());
  ui_->feedbackButton->setEnabled(!address_.empty());
  // Capturing this needs no flag here: the button is a child of window_, which is destroyed before
  // address_, and the connection ends with it.
  QObject::connect(ui_->feedbackButton, &QPushButton::clicked, [this] { clickFeedback(); });
}

// Defined here because deleting the Ui object needs its complete type, which the header only
// declares.
QXFeedbackWindowController::~QXFeedbackWindowController() = default;

void QXFeedbackWindowController::showWindow() {
  window_->show();
  window_->raise();
}

QXLinkButton* QXFeedbackWindowController::feedbackButton() const { return ui_->feedbackButton; }

void QXFeedbackWindowController::clickFeedback() {
  // Tested again since the method is public and can be called past the disabled button.
  if (address_.empty()) return;
  QUrl mail;
  mail.setScheme(QStringLiteral("mailto"));
  // Setting the path by itself keeps a '?' in the address from starting a query.
  mail.setPath(QString::fromStdString(address_));
  QDesktopServices::openUrl(mail);
}

}  // namespace app::about_ui
