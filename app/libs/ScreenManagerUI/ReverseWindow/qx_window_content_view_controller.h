// QXWindowContentViewController: hosts another window controller's content in the reverse window.
// It takes the window's title and content view (out of that window) and keeps the controller. A
// controller without a window gives one assertion line and a view controller without a view.
// GUI thread only.
#pragma once

#include <memory>

#include "app/libs/ScreenManagerUI/Orivane/qx_screen_window_controller.h"
#include "app/libs/ScreenManagerUI/ReverseWindow/qx_view_controller.h"

namespace app::screen_manager_ui {

class QXWindowContentViewController final : public QXViewController {
 public:
  explicit QXWindowContentViewController(std::shared_ptr<QXWindowController> windowController);
  ~QXWindowContentViewController() override;

  const std::shared_ptr<QXWindowController>& windowController() const { return windowController_; }

 private:
  std::shared_ptr<QXWindowController> windowController_;
};

}  // namespace app::screen_manager_ui
