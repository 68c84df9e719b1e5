/*
 * Wraps the controller in a key-value object with one property and binds that property to the
 * same-named key of the Orivane system. Reads and writes of the property go straight to the
 * controller, so no second copy of the flag is kept here. The constructor binds and the destructor
 * unbinds; both do nothing to a null system.
 */
#include "app/libs/ScreenManagerUI/Orivane/qx_proportional_resize_binding.h"

#include <type_traits>
#include <variant>

#include "app/libs/ScreenManagerUI/Orivane/qx_orivane_controller.h"

namespace app::screen_manager_ui {
namespace {

constexpr const char* kKey = "proportionalResize";

class ControllerSide final : public app::runtime_system::QXKeyValueObject {
 public:
  explicit ControllerSide(QXOrivaneController& controller) : QXKeyValueObject("QXOrivaneController") {
    declareProperty(
        kKey, [&controller] { return std::optional<framework::runtime::QXCoreValue>(controller.proportionalResize()); },
        [&controller](const framework::runtime::QXCoreValue& value) {
          controller.setProportionalResize(std::visit(
              [](const auto& v) {
                using V = std::decay_t<decltype(v)>;
                // Numbers count as true unless zero: 2 and 0.5 give true, 0 and false give false.
                // A value of another type gives true whatever it holds.
                if constexpr (std::is_arithmetic_v<V>) {
                  return v != V{};
                } else {
                  return true;
                }
              },
              value));
        });
  }
};

}  // namespace

QXProportionalResizeBinding::QXProportionalResizeBinding(std::shared_ptr<app::runtime_system::TROrivaneSystem> orivane,
                                                         QXOrivaneController& controller)
    : orivane_(std::move(orivane)), side_(std::make_shared<ControllerSide>(controller)) {
  if (orivane_) orivane_->bindKeypath(kKey, side_, kKey);
}

QXProportionalResizeBinding::~QXProportionalResizeBinding() {
  // Must name the same object and property as the bind in the constructor.
  if (orivane_) orivane_->unbindObject(side_, kKey);
}

}  // namespace app::screen_manager_ui
