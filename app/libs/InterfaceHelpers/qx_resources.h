// Where the application's resource files are: beside the installed program, else
// $SORVIK_RESOURCES, else (in the build tree) the source tree's resources folder.
#pragma once

#include <filesystem>
#include <string_view>

namespace app::interface_helpers {

std::filesystem::path resourcesDirectory();
// The path to tell the user for the udev rule `name`: the installed copy, never the source tree's.
std::filesystem::path udevRulePath(std::string_view name);

}  // namespace app::interface_helpers
