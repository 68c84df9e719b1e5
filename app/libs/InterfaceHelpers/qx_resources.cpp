/*
 * Forwards both lookups to the shared file-system helpers and keeps no result, so each call asks
 * again.
 */
#include "app/libs/InterfaceHelpers/qx_resources.h"

#include "sorvik_utils/fs/resources.h"

namespace app::interface_helpers {

std::filesystem::path resourcesDirectory() { return sorvik_utils::fs::resources_folder(); }

std::filesystem::path udevRulePath(std::string_view name) { return sorvik_utils::fs::udev_rule_path(name); }

}  // namespace app::interface_helpers
