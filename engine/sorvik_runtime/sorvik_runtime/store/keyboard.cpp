/*
 * Defines the Keyboard node from its key list, supplies its default key map and converts key maps
 * to and from JSON. The default falls back to an empty map, so building the node does not depend
 * on the resource being readable. Both codec directions share one member table and pick the field
 * by index.
 */
#include "sorvik_runtime/sorvik_runtime/store/keyboard.h"

#include "sorvik_runtime/sorvik_runtime/store/resources.h"
#include "sorvik_runtime/sorvik_runtime/store/record_io.h"
#include "sorvik_utils/log.h"

namespace sorvik_runtime::store::keyboard {

SORVIK_NODE_DEFINE_PLAIN(Keyboard, SORVIK_KEYBOARD_KEYS)

KeyboardMap KeyboardMap::default_map() {
  constexpr std::string_view target = "sorvik_runtime::store::keyboard";
  sorvik_utils::log::info(target, "kb: loading filename: `{}`", kKeymapFile);
  auto loaded = resources::load_defaults<KeyboardMap>(kKeymapFile);
  if (loaded) return std::move(*loaded);
  sorvik_utils::log::error(target, "Error loading default keymap with filename `{}` \u2013 {}", kKeymapFile,
                           loaded.error().text());
  return empty();
}

}  // namespace sorvik_runtime::store::keyboard

namespace sorvik_utils::json::codec {

using sorvik_runtime::store::keyboard::KeyboardMap;
using sorvik_runtime::store::record_io::read_into;

namespace {
// The order is binding: write and read take index 0 as normal_mapping and any other as
// shift_mapping.
constexpr Member kKeyboardMembers[] = {{"normalMapping"}, {"shiftMapping"}};
}  // namespace

void Codec<KeyboardMap>::write(Writer& w, const KeyboardMap& v) {
  write_record(w, kKeyboardMembers, [&](std::size_t i) {
    Codec<std::map<std::string, std::string>>::write(w, i == 0 ? v.normal_mapping : v.shift_mapping);
  });
}

Result<KeyboardMap> Codec<KeyboardMap>::read(Reader& r) {
  KeyboardMap v;
  auto ok = read_record(r, "KeyboardMap", kKeyboardMembers, [&](std::size_t i) -> Result<void> {
    return i == 0 ? read_into(r, v.normal_mapping) : read_into(r, v.shift_mapping);
  });
  // A failed member discards the partly filled map.
  if (!ok) return std::unexpected(ok.error());
  return v;
}

}  // namespace sorvik_utils::json::codec
