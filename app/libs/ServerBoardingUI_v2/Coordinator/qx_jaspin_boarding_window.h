// What the onboarding coordinator asks of a window of the splash kind: its size, its root and modal
// panes with their fades, the close button and the window's place on its screen. The application
// gives the splash window controller behind it; the tests a recording window. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>

#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_view_controller.h"
#include "framework/Foundation/geometry.h"

namespace app::server_boarding {

class QXJaspinBoardingWindow {
 public:
  using Pane = std::shared_ptr<QXBoardingViewController>;

  virtual ~QXJaspinBoardingWindow() = default;

  virtual framework::foundation::CGSize windowSize() const = 0;
  // About the window's centre; the same size changes nothing.
  virtual void setWindowSize(framework::foundation::CGSize size, bool animate) = 0;
  virtual Pane rootViewController() const = 0;
  virtual void setRootViewController(const Pane& pane) = 0;
  // A null pane fades the root out and leaves none; `completion` (may be null) runs after the fade.
  virtual void fadeToRootViewController(const Pane& pane, std::function<void()> completion) = 0;
  // A null pane removes the modal pane.
  virtual void setModalViewController(const Pane& pane, bool animated) = 0;
  virtual void setCloseButtonHidden(bool hidden) = 0;
  virtual void setCloseButtonAppearanceToDark(bool dark) = 0;
  // What the close button does.
  virtual void setCloseAction(std::function<void()> action) = 0;
  virtual void setBackgroundWhite() = 0;
  // Global top-left points.
  virtual framework::foundation::CGRect frame() const = 0;
  virtual void setFrame(const framework::foundation::CGRect& frame) = 0;
  // The available geometry of the window's screen; none when it is on none.
  virtual std::optional<framework::foundation::CGRect> screenVisibleFrame() const = 0;
  // Brings the window to the front.
  virtual void showWindow() = 0;
  // Tells the root pane to shut down.
  virtual void shutdown() = 0;
  virtual void close() = 0;
};

enum class QXJaspinWindowKind { Onboarding, Welcome };

// Makes a loaded window of that size and kind.
using QXJaspinBoardingWindowMaker = std::function<std::unique_ptr<QXJaspinBoardingWindow>(
    framework::foundation::CGSize size, QXJaspinWindowKind kind)>;

}  // namespace app::server_boarding
