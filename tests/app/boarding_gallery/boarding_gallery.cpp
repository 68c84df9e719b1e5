// boarding_gallery: a sample two-pane onboarding flow in a window, showing every drawn button
// kind, over a state tree in memory. It prints what it shows, where its buttons are on the screen (top-left corner and
// size) and the URLs it opens, so a test can drive it with real clicks. With BOARDING_GALLERY_RECORD_ONLY set, URLs are
// printed and not opened.
#include <QtCore/QTimer>
#include <QtGui/QFontInfo>
#include <QtWidgets/QApplication>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "app/Orivane/Orivane/qt_main_queue.h"
#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_view_controller.h"
#include "app/libs/ServerBoardingUI_v2/qx_boarding_flow.h"
#include "platform/workspace/applications.h"
#include "sorvik/state_store.h"
#include "ui_QXGalleryConnectPane.h"
#include "ui_QXGalleryWelcomePane.h"

namespace {

using namespace app::server_boarding;

// Flushes after every line because stdout is block-buffered on a pipe or file, and a test waiting
// for a line would otherwise not see it in time.
void say(const std::string& line) {
  std::printf("%s\n", line.c_str());
  std::fflush(stdout);
}

// A pane of the gallery: builds in and out at once, white titles on the modal background.
template <typename Form>
class GalleryPane final : public QXBoardingViewController {
 public:
  // The form object is a temporary: setupUi makes the widgets children of the view, so they
  // outlive it and are found again by object name.
  GalleryPane(std::string name, QXBoardingEnvironment environment)
      : QXBoardingViewController(
            std::move(name), [](QWidget* view) { Form().setupUi(view); }, std::move(environment)) {}

  void setupUI() override {
    QXBoardingViewController::setupUI();
    setDefaultHeroImage();
    // A form may lack either field, hence the null check.
    for (auto* field : {titleTextField(), subtitleTextField()}) {
      if (field != nullptr) field->setTextColor(Qt::white);
    }
  }
  // There is no animation, so completion runs before the call returns and nothing waits on a
  // timer.
  void buildInAnimation(std::function<void()> completion) override { completion(); }
  void buildOutAnimation(std::function<void()> completion) override { completion(); }
};

// Keeps one pane visible at a time in a plain window: willShowPane swaps the view in, and
// didShowPane reports its buttons a moment later.
class WindowDelegate final : public QXBoardingFlowDelegate {
 public:
  WindowDelegate() {
    window_.setWindowTitle(QStringLiteral("Boarding gallery"));
    window_.resize(920, 550);
  }
  void show() {
    window_.move(40, 40);
    window_.show();
  }

  void willShowPane(const std::shared_ptr<QXBoardingPane>& pane, QXBoardingFlow&,
                    std::function<void()> completion) override {
    auto* controller = dynamic_cast<QXBoardingViewController*>(pane.get());
    if (controller == nullptr) return;
    // The previous view is hidden and not deleted, so that Back can show it again.
    if (shown_ && shown_ != controller->view()) shown_->hide();
    shown_ = controller->view();
    // setParent hides a widget even when the parent stays the same, so show() has to come after
    // it.
    shown_->setParent(&window_);
    shown_->move(0, 0);
    shown_->show();
    say("showing " + controller->nibName());
    completion();
  }
  void didShowPane(const std::shared_ptr<QXBoardingPane>& pane, QXBoardingFlow&) override {
    auto* controller = dynamic_cast<QXBoardingViewController*>(pane.get());
    // Once the window is on the screen, where the buttons are.
    QTimer::singleShot(300, &window_, [controller, view = QPointer<QWidget>(controller->view())] {
      if (!view) return;
      for (QAbstractButton* button : view->findChildren<QAbstractButton*>()) {
        // isVisible is also false when a parent is hidden, so a pane replaced before the timer
        // fires reports no buttons.
        if (!button->isVisible() || button->objectName().isEmpty()) continue;
        const QPoint origin = button->mapToGlobal(QPoint(0, 0));
        say(fmt::format("button {} {} {} {} {}", button->objectName().toStdString(), origin.x(), origin.y(),
                        button->width(), button->height()));
      }
      if (auto* support = controller->supportButton()) {
        // QFontInfo gives the family really in use, not the one asked for, so a missing font shows
        // up here.
        say("font supportButton " + QFontInfo(support->lightCell().titleFont()).family().toStdString());
      }
      // Comes last, so whoever reads this line already has the pane's button and font lines.
      say("shown " + controller->nibName());
    });
  }
  void flowDidEnd(QXBoardingFlow&) override { say("flow ended"); }

 private:
  QWidget window_;
  // Turns null by itself if the view is deleted, which keeps hide() off a dead widget.
  QPointer<QWidget> shown_;
};

}  // namespace

int main(int argc, char** argv) {
  // Must exist before any widget; being declared first, it is also destroyed after the delegate's
  // window.
  QApplication application(argc, argv);
  auto queue = std::make_shared<app::orivane::QtMainQueue>();
  platform::dispatch::install_main_queue(queue);

  sorvik_runtime_handle* handle = nullptr;
  if (sorvik_global_state_new_in_memory(&handle).code != SorvikResultSuccess) return 1;
  auto root = app::runtime_system::TRGlobal::initWithState(handle, {queue, {}, true, "TessaronDrennor", {}});

  // Only presence counts: an empty value or "0" also turns opening off.
  const bool recordOnly = std::getenv("BOARDING_GALLERY_RECORD_ONLY") != nullptr;
  QXBoardingEnvironment environment;
  environment.mainQueue = queue;
  environment.openUrl = [recordOnly](const std::string& url) {
    say("open-url: " + url);
    if (!recordOnly) platform::workspace::open_url(url);
  };
  environment.connectionOptions = {root->connectivity(), queue, [] { return false; }, {}};
  environment.connectionIndicator = {root->connectivity(), nullptr, {}};

  auto delegate = std::make_shared<WindowDelegate>();
  auto flow = QXBoardingFlow::initWithPanes(
      {std::make_shared<GalleryPane<Ui::QXGalleryWelcomePane>>("QXGalleryWelcomePane", environment),
       std::make_shared<GalleryPane<Ui::QXGalleryConnectPane>>("QXGalleryConnectPane", environment)},
      false, false);
  // The delegate and the window come before start(), so that the first pane already has a place to
  // appear.
  flow->setDelegate(delegate);
  delegate->show();
  flow->start();
  const int status = application.exec();
  // The flow and the state are released before the queue they were given is closed and
  // uninstalled.
  flow.reset();
  root.reset();
  queue->close();
  platform::dispatch::install_main_queue(nullptr);
  return status;
}
