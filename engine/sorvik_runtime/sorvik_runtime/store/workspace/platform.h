// `Platform`: the serving side's platform as the workspace publishes it and as the app-profile
// repository picks its Mac or Windows set: 0 none set, 1 Mac, 2 Windows. Stored as its code.
#pragma once

#include <cstdint>
#include <string_view>

#include "sorvik_runtime/sorvik_runtime/store/code_enum.h"

namespace sorvik_runtime::store::workspace::platform {

enum class Platform : std::uint8_t { None = 0, Mac = 1, Windows = 2 };
SORVIK_STORED_CODES(Platform, 0, 1, 2)

// "mac" or "win", the word in the names of the profile resource files. Other platforms are a
// caller's error: std::logic_error "Mac & Windows only supported currently".
std::string_view profile_word(Platform platform);

}  // namespace sorvik_runtime::store::workspace::platform
