// The About window: the application's name in upper case, the localised version line, and the
// credits page (resources/about/about.html) in a text browser that fades in 0.5 s after the page
// has loaded; a page that fails to load stays hidden and logs "error: <reason>". Links open in the
// user's browser. A new controller is made for each showing. Main thread only.
#pragma once

#include <QtWidgets/QWidget>

#include <filesystem>
#include <memory>
#include <string>

#include "framework/Foundation/qx_log_sink.h"
#include "platform/dispatch/main_queue.h"

class QGraphicsOpacityEffect;
class QLabel;
class QTextBrowser;

namespace Ui {
class QXAboutWindowController;
class QXFeedbackWindowController;
}

namespace app::about_ui {

class QXLinkButton;

// Empty fields take the program's own.
struct QXAboutEnvironment {
  std::shared_ptr<platform::dispatch::MainQueue> mainQueue;
  std::string versionString;             // QXVersionString()
  std::string appName;                   // QXIdentityAppName()
  std::filesystem::path creditsPage;     // about/about.html of the resources
  framework::foundation::QXLogSink log;
};

class QXAboutWindowController {
 public:
  static constexpr double kCreditsDelay = 0.5;

  explicit QXAboutWindowController(QXAboutEnvironment environment = {});
  ~QXAboutWindowController();
  QXAboutWindowController(const QXAboutWindowController&) = delete;
  QXAboutWindowController& operator=(const QXAboutWindowController&) = delete;

  QWidget* window() const { return window_.get(); }
  void showWindow();

  QLabel* appNameTextField() const;
  QLabel* versionTextField() const;
  QTextBrowser* creditsWebView() const;
  // The credits' opacity: 0 until they fade in.
  double creditsAlpha() const;

  void didFinishNavigation();
  void didFailNavigation(const std::string& error);

 private:
  void windowDidLoad();

  QXAboutEnvironment environment_;
  std::unique_ptr<QWidget> window_;
  std::unique_ptr<Ui::QXAboutWindowController> ui_;
  QGraphicsOpacityEffect* creditsOpacity_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The Feedback window: one link button that starts a new message to `address` in the user's mail
// program; without an address the button is disabled.
class QXFeedbackWindowController {
 public:
  explicit QXFeedbackWindowController(std::string address);
  ~QXFeedbackWindowController();
  QXFeedbackWindowController(const QXFeedbackWindowController&) = delete;
  QXFeedbackWindowController& operator=(const QXFeedbackWindowController&) = delete;

  QWidget* window() const { return window_.get(); }
  void showWindow();
  QXLinkButton* feedbackButton() const;
  void clickFeedback();

 private:
  std::string address_;
  std::unique_ptr<QWidget> window_;
  std::unique_ptr<Ui::QXFeedbackWindowController> ui_;
};

}  // namespace app::about_ui
