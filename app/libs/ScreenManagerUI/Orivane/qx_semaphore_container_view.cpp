/*
 * Swaps the icons of three buttons between an "over" and an "up" set as the pointer enters and
 * leaves the widget around them. Every change goes through setSemaphoreRollover, which builds the
 * image names and hands them to setImage. awakeFromUi has to run once the child buttons exist:
 * until then the pointers are null and image changes do nothing.
 */
#include "app/libs/ScreenManagerUI/Orivane/qx_semaphore_container_view.h"

#include <QIcon>

#include "app/libs/ScreenManagerUI/Orivane/qx_region_log.h"
#include "platform/dispatch/main_queue.h"

namespace app::screen_manager_ui {
namespace {

constexpr std::string_view kSource = "libs/ScreenManagerUI/Orivane/QXSemaphoreContainerView";

void setImage(QPushButton* button, const std::string& name) {
  // isEnabled is also false when an ancestor is disabled. Icon and property are then both left
  // alone, so they keep agreeing.
  if (!button || !button->isEnabled()) return;
  button->setIcon(QIcon(QString::fromStdString(":/orivane/" + name + ".png")));
  button->setProperty(kQXImageNameProperty, QString::fromStdString(name));
}

}  // namespace

QXSemaphoreContainerView::QXSemaphoreContainerView(QWidget* parent) : QWidget(parent) { setMouseTracking(true); }

void QXSemaphoreContainerView::awakeFromUi() {
  close_ = findChild<QPushButton*>("semaphoreCloseButton");
  minimize_ = findChild<QPushButton*>("semaphoreMinimizeButton");
  zoom_ = findChild<QPushButton*>("semaphoreZoomButton");
  setSemaphoreRollover(false);
}

void QXSemaphoreContainerView::reset() {
  // The post may run after the widget is deleted; the QPointer is null by then and the lambda does
  // nothing.
  QPointer<QXSemaphoreContainerView> self(this);
  platform::dispatch::main_queue()->post([self] {
    if (self) self->setSemaphoreRollover(false);
  });
}

void QXSemaphoreContainerView::setSemaphoreRollover(bool over) {
  const std::string suffix = over ? "over" : "up";
  setImage(close_, "semaphore-red-" + suffix);
  setImage(minimize_, "semaphore-yellow-" + suffix);
  setImage(zoom_, "semaphore-green-" + suffix);
}

void QXSemaphoreContainerView::enterEvent(QEnterEvent* event) {
  QWidget::enterEvent(event);
  QXRegionSourceLog(framework::foundation::QXLogLevel::Info, kSource, __LINE__, "");
  setSemaphoreRollover(true);
}

void QXSemaphoreContainerView::leaveEvent(QEvent* event) {
  QWidget::leaveEvent(event);
  QXRegionSourceLog(framework::foundation::QXLogLevel::Info, kSource, __LINE__, "");
  setSemaphoreRollover(false);
}

}  // namespace app::screen_manager_ui
