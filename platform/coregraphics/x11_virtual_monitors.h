// The virtual displays of an X screen as the display list sees them: the RandR monitors named in
// the root property _TESSARON_VIRTUAL_DISPLAYS, with the identity stored there. A display's id is
// its monitor's name atom with the top bit set, so it never meets an output's XID (29 bits).
// Xlib calls on a connection the caller holds (and serialises).
#pragma once

#include <X11/Xlib.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/coregraphics/display_list.h"

namespace platform::coregraphics::x11 {

inline constexpr DisplayId kVirtualDisplayIdBit = 0x80000000u;

// One record of the root property.
struct VirtualRecord {
  ::Atom name = 0;
  std::uint32_t vendor = 0;
  std::uint32_t product = 0;
  std::uint32_t serial = 0;
  std::uint32_t refreshMilliHertz = 0;
  bool operator==(const VirtualRecord&) const = default;
};

struct VirtualMonitor {
  DisplayId id = 0;
  std::string name;
  Rect bounds;
  int widthMillimetres = 0;
  int heightMillimetres = 0;
  VirtualRecord record;
};

inline DisplayId virtual_display_id(::Atom name) { return static_cast<DisplayId>(name) | kVirtualDisplayIdBit; }
inline bool is_virtual_display_id(DisplayId id) { return (id & kVirtualDisplayIdBit) != 0; }

std::vector<VirtualRecord> read_virtual_records(::Display* dpy, ::Window root);
// Replaces the property (removed when `records` is empty).
void write_virtual_records(::Display* dpy, ::Window root, const std::vector<VirtualRecord>& records);
// The listed monitors that exist, in the property's order.
std::vector<VirtualMonitor> virtual_monitors(::Display* dpy, ::Window root);
std::optional<VirtualMonitor> virtual_monitor(::Display* dpy, ::Window root, DisplayId id);

}  // namespace platform::coregraphics::x11
