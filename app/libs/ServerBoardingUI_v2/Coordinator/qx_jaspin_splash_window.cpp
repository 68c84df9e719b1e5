/*
 * Puts a splash window controller behind the window interface the coordinator works with. Most
 * calls pass straight through; the adapter itself adds the title, the conversion between Qt's
 * integer rectangles and the coordinator's floating-point ones, a holder for the close action, and
 * the raising of a window already on screen. The maker at the end is the way in: it hands out such
 * windows, each owning its controller.
 */
#include "app/libs/ServerBoardingUI_v2/Coordinator/qx_jaspin_splash_window.h"

#include <QtGui/QScreen>

#include "app/libs/ServerBoardingUI_v2/SplashWindow/qx_splash_window.h"

namespace app::server_boarding {
namespace {

using framework::foundation::CGRect;
using framework::foundation::CGSize;

// Built from width() and height() because QRect's right() and bottom() lie one short of the edge:
// a rectangle at 10, 20 of 300 by 200 gives size {300, 200}, though its right() is 309.
CGRect toRect(const QRect& rect) {
  return {{static_cast<double>(rect.x()), static_cast<double>(rect.y())},
          {static_cast<double>(rect.width()), static_cast<double>(rect.height())}};
}

class SplashWindow final : public QXJaspinBoardingWindow {
 public:
  SplashWindow(CGSize size, QXJaspinWindowKind kind, QXSplashWindowEnvironment environment)
      : controller_(std::make_unique<QXSplashWindowController>(size, std::move(environment))) {
    // The kind decides nothing but this title.
    controller_->window()->setWindowTitle(kind == QXJaspinWindowKind::Welcome ? "Tessaron Drennor Welcome"
                                                                              : "Tessaron Drennor Onboarding");
  }

  CGSize windowSize() const override { return controller_->windowSize(); }
  void setWindowSize(CGSize size, bool animate) override { controller_->setWindowSize(size, animate); }
  Pane rootViewController() const override { return controller_->rootViewController(); }
  void setRootViewController(const Pane& pane) override { controller_->setRootViewController(pane); }
  void fadeToRootViewController(const Pane& pane, std::function<void()> completion) override {
    controller_->fadeToRootViewController(pane, std::move(completion));
  }
  void setModalViewController(const Pane& pane, bool animated) override {
    controller_->setModalViewController(pane, animated);
  }
  void setCloseButtonHidden(bool hidden) override { controller_->setCloseButtonHidden(hidden); }
  void setCloseButtonAppearanceToDark(bool dark) override { controller_->setCloseButtonApperanceToDark(dark); }
  void setCloseAction(std::function<void()> action) override {
    // The target is an untyped pointer with a callback, so the action needs a stable address,
    // which this holder gives it. The member keeps the holder alive until the next action is set
    // or the window goes. The cast in the callback must name exactly the type stored here, and the
    // action must not be empty, since calling an empty std::function throws.
    closeAction_ = std::make_shared<std::function<void()>>(std::move(action));
    controller_->setCloseTarget({closeAction_, "closeAction", [](void* target, QXSplashWindowController&) {
                                   (*static_cast<std::function<void()>*>(target))();
                                 }});
  }
  void setBackgroundWhite() override { controller_->setBackgroundColor(QColor(Qt::white)); }
  // geometry() leaves out any frame the window system draws, and setFrame goes through
  // setGeometry, so both speak of the same rectangle.
  CGRect frame() const override { return toRect(controller_->window()->geometry()); }
  void setFrame(const CGRect& frame) override {
    auto* window = controller_->window();
    // The casts cut fractions towards zero: an x of 100.7 is set as 100 and reads back as 100.
    window->setGeometry(static_cast<int>(frame.origin.x), static_cast<int>(frame.origin.y),
                        static_cast<int>(frame.size.width), static_cast<int>(frame.size.height));
  }
  std::optional<CGRect> screenVisibleFrame() const override {
    QScreen* screen = controller_->window()->screen();
    if (screen == nullptr) return std::nullopt;
    return toRect(screen->availableGeometry());
  }
  // A window already shown is only raised: brought to the front, it does not take the focus
  // from the window that has it.
  void showWindow() override {
    auto* window = controller_->window();
    if (window->isVisible()) {
      window->raise();
      return;
    }
    controller_->showWindow();
  }
  void shutdown() override { controller_->shutdown(); }
  void close() override { controller_->close(); }

 private:
  std::unique_ptr<QXSplashWindowController> controller_;
  std::shared_ptr<std::function<void()>> closeAction_;
};

}  // namespace

QXJaspinBoardingWindowMaker QXJaspinSplashWindowMaker(QXSplashWindowEnvironment environment) {
  // The maker keeps one copy of the environment and each window takes its own from it, so it can
  // be called repeatedly.
  return [environment](CGSize size, QXJaspinWindowKind kind) -> std::unique_ptr<QXJaspinBoardingWindow> {
    return std::make_unique<SplashWindow>(size, kind, environment);
  };
}

}  // namespace app::server_boarding
