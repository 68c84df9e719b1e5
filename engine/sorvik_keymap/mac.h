// The layout-dependent part of the Mac keymap. No layout is read: the map is always empty.
#pragma once

#include <cstdint>
#include <unordered_map>

namespace sorvik_keymap::mac {

std::unordered_map<char32_t, std::uint32_t> fetch_keymap();

}  // namespace sorvik_keymap::mac
