/*
 * Maps a platform to its word in profile resource names, throwing for `Platform::None` and for
 * values outside the enumeration.
 */
#include "sorvik_runtime/sorvik_runtime/store/workspace/platform.h"

#include <stdexcept>

namespace sorvik_runtime::store::workspace::platform {

std::string_view profile_word(Platform platform) {
  switch (platform) {
    case Platform::Mac: return "mac";
    case Platform::Windows: return "win";
    default: throw std::logic_error("Mac & Windows only supported currently");
  }
}

}  // namespace sorvik_runtime::store::workspace::platform
