/*
 * Marks a filling child with a Qt dynamic property on the widget itself, so no list of children
 * has to be kept in step.
 */
#include "app/libs/ServerBoardingUI_v2/SplashWindow/qx_splash_autoresizing.h"

namespace app::server_boarding {
namespace {
constexpr const char* kFillsContainer = "qxFillsContainer";
}

void QXSetFillsContainer(QWidget* view) {
  if (view == nullptr) return;
  view->setProperty(kFillsContainer, true);
  // Without a parent only the flag is set; the bounds then come from the container's next layout.
  if (QWidget* parent = view->parentWidget()) view->setGeometry(parent->rect());
}

void QXLayoutFillingChildren(QWidget& container) {
  for (QWidget* child : container.findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child->property(kFillsContainer).toBool()) child->setGeometry(container.rect());
  }
}

}  // namespace app::server_boarding
