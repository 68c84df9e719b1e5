// The workspace node ("workspace"): the layout of the tablet's workspace (sidebar, options keys,
// ring menu, translucency, how the sidebar is reached), what the Mac publishes about itself (the
// frontmost application, the platform), the display-product settings switch and the flag of the
// one-time legacy import. It nests the recent-apps node ("recent_apps") and the app-profile
// repository node ("app_profile_repository") and answers every keypath below its prefix.
//
// The defaults of `sidebar_access_mode` and `vexa_settings_enabled` follow the process-wide
// application identity, decided each time a default is asked for, never cached.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>

#include "sorvik_utils/json/codec.h"
#include "sorvik_runtime/sorvik_runtime/store/node.h"
#include "sorvik_runtime/sorvik_runtime/store/types.h"
#include "sorvik_runtime/sorvik_runtime/store/workspace/app_profiles.h"
#include "sorvik_runtime/sorvik_runtime/store/workspace/platform.h"
#include "sorvik_runtime/sorvik_runtime/store/workspace/recent_apps.h"

namespace sorvik_runtime::store::workspace {

using platform::Platform;
using recent_apps::RecentApp;

// One screen edge; bit 0 belongs to none.
enum class AccessoryPosition : std::uint8_t { Top = 2, Right = 4, Bottom = 8, Left = 16 };
enum class SidebarAccessMode : std::uint8_t { Ring = 1, ScreenEdge = 2 };

// A set of flags held in one byte; JSON: the byte, refused when a bit outside `Valid` is set.
template <typename Flag, std::uint8_t Valid>
class FlagSet {
 public:
  static constexpr std::uint8_t kValidBits = Valid;

  constexpr FlagSet() = default;
  constexpr FlagSet(std::initializer_list<Flag> flags) {
    for (auto f : flags) bits_ |= static_cast<std::uint8_t>(f);
  }
  static constexpr std::optional<FlagSet> from_bits(std::uint8_t bits) {
    if ((bits & ~Valid) != 0) return std::nullopt;
    FlagSet s;
    s.bits_ = bits;
    return s;
  }
  constexpr std::uint8_t bits() const { return bits_; }
  constexpr bool contains(Flag f) const { return (bits_ & static_cast<std::uint8_t>(f)) != 0; }
  friend constexpr bool operator==(FlagSet, FlagSet) = default;

 private:
  std::uint8_t bits_ = 0;
};

using AccessoryPositionFlags = FlagSet<AccessoryPosition, 30>;
using SidebarAccessModeFlags = FlagSet<SidebarAccessMode, 3>;

inline type_info::TypeInfo ffi_type(std::type_identity<AccessoryPositionFlags>) {
  return type_info::custom("sorvik_runtime::store::workspace::AccessoryPositionFlags");
}
inline type_info::TypeInfo ffi_type(std::type_identity<SidebarAccessModeFlags>) {
  return type_info::custom("sorvik_runtime::store::workspace::SidebarAccessModeFlags");
}

// True exactly when the running application is the display product (`VexaDisplay`).
bool vexa_settings_enabled_default();
// {ScreenEdge} for the display product, {Ring} otherwise.
SidebarAccessModeFlags default_sidebar_access_mode();

// Declared in reset order; the synced lists follow the same order.
#define SORVIK_WORKSPACE_KEYS(P, N)                                                                             \
  P(visible, bool, Temporary, Client, false)                                                                    \
  P(move_zoom_mode_enabled, bool, Temporary, None, false)                                                       \
  P(vexa_settings_enabled, bool, Persistent, Client, vexa_settings_enabled_default())                           \
  P(ring_center_point, ::sorvik_runtime::store::types::Point, Persistent, Client,                               \
    (::sorvik_runtime::store::types::Point{-100.0f, -100.0f}))                                                  \
  P(sidebar_hidden, bool, Persistent, Client, true)                                                             \
  P(options_keys_hidden, bool, Persistent, Client, true)                                                        \
  P(use_translucent_sidebar, bool, Persistent, Client, true)                                                    \
  P(sidebar_position, AccessoryPositionFlags, Persistent, Client, (AccessoryPositionFlags{AccessoryPosition::Left})) \
  P(options_keys_position, AccessoryPositionFlags, Persistent, Client,                                          \
    (AccessoryPositionFlags{AccessoryPosition::Bottom, AccessoryPosition::Left}))                               \
  P(sidebar_access_mode, SidebarAccessModeFlags, Persistent, Client, default_sidebar_access_mode())             \
  P(workspace_pane_selected, bool, Temporary, Client, false)                                                    \
  P(frontmost_app, RecentApp, Temporary, Server, RecentApp{})                                                   \
  N(recent_apps)                                                                                                \
  N(app_profile_repository)                                                                                     \
  P(platform, Platform, Temporary, Server, Platform::Mac)                                                       \
  P(has_imported_legacy, bool, Persistent, None, false)

class Workspace : public node::NodeBase {
  SORVIK_NODE_DECLARE(Workspace)
  SORVIK_WORKSPACE_KEYS(SORVIK_NODE_ACCESSORS, SORVIK_NODE_NO_NESTED)

  ::sorvik_runtime::store::workspace::recent_apps::RecentAppSystem recent_apps;
  ::sorvik_runtime::store::workspace::app_profiles::AppProfileRepo app_profile_repository;
};

}  // namespace sorvik_runtime::store::workspace

namespace sorvik_utils::json::codec {

template <typename Flag, std::uint8_t Valid>
struct Codec<sorvik_runtime::store::workspace::FlagSet<Flag, Valid>> {
  using Set = sorvik_runtime::store::workspace::FlagSet<Flag, Valid>;
  static void write(Writer& w, Set v) { w.unsigned_integer(v.bits()); }
  static Result<Set> read(Reader& r) {
    auto bits = read_flag_bits(r, 0xff, Valid, "u8");
    if (!bits) return std::unexpected(bits.error());
    return *Set::from_bits(static_cast<std::uint8_t>(*bits));
  }
};

}  // namespace sorvik_utils::json::codec
