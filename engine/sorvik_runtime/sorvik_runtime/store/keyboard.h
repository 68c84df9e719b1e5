// The keyboard node ("keyboard"): the Mac's physical layout type, the key map of its current input
// source (default from the resource file "keymap.hid.mac.json"), its key-repeat timing, Caps Lock,
// and the tablet's function-key setting.
#pragma once

#include <cstdint>
#include <map>
#include <string>

#include "sorvik_runtime/sorvik_runtime/store/code_enum.h"
#include "sorvik_runtime/sorvik_runtime/store/node.h"

namespace sorvik_runtime::store::keyboard {

// Four ASCII characters read as a big-endian number. Crosses the C boundary as u32.
enum class KeyboardLayout : std::uint32_t {
  Ansi = 1095652169,     // "ANSI"
  Iso = 1230196512,      // "ISO "
  Jis = 1246319392,      // "JIS "
  Unknown = 1061109567,  // "????"
};
// In declared order, which is also the order of the reader's failure text.
SORVIK_STORED_CODES(KeyboardLayout, 1095652169, 1230196512, 1246319392, 1061109567)

inline constexpr std::string_view kKeymapFile = "keymap.hid.mac.json";

// Per key (its HID usage code as decimal text), the text it types without and with Shift.
struct KeyboardMap {
  std::map<std::string, std::string> normal_mapping;
  std::map<std::string, std::string> shift_mapping;

  static KeyboardMap empty() { return {}; }
  // The content of "keymap.hid.mac.json" among the resources, read anew at every call; the empty
  // map (with an Error log line) when it cannot be read.
  static KeyboardMap default_map();
  friend bool operator==(const KeyboardMap&, const KeyboardMap&) = default;
};

inline type_info::TypeInfo ffi_type(std::type_identity<KeyboardMap>) {
  return type_info::custom("sorvik_runtime::store::keyboard::KeyboardMap");
}

#define SORVIK_KEYBOARD_KEYS(P, N)                                                \
  P(layout, KeyboardLayout, Temporary, Server, KeyboardLayout::Ansi)              \
  P(keymap, KeyboardMap, Temporary, Server, KeyboardMap::default_map())           \
  P(key_repeat_delay, float, Persistent, Server, 1.133f)                          \
  P(key_repeat_interval, float, Persistent, Server, 0.1f)                         \
  P(display_function_keys, bool, Persistent, Client, false)                       \
  P(caps_lock_active, bool, Temporary, Server, false)

class Keyboard : public node::NodeBase {
  SORVIK_NODE_DECLARE(Keyboard)
  SORVIK_KEYBOARD_KEYS(SORVIK_NODE_ACCESSORS, SORVIK_NODE_NO_NESTED)
};

}  // namespace sorvik_runtime::store::keyboard

namespace sorvik_utils::json::codec {

template <>
struct Codec<sorvik_runtime::store::keyboard::KeyboardMap> {
  static void write(Writer& w, const sorvik_runtime::store::keyboard::KeyboardMap& v);
  static Result<sorvik_runtime::store::keyboard::KeyboardMap> read(Reader& r);
};

}  // namespace sorvik_utils::json::codec
