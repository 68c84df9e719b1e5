#include "app/libs/InterfaceHelpers/qx_resources.h"

#include <cstdlib>

namespace app::interface_helpers {

std::filesystem::path resourcesDirectory() {
  const char* configured = std::getenv("SORVIK_RESOURCES");
  return configured != nullptr && *configured != '\0' ? std::filesystem::path(configured)
                                                      : std::filesystem::path(SORVIK_RESOURCES_DIR);
}

}  // namespace app::interface_helpers
