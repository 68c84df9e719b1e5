/*
 * Gives the display, LED and slot values their names for messages, and supplies the progress
 * callback that logs firmware updates.
 */
#include "vexa/device.h"

#include <fmt/core.h>

#include "sorvik_utils/log.h"

namespace vexa::device {

std::string_view debug(DisplayCtrl ctrl) {
  switch (ctrl) {
    case DisplayCtrl::Disable: return "Disable";
    case DisplayCtrl::Enable: return "Enable";
    case DisplayCtrl::Reattach: return "Reattach";
  }
  // Reached when a number that matches no enumerator was cast to the type.
  return "DisplayCtrl";
}

std::string_view debug(LedMode mode) {
  switch (mode) {
    case LedMode::On: return "On";
    case LedMode::Flash: return "Flash";
    case LedMode::Off: return "Off";
  }
  return "LedMode";
}

std::string debug(DataSlot slot) {
  switch (slot) {
    case DataSlot::FactoryTestStatus: return "FactoryTestStatus";
    case DataSlot::Unused2: return "Unused2";
  }
  // Units may be asked for other slot numbers, so the number is shown, as in DataSlot(7).
  return fmt::format("DataSlot({})", static_cast<unsigned>(slot));
}

void log_fw_update_completion(float percent) {
  sorvik_utils::log::info("vexa::device", "Firmware update progress: {:.1f}%", percent);
}

ProgressCallback default_progress_callback() {
  // Built once; later calls hand out the same function object.
  static const ProgressCallback callback =
      std::make_shared<const std::function<void(float)>>(&log_fw_update_completion);
  return callback;
}

}  // namespace vexa::device
