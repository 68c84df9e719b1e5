// The state key "orivane.proportional_resize" bound both ways to the region controller's
// proportional resizing, as the boot binds it: the stored value reaches the controller when the
// binding is made and whenever it changes. Made and destroyed on the main thread; the controller
// outlives the binding.
#pragma once

#include <memory>

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_orivane_system.h"
#include "app/libs/RuntimeSystem_v2/Global/qx_key_value_observable.h"

namespace app::screen_manager_ui {

class QXOrivaneController;

class QXProportionalResizeBinding {
 public:
  QXProportionalResizeBinding(std::shared_ptr<app::runtime_system::TROrivaneSystem> orivane,
                              QXOrivaneController& controller);
  ~QXProportionalResizeBinding();
  QXProportionalResizeBinding(const QXProportionalResizeBinding&) = delete;
  QXProportionalResizeBinding& operator=(const QXProportionalResizeBinding&) = delete;

 private:
  std::shared_ptr<app::runtime_system::TROrivaneSystem> orivane_;
  std::shared_ptr<app::runtime_system::QXKeyValueObject> side_;
};

}  // namespace app::screen_manager_ui
