// One key of one node as a double, for controls that bind to a numeric value.
#pragma once

#include <memory>
#include <string>

#include "app/libs/RuntimeSystem_v2/Global/qx_core_state_system.h"

namespace app::runtime_system {

class QXCoreStateSystemProperty {
 public:
  QXCoreStateSystemProperty(const std::shared_ptr<QXCoreStateSystem>& system, std::string property);

  const std::weak_ptr<QXCoreStateSystem>& system() const { return system_; }
  const std::string& property() const { return property_; }

  // Zero when the node is gone or the value is neither a number nor a Boolean.
  double floatValue() const;
  void setFloatValue(double value) const;
  void resetToDefault() const;

 private:
  std::weak_ptr<QXCoreStateSystem> system_;
  std::string property_;
};

}  // namespace app::runtime_system
