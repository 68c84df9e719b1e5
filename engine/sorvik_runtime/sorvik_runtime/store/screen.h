// The screen node ("screen"): the Mac's displays, the selected display, a refresh counter whose
// change is the signal, and the rotation state shared with the tablet.
//
// `selected_screen_index` is stored and returned unchanged. The system reads it as the position of
// the selected display within `all_screens` (a negative value, or one at or past the end, meaning
// none), as the application and the input injection do.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sorvik_runtime/sorvik_runtime/store/node.h"
#include "sorvik_runtime/sorvik_runtime/store/types.h"

namespace sorvik_runtime::store::screen {

struct ServerScreen {
  std::uint32_t display_id = 0;
  std::string localized_name;
  types::Rect frame;
  std::uint32_t vendor = 0;
  bool is_mirrored = false;
  friend bool operator==(const ServerScreen&, const ServerScreen&) = default;
};

// The Mac's displays in the order the writer gave them; stored as a bare array.
struct AllScreens {
  std::vector<ServerScreen> screens;
  // The display at `selected_screen_index`; none for a negative or out-of-range index.
  const ServerScreen* at_index(std::int32_t index) const;
  friend bool operator==(const AllScreens&, const AllScreens&) = default;
};

inline type_info::TypeInfo ffi_type(std::type_identity<AllScreens>) {
  return type_info::custom("sorvik_runtime::store::screen::AllScreens");
}

#define SORVIK_SCREEN_KEYS(P, N)                                          \
  P(all_screens, AllScreens, Temporary, Server, AllScreens{})             \
  P(selected_screen_index, std::int32_t, Temporary, Server, -1)           \
  P(needs_refresh_id, std::uint8_t, Temporary, Server, 0)                 \
  P(rotation_enabled, bool, Persistent, Server, false)                    \
  P(current_rotation, std::int32_t, Persistent, Client, 0)

class Screen : public node::NodeBase {
  SORVIK_NODE_DECLARE(Screen)
  SORVIK_SCREEN_KEYS(SORVIK_NODE_ACCESSORS, SORVIK_NODE_NO_NESTED)

  // One read and one write of `needs_refresh_id`, adding 1 modulo 256; not atomic as a pair.
  void signal_needs_refresh() const { set_needs_refresh_id(static_cast<std::uint8_t>(needs_refresh_id() + 1)); }
};

}  // namespace sorvik_runtime::store::screen

namespace sorvik_utils::json::codec {

template <>
struct Codec<sorvik_runtime::store::screen::ServerScreen> {
  static void write(Writer& w, const sorvik_runtime::store::screen::ServerScreen& v);
  static Result<sorvik_runtime::store::screen::ServerScreen> read(Reader& r);
};

template <>
struct Codec<sorvik_runtime::store::screen::AllScreens> {
  static void write(Writer& w, const sorvik_runtime::store::screen::AllScreens& v) {
    Codec<std::vector<sorvik_runtime::store::screen::ServerScreen>>::write(w, v.screens);
  }
  static Result<sorvik_runtime::store::screen::AllScreens> read(Reader& r) {
    auto list = Codec<std::vector<sorvik_runtime::store::screen::ServerScreen>>::read(r);
    if (!list) return std::unexpected(list.error());
    return sorvik_runtime::store::screen::AllScreens{std::move(*list)};
  }
};

}  // namespace sorvik_utils::json::codec
