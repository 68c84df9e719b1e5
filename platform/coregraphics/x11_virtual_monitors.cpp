/*
 * Keeps the identities of virtual displays in one root window property and joins them with the
 * RandR monitors the server has now. Writing replaces the whole property, so adding or removing a
 * record means reading the list, editing it and writing it back, with the server grabbed
 * throughout. Lookups read both sources afresh on each call and cache nothing.
 */
#include "platform/coregraphics/x11_virtual_monitors.h"

#include <X11/Xatom.h>
#include <X11/extensions/Xrandr.h>

#include "platform/coregraphics/virtual_display.h"

namespace platform::coregraphics::x11 {
namespace {

// Name, vendor, product, serial, refresh: the reader and the writer must agree on this count and
// order.
constexpr long kValuesPerRecord = 5;

::Atom property_atom(::Display* dpy, bool create) { return XInternAtom(dpy, kVirtualDisplaysProperty, create ? False : True); }

}  // namespace

std::vector<VirtualRecord> read_virtual_records(::Display* dpy, ::Window root) {
  std::vector<VirtualRecord> out;
  const ::Atom property = property_atom(dpy, false);
  if (property == None) return out;
  ::Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  if (XGetWindowProperty(dpy, root, property, 0, 1024, False, XA_CARDINAL, &type, &format, &items, &after, &data) !=
      Success) {
    return out;
  }
  if (data != nullptr && type == XA_CARDINAL && format == 32) {
    // Xlib hands 32-bit items as longs.
    const auto* values = reinterpret_cast<const long*>(data);
    // Stops after the last whole record: 12 items give two records, and the two left over are
    // ignored.
    for (unsigned long i = 0; i + kValuesPerRecord <= items; i += kValuesPerRecord) {
      // Narrowing to 32 bits drops whatever the wider long adds, so a serial with its top bit set
      // comes back unchanged.
      out.push_back({static_cast<::Atom>(values[i]), static_cast<std::uint32_t>(values[i + 1]),
                     static_cast<std::uint32_t>(values[i + 2]), static_cast<std::uint32_t>(values[i + 3]),
                     static_cast<std::uint32_t>(values[i + 4])});
    }
  }
  if (data != nullptr) XFree(data);
  return out;
}

void write_virtual_records(::Display* dpy, ::Window root, const std::vector<VirtualRecord>& records) {
  const ::Atom property = property_atom(dpy, true);
  if (records.empty()) {
    XDeleteProperty(dpy, root, property);
    return;
  }
  // Xlib expects format 32 data as an array of long, even where a long has 64 bits.
  std::vector<long> values;
  for (const auto& r : records) {
    values.insert(values.end(), {static_cast<long>(r.name), static_cast<long>(r.vendor), static_cast<long>(r.product),
                                 static_cast<long>(r.serial), static_cast<long>(r.refreshMilliHertz)});
  }
  XChangeProperty(dpy, root, property, XA_CARDINAL, 32, PropModeReplace,
                  reinterpret_cast<const unsigned char*>(values.data()), static_cast<int>(values.size()));
}

std::vector<VirtualMonitor> virtual_monitors(::Display* dpy, ::Window root) {
  std::vector<VirtualMonitor> out;
  const auto records = read_virtual_records(dpy, root);
  if (records.empty()) return out;
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(dpy, root, False, &count);
  for (const auto& record : records) {
    for (int i = 0; i < count; ++i) {
      // A record whose monitor is gone matches nothing, so a leftover entry does not show up as a
      // display.
      if (monitors[i].name != record.name) continue;
      VirtualMonitor m;
      m.id = virtual_display_id(record.name);
      if (char* text = XGetAtomName(dpy, record.name)) {
        m.name = text;
        XFree(text);
      }
      m.bounds = Rect{static_cast<double>(monitors[i].x), static_cast<double>(monitors[i].y),
                      static_cast<double>(monitors[i].width), static_cast<double>(monitors[i].height)};
      m.widthMillimetres = monitors[i].mwidth;
      m.heightMillimetres = monitors[i].mheight;
      m.record = record;
      out.push_back(std::move(m));
    }
  }
  if (monitors != nullptr) XRRFreeMonitors(monitors);
  return out;
}

std::optional<VirtualMonitor> virtual_monitor(::Display* dpy, ::Window root, DisplayId id) {
  // Ids without the top bit are turned away before any server round trip.
  if (!is_virtual_display_id(id)) return std::nullopt;
  for (auto& m : virtual_monitors(dpy, root)) {
    if (m.id == id) return std::move(m);
  }
  return std::nullopt;
}

}  // namespace platform::coregraphics::x11
