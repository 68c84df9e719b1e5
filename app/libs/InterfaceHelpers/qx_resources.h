// Where the application's resource files are: $SORVIK_RESOURCES when set, else the build's
// resources folder.
#pragma once

#include <filesystem>

namespace app::interface_helpers {

std::filesystem::path resourcesDirectory();

}  // namespace app::interface_helpers
