/*
 * Moves the content view out of another controller's window so that it can be hosted elsewhere
 * under that window's title. The source controller is kept for as long as this object lives.
 */
#include "app/libs/ScreenManagerUI/ReverseWindow/qx_window_content_view_controller.h"

#include <fmt/format.h>

#include "app/libs/ScreenManagerUI/Orivane/qx_region_log.h"
#include "framework/Foundation/qx_log.h"

namespace app::screen_manager_ui {
namespace {

constexpr std::string_view kSource = "libs/ScreenManagerUI/ReverseWindow/QXWindowContentViewController";

}  // namespace

QXWindowContentViewController::QXWindowContentViewController(std::shared_ptr<QXWindowController> windowController)
    : windowController_(std::move(windowController)) {
  // A null controller is treated like one without a window.
  QWidget* window = windowController_ ? windowController_->window() : nullptr;
  if (!window) {
    framework::foundation::QXAssertionFailure("window", __func__, kSource, __LINE__, "window is nil");
    // Leaves the title unset and the view null.
    return;
  }
  setTitle(window->windowTitle().toStdString());
  QWidget* content = windowController_->contentView();
  if (content == window) content = nullptr;  // a window without a separate content view has none to give
  // Detaching also passes ownership: while the view has no parent, the base destructor deletes it.
  if (content) content->setParent(nullptr);
  setView(content);
  // Without content the log shows an empty frame, all zeros.
  const QRect frame = content ? content->geometry() : QRect();
  QXRegionSourceLog(framework::foundation::QXLogLevel::Info, kSource, __LINE__,
                    fmt::format("contentView: {} (frame: {{{{{}, {}}}, {{{}, {}}}}})",
                                content ? content->metaObject()->className() : "(null)",
                                frame.x(), frame.y(), frame.width(), frame.height()));
}

QXWindowContentViewController::~QXWindowContentViewController() {
  QXRegionUILog(__func__, fmt::format("`{}`", title().value_or("")));
}

}  // namespace app::screen_manager_ui
