/*
 * Compares two configuration readings output by output and gathers the changes of each output into
 * one set of flags. It walks the union of the ids, so an output found in just one reading is still
 * compared. No state is kept between calls.
 */
#include "platform/coregraphics/reconfiguration_translation.h"

#include <set>

namespace platform::coregraphics {

std::vector<ReconfigurationReport> translate_reconfiguration(const ConfigurationSnapshot& before,
                                                             const ConfigurationSnapshot& after) {
  std::set<DisplayId> ids;
  for (const auto& [id, output] : before.outputs) ids.insert(id);
  for (const auto& [id, output] : after.outputs) ids.insert(id);

  std::vector<ReconfigurationReport> reports;
  for (const DisplayId id : ids) {
    // An output missing from a reading is one that is not connected.
    const auto old_it = before.outputs.find(id);
    const auto new_it = after.outputs.find(id);
    // A default OutputConfiguration is neither connected nor active, so a connected, active output
    // that vanishes gets both the remove and the disabled flag.
    const OutputConfiguration old_output = old_it == before.outputs.end() ? OutputConfiguration{} : old_it->second;
    const OutputConfiguration new_output = new_it == after.outputs.end() ? OutputConfiguration{} : new_it->second;

    std::uint32_t flags = 0;
    if (!old_output.connected && new_output.connected) flags |= kDisplayAddFlag;
    if (old_output.connected && !new_output.connected) flags |= kDisplayRemoveFlag;
    if (!old_output.active && new_output.active) flags |= kDisplayEnabledFlag;
    if (old_output.active && !new_output.active) flags |= kDisplayDisabledFlag;
    // An output that starts or stops being active gets no moved or set-mode flag, even if its
    // origin or size differs.
    if (old_output.active && new_output.active) {
      if (old_output.x != new_output.x || old_output.y != new_output.y) flags |= kDisplayMovedFlag;
      if (old_output.mode != new_output.mode || old_output.width != new_output.width ||
          old_output.height != new_output.height || old_output.rotation != new_output.rotation) {
        flags |= kDisplaySetModeFlag;
      }
    }
    // A change of primary from 1 to 2 flags output 2 alone; output 1 gets nothing for losing the
    // role.
    if (id == after.primary && before.primary != after.primary) flags |= kDisplaySetMainFlag;
    if (flags != 0) reports.push_back({id, flags});
  }
  return reports;
}

}  // namespace platform::coregraphics
