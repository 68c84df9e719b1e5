/*
 * Returns a fresh, empty map by value on each call.
 */
#include "sorvik_keymap/mac.h"

namespace sorvik_keymap::mac {

std::unordered_map<char32_t, std::uint32_t> fetch_keymap() { return {}; }

}  // namespace sorvik_keymap::mac
