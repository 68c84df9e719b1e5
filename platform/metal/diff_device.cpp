#include "platform/metal/diff_device.h"

#include "platform/metal/cpu_diff_device.h"

namespace platform::metal {

std::shared_ptr<DiffDevice> system_default_device() {
  static const std::shared_ptr<DiffDevice> device = std::make_shared<CpuDiffDevice>(best_isa());
  return device;
}

}  // namespace platform::metal
