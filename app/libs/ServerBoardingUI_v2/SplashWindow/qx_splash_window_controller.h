// QXSplashWindowController: owns one splash window and shows one root pane at a time, with an
// optional modal pane sliding over it; cross-fades between roots, resizes the window about its
// centre and offers a close button whose receiver the owner chooses. The window is made (and
// shown) on the first use of window(). Panes are shared with their owner; the controller keeps
// the current root and modal. Main thread only.
#pragma once

#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtWidgets/QAbstractButton>
#include <QtWidgets/QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "app/libs/ServerBoardingUI_v2/SplashWindow/qx_splash_window.h"
#include "app/libs/ServerBoardingUI_v2/TessaronPanes/qx_tessaron_panes.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_view_controller.h"
#include "framework/Foundation/geometry.h"

namespace app::server_boarding {

class QXSplashWindowController;

// What the close button invokes: `action` runs on `target` while the target lives; otherwise
// "<controller> target: <target> doesnt respond to <selector>" is logged at Error.
struct QXSplashCloseTarget {
  std::weak_ptr<void> target;
  std::string selector;
  std::function<void(void* target, QXSplashWindowController& sender)> action;
};

// One synchronous animation group: `animations` run in a transaction of `duration`, then
// `completion` once every animation it started has ended.
using QXRunAnimationGroup =
    std::function<void(double duration, std::function<void()> animations, std::function<void()> completion)>;

struct QXSplashWindowEnvironment {
  // Log sink, main queue, "QXFastAnimations" and the delayed animation group of the modal slide.
  tessaron_panes::QXPaneEnvironment pane;
  // The fades' group; none: a transaction of the interface helpers.
  QXRunAnimationGroup runAnimationGroup;

  QXSplashWindowEnvironment resolved() const;
};

class QXSplashWindowController {
 public:
  using Pane = std::shared_ptr<QXBoardingViewController>;
  using Completion = std::function<void()>;

  static constexpr framework::foundation::CGSize kDefaultWindowSize{920, 550};
  static constexpr double kFadeDuration = 0.25;
  static constexpr double kFastFadeDuration = 0.05;
  static constexpr double kModalSlideDuration = 0.5;
  static constexpr double kModalStartAlpha = 0.33;
  static constexpr double kCornerRadius = 16;

  // 920 × 550.
  explicit QXSplashWindowController(QXSplashWindowEnvironment environment = {});
  explicit QXSplashWindowController(framework::foundation::CGSize windowSize,
                                    QXSplashWindowEnvironment environment = {});
  ~QXSplashWindowController();
  QXSplashWindowController(const QXSplashWindowController&) = delete;
  QXSplashWindowController& operator=(const QXSplashWindowController&) = delete;

  // Loads the window on the first call, which also centres and shows it.
  QXSplashWindow* window();
  bool isWindowLoaded() const { return window_ != nullptr; }
  // Brings the (loaded) window to the front.
  void showWindow();
  // Hides the window; the panes stay.
  void close();

  const Pane& rootViewController() const { return rootViewController_; }
  void setRootViewController(Pane pane);
  // Without removing the previous root's view, that view stays where it is (for a fade).
  void setRootViewController(Pane pane, bool removePrevRoot);
  const Pane& modalViewController() const { return modalViewController_; }
  // Replacing the current modal pane, not animated; null dismisses.
  void setModalViewController(Pane pane);
  // Replacing; animated, it slides in from above (or out upwards for null) over 0.5 s.
  void setModalViewController(Pane pane, bool animated);

  // A null pane fades the root out and leaves the window without a root. `completion` runs on the
  // main queue after the fade.
  void fadeToRootViewController(Pane pane, Completion completion);
  void fadeToRootViewController(Pane pane, double duration, Completion completion);
  // `adHocSetup` runs inside the fade's animation group.
  void fadeToRootViewController(Pane pane, double duration, std::function<void()> adHocSetup, Completion completion);
  // 0.05 s when "QXFastAnimations" holds any value, else 0.25 s.
  double defaultFadeDuration() const;

  // The view filling the content view that holds the close button and the panes' views.
  QWidget* layerbackedView();
  const std::optional<QColor>& backgroundColor() const { return backgroundColor_; }
  void setBackgroundColor(std::optional<QColor> color);
  double windowCornerRadius() const { return windowCornerRadius_; }
  void setWindowCornerRadius(double radius);
  // The window frame's size (the default size before the window is loaded; the end size while an
  // animated resize runs).
  framework::foundation::CGSize windowSize() const;
  // Not animated.
  void setWindowSize(framework::foundation::CGSize size);
  // Keeps the frame's centre, the new origin rounded up; the same size does nothing.
  void setWindowSize(framework::foundation::CGSize size, bool animate);

  QAbstractButton* closeButton();
  const QXSplashCloseTarget& closeTarget() const { return closeTarget_; }
  void setCloseTarget(QXSplashCloseTarget target) { closeTarget_ = std::move(target); }
  bool closeButtonHidden() const { return closeButtonHidden_; }
  void setCloseButtonHidden(bool hidden);
  void setCloseButtonApperanceToDark(bool dark);
  void closeButtonAction();

  // Tells the current root pane to shut down.
  void shutdown();

  std::string description() const;
  const QXSplashWindowEnvironment& environment() const { return environment_; }

 private:
  void loadWindow();
  void awakeFromNib();
  void setupLayerbackedView();
  void setupDefaultAppearance();
  void setModalViewController(Pane pane, bool animated, bool replace);
  void installPaneView(QWidget* view);
  void invokeTarget(const QXSplashCloseTarget& target);

  QXSplashWindowEnvironment environment_;
  framework::foundation::QXLogWriter log_;
  framework::foundation::CGSize defaultWindowSize_;
  std::optional<QColor> backgroundColor_;
  double windowCornerRadius_ = 0;
  bool closeButtonHidden_ = false;
  QXSplashCloseTarget closeTarget_;
  Pane rootViewController_;
  Pane modalViewController_;
  std::unique_ptr<QXSplashWindow> window_;
  QPointer<QWidget> layerbackedView_;
  QPointer<QAbstractButton> closeButton_;
  QMetaObject::Connection closeConnection_;
  // The end frame of an animated resize under way.
  std::optional<QRect> resizingTo_;
  bool closing_ = false;
  // Completions of animations that may end after the controller is gone check it.
  std::shared_ptr<int> lifetime_ = std::make_shared<int>(0);
};

}  // namespace app::server_boarding
