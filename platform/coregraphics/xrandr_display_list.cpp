/*
 * Answers questions about the displays of an X screen and applies layout changes to them as a
 * transaction. Calls that need the server lock the mutex, open the connection on first use and
 * read the state afresh, from the virtual monitors or the RandR outputs depending on the id.
 * Changes are staged between begin_configuration and complete_configuration, checked one by one
 * against the current layout, then planned together and applied under a server grab. Methods built
 * on other public ones, such as pixels_wide or vendor_number, leave the locking to those.
 */
#include "platform/coregraphics/xrandr_display_list.h"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/extensions/Xrandr.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "platform/coregraphics/x11_error_trap.h"
#include "platform/coregraphics/x11_virtual_monitors.h"

namespace platform::coregraphics {

// Allocated by connect() and owned by the display list, whose destructor closes `dpy` before
// deleting the struct.
struct XrandrDisplayList::Connection {
  ::Display* dpy = nullptr;
  ::Window root = 0;
};

namespace {

// Scoped XRandR replies.
struct Resources {
  ::Display* dpy;
  XRRScreenResources* res;
  // The "Current" request returns what the server already knows instead of probing the hardware,
  // which keeps frequent queries cheap. `res` may be null, and the methods below then find
  // nothing.
  Resources(::Display* d, ::Window root) : dpy(d), res(XRRGetScreenResourcesCurrent(d, root)) {}
  ~Resources() {
    if (res) XRRFreeScreenResources(res);
  }
  Resources(const Resources&) = delete;
  Resources& operator=(const Resources&) = delete;
  bool has_output(RROutput id) const {
    return res && std::find(res->outputs, res->outputs + res->noutput, id) != res->outputs + res->noutput;
  }
  // The returned pointer points into `res`, so it must not outlive this object.
  const XRRModeInfo* mode(RRMode id) const {
    if (!res) return nullptr;
    for (int i = 0; i < res->nmode; ++i) {
      if (res->modes[i].id == id) return &res->modes[i];
    }
    return nullptr;
  }
};

struct OutputInfo {
  XRROutputInfo* info = nullptr;
  explicit OutputInfo(XRROutputInfo* i) : info(i) {}
  ~OutputInfo() {
    if (info) XRRFreeOutputInfo(info);
  }
  OutputInfo(const OutputInfo&) = delete;
  OutputInfo& operator=(const OutputInfo&) = delete;
};

struct CrtcInfo {
  XRRCrtcInfo* info = nullptr;
  explicit CrtcInfo(XRRCrtcInfo* i) : info(i) {}
  ~CrtcInfo() {
    if (info) XRRFreeCrtcInfo(info);
  }
  CrtcInfo(const CrtcInfo&) = delete;
  CrtcInfo& operator=(const CrtcInfo&) = delete;
};

// The active output `id`: connected and driving a CRTC. Only ids from the current resources are
// passed to the server, so an unknown id never raises an X error.
struct Active {
  // Declared before `crtc` on purpose: members are initialised in declaration order, and the CRTC
  // lookup reads `output.info`.
  OutputInfo output;
  CrtcInfo crtc;
  Active(::Display* dpy, const Resources& r, RROutput id)
      : output(r.has_output(id) ? XRRGetOutputInfo(dpy, r.res, id) : nullptr),
        crtc(output.info && output.info->connection == RR_Connected && output.info->crtc
                 ? XRRGetCrtcInfo(dpy, r.res, output.info->crtc)
                 : nullptr) {}
  // A CRTC reply exists only if the earlier steps succeeded, so true also means that `output.info`
  // may be dereferenced.
  explicit operator bool() const { return crtc.info != nullptr; }
};

// Pixel clock divided by pixels per frame, blanking included: 148500000 / (2200 x 1125) is 60 Hz.
// Interlacing doubles the result, since a field carries half the lines; double scan halves it,
// since each line is sent twice. Zero totals give 0 instead of a division by zero.
double refresh_of(const XRRModeInfo& m) {
  if (m.hTotal == 0 || m.vTotal == 0) return 0.0;
  double rate = static_cast<double>(m.dotClock) / (static_cast<double>(m.hTotal) * m.vTotal);
  if (m.modeFlags & RR_DoubleScan) rate /= 2;
  if (m.modeFlags & RR_Interlace) rate *= 2;
  return rate;
}

// Depends on the screen's default depth alone, so all modes of a screen share one encoding. Depths
// other than 16, 24 and 32 have none.
std::optional<std::string> pixel_encoding(::Display* dpy) {
  switch (DefaultDepth(dpy, DefaultScreen(dpy))) {
    case 24:
    case 32: return "--------RRRRRRRRGGGGGGGGBBBBBBBB";
    case 16: return "-RRRRRGGGGGBBBBB";
    default: return std::nullopt;
  }
}

// Points and pixels get the same size, as no scaling is applied. The size is the mode's own,
// before any rotation.
ModeInfo mode_info(::Display* dpy, const XRRModeInfo& m, bool preferred) {
  ModeInfo mi;
  mi.pixel_width = mi.width = m.width;
  mi.pixel_height = mi.height = m.height;
  mi.refresh_rate = refresh_of(m);
  mi.io_flags = kModeValid | kModeSafe | (preferred ? kModeDefault : 0) |
                ((m.modeFlags & RR_Interlace) ? kModeInterlaced : 0);
  mi.pixel_encoding = pixel_encoding(dpy);
  return mi;
}

double degrees(Rotation r) {
  // The low four bits hold the rotation and the bits above them reflections. Without the mask, a
  // display that is both turned and mirrored would match no case and report 0.
  switch (r & 0xF) {
    case RR_Rotate_90: return 90.0;
    case RR_Rotate_180: return 180.0;
    case RR_Rotate_270: return 270.0;
    default: return 0.0;
  }
}

std::optional<std::vector<std::uint8_t>> read_edid(::Display* dpy, RROutput id) {
  // True looks the atom up without creating it; if no client ever interned the name, no output can
  // carry the property.
  const Atom atom = XInternAtom(dpy, RR_PROPERTY_RANDR_EDID, True);
  if (atom == None) return std::nullopt;
  Atom type = None;
  int format = 0;
  unsigned long items = 0, after = 0;
  unsigned char* data = nullptr;
  // Up to 4 KiB: a base block and 31 extensions.
  if (XRRGetOutputProperty(dpy, id, atom, 0, 1024, False, False, AnyPropertyType, &type, &format, &items,
                           &after, &data) != Success) {
    return std::nullopt;
  }
  std::optional<std::vector<std::uint8_t>> out;
  // A missing property reports type None, and an EDID is a string of bytes, so other formats are
  // dropped. The data still has to be freed in those cases.
  if (data && format == 8 && type != None) out.emplace(data, data + items);
  if (data) XFree(data);
  return out;
}

// The size test is also what makes the fixed offsets used by the callers valid: the highest one
// read is 108 + 17 = 125, below 128.
bool edid_header_ok(const std::vector<std::uint8_t>& e) {
  static constexpr std::uint8_t header[] = {0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0x00};
  return e.size() >= 128 && std::equal(std::begin(header), std::end(header), e.begin());
}

// The text of the display-name descriptor of a base block, when there is one.
std::optional<std::string> edid_name(const std::vector<std::uint8_t>& e) {
  if (!edid_header_ok(e)) return std::nullopt;
  for (std::size_t slot : {54u, 72u, 90u, 108u}) {
    // Three zero bytes mark a display descriptor rather than a detailed timing, and 0xFC is the
    // tag for the product name.
    if (e[slot] == 0 && e[slot + 1] == 0 && e[slot + 2] == 0 && e[slot + 3] == 0xFC) {
      std::string name;
      // The text takes up to 13 bytes, from slot + 5 to slot + 17, and a line feed ends it early.
      // Bytes outside printable ASCII are skipped.
      for (std::size_t i = slot + 5; i < slot + 18 && e[i] != 0x0A; ++i) {
        if (e[i] >= 0x20 && e[i] < 0x7F) name.push_back(static_cast<char>(e[i]));
      }
      while (!name.empty() && name.back() == ' ') name.pop_back();
      // A descriptor with nothing but blanks does not end the search; the next slot is tried.
      if (!name.empty()) return name;
    }
  }
  return std::nullopt;
}

using x11::ErrorTrap;

// Builds the single mode of a virtual monitor from its rectangle and its record, turning 59940
// back into 59.94 Hz. As the only mode it is also the default one.
ModeInfo virtual_mode(::Display* dpy, const x11::VirtualMonitor& m) {
  ModeInfo mi;
  mi.pixel_width = mi.width = static_cast<std::size_t>(m.bounds.width);
  mi.pixel_height = mi.height = static_cast<std::size_t>(m.bounds.height);
  mi.refresh_rate = m.record.refreshMilliHertz / 1000.0;
  mi.io_flags = kModeValid | kModeSafe | kModeDefault;
  mi.pixel_encoding = pixel_encoding(dpy);
  return mi;
}

// The displays in the screen list's order (active outputs with the main one first, then the
// virtual monitors) with their layout; an output's mode is its RandR mode, unrotated.
std::vector<LaidOutDisplay> current_layout(::Display* dpy, ::Window root, const Resources& r) {
  std::vector<LaidOutDisplay> out;
  if (!r.res) return out;
  for (int i = 0; i < r.res->noutput; ++i) {
    Active a(dpy, r, r.res->outputs[i]);
    if (!a) continue;
    const XRRCrtcInfo* crtc = a.crtc.info;
    const XRRModeInfo* m = r.mode(crtc->mode);
    // The mode stays empty when the CRTC's mode is not in the resource list; the bounds are still
    // valid then.
    out.push_back({static_cast<DisplayId>(r.res->outputs[i]),
                   Rect{double(crtc->x), double(crtc->y), double(crtc->width), double(crtc->height)},
                   m ? std::optional(mode_info(dpy, *m, false)) : std::nullopt, degrees(crtc->rotation)});
  }
  const RROutput primary = XRRGetOutputPrimary(dpy, root);
  // Done before the virtual monitors are appended, so these stay behind the outputs. The partition
  // is stable: the other outputs keep RandR's order, and with no primary set nothing moves.
  std::stable_partition(out.begin(), out.end(), [&](const LaidOutDisplay& d) { return d.id == primary; });
  for (const auto& m : x11::virtual_monitors(dpy, root)) out.push_back({m.id, m.bounds, virtual_mode(dpy, m), 0.0});
  return out;
}

// Rates are computed from clocks, so they are compared with a tolerance. At 0.01 Hz, 59.94 and
// 60.00 remain different modes.
bool same_mode(const ModeInfo& a, const ModeInfo& b) {
  return a.width == b.width && a.height == b.height && std::abs(a.refresh_rate - b.refresh_rate) < 0.01;
}

// The output's RandR mode that `mode` names, 0 for none.
RRMode rr_mode_for(::Display* dpy, const Resources& r, const Active& a, const ModeInfo& mode) {
  // The first match wins when several modes share size and rate. Sizes are compared unrotated, as
  // all_modes reports them. `a` must be active, since its output info is dereferenced.
  for (int i = 0; i < a.output.info->nmode; ++i) {
    const XRRModeInfo* m = r.mode(a.output.info->modes[i]);
    if (m && same_mode(mode_info(dpy, *m, false), mode)) return m->id;
  }
  return 0;
}

Rotation rr_rotation(double deg) {
  // The inverse of degrees(), without reflections; an angle that does not round to 90, 180 or 270
  // counts as upright.
  switch (std::lround(deg)) {
    case 90: return RR_Rotate_90;
    case 180: return RR_Rotate_180;
    case 270: return RR_Rotate_270;
    default: return RR_Rotate_0;
  }
}

// Moves (and sizes) the virtual monitor `id` to `bounds`; the caller holds the server grab.
void place_monitor(::Display* dpy, ::Window root, DisplayId id, const Rect& bounds) {
  int count = 0;
  XRRMonitorInfo* monitors = XRRGetMonitors(dpy, root, False, &count);
  for (int i = 0; i < count; ++i) {
    if (x11::virtual_display_id(monitors[i].name) != id) continue;
    // A copy keeps the name, flags and physical size while only the rectangle changes. Its output
    // pointer still refers to `monitors`, hence the reset below.
    XRRMonitorInfo moved = monitors[i];
    moved.x = static_cast<int>(bounds.x);
    moved.y = static_cast<int>(bounds.y);
    moved.width = static_cast<int>(bounds.width);
    moved.height = static_cast<int>(bounds.height);
    moved.noutput = 0;
    moved.outputs = nullptr;
    // The server refuses to redefine a monitor in place; under the caller's grab no other client
    // sees it missing.
    XRRDeleteMonitor(dpy, root, moved.name);
    XRRSetMonitor(dpy, root, &moved);
  }
  if (monitors) XRRFreeMonitors(monitors);
}

// Keeps other clients from changing the screen while a layout is read and applied. The flush sends
// the ungrab at once; left in Xlib's buffer, it would keep them waiting.
class ServerGrab {
 public:
  explicit ServerGrab(::Display* dpy) : dpy_(dpy) { XGrabServer(dpy_); }
  ~ServerGrab() {
    XUngrabServer(dpy_);
    XFlush(dpy_);
  }
  ServerGrab(const ServerGrab&) = delete;
  ServerGrab& operator=(const ServerGrab&) = delete;

 private:
  ::Display* dpy_;
};

// The root window's size as the server has it now: Xlib's DisplayWidth and DisplayHeight keep
// the size of when the connection opened, which an earlier resize over it made stale.
std::pair<int, int> screen_size(::Display* dpy, ::Window root) {
  ::Window root_return = 0;
  int x = 0, y = 0;
  unsigned int w = 0, h = 0, border = 0, depth = 0;
  // If the query fails, the cached size is the best remaining answer.
  if (!XGetGeometry(dpy, root, &root_return, &x, &y, &w, &h, &border, &depth)) {
    return {DisplayWidth(dpy, DefaultScreen(dpy)), DisplayHeight(dpy, DefaultScreen(dpy))};
  }
  return {static_cast<int>(w), static_cast<int>(h)};
}

void set_screen_size(::Display* dpy, ::Window root, int w, int h) {
  const int screen = DefaultScreen(dpy);
  const auto [now_w, now_h] = screen_size(dpy, root);
  // An unchanged size sends no request, which spares other clients a needless resize notification.
  if (w == now_w && h == now_h) return;
  // Millimetres a pixel, which the cached sizes still give in proportion.
  const double mm_w = static_cast<double>(DisplayWidthMM(dpy, screen)) / DisplayWidth(dpy, screen);
  // Each axis has its own density. At 508 mm for 1920 px, a width of 2560 becomes 677 mm, the
  // fraction being cut off; the lower limit of 1 keeps a tiny or unknown size from reaching the
  // server as 0.
  const double mm_h = static_cast<double>(DisplayHeightMM(dpy, screen)) / DisplayHeight(dpy, screen);
  XRRSetScreenSize(dpy, root, w, h, std::max(1, static_cast<int>(w * mm_w)), std::max(1, static_cast<int>(h * mm_h)));
}

}  // namespace

// Only stores the name; the connection opens with the first call that needs it.
XrandrDisplayList::XrandrDisplayList(std::string display_name) : display_name_(std::move(display_name)) {}

XrandrDisplayList::~XrandrDisplayList() {
  if (connection_) {
    XCloseDisplay(connection_->dpy);
    delete connection_;
  }
}

// Expects the caller to hold the mutex. A failed attempt leaves connection_ null, so the next call
// tries again, and a server that starts later is still found.
XrandrDisplayList::Connection* XrandrDisplayList::connect() {
  if (connection_) return connection_;
  ::Display* dpy = XOpenDisplay(display_name_.empty() ? nullptr : display_name_.c_str());
  if (!dpy) return nullptr;
  int event_base = 0, error_base = 0, major = 0, minor = 0;
  // Outputs and CRTCs came with RandR 1.2, and without them there is nothing to list.
  if (!XRRQueryExtension(dpy, &event_base, &error_base) || !XRRQueryVersion(dpy, &major, &minor) ||
      (major == 1 && minor < 2)) {
    XCloseDisplay(dpy);
    return nullptr;
  }
  connection_ = new Connection{dpy, DefaultRootWindow(dpy)};
  return connection_;
}

// An empty result means that a connection exists or could be opened just now.
std::optional<std::int32_t> XrandrDisplayList::connection_error() {
  std::lock_guard lock(mutex_);
  if (connect()) return std::nullopt;
  return kInvalidConnection;
}

std::vector<Screen> XrandrDisplayList::screens() {
  std::lock_guard lock(mutex_);
  std::vector<Screen> out;
  Connection* c = connect();
  if (!c) return out;
  Resources r(c->dpy, c->root);
  if (!r.res) return out;
  // The main display first, as the window system's own screen list has it.
  const RROutput primary = XRRGetOutputPrimary(c->dpy, c->root);
  std::vector<std::pair<RROutput, std::string>> active;
  for (int i = 0; i < r.res->noutput; ++i) {
    Active a(c->dpy, r, r.res->outputs[i]);
    if (!a) continue;
    std::string name(a.output.info->name, static_cast<std::size_t>(a.output.info->nameLen));
    // The name from the EDID replaces the connector name, which remains the fallback for outputs
    // without a usable descriptor.
    if (auto edid = read_edid(c->dpy, r.res->outputs[i])) {
      if (auto n = edid_name(*edid)) name = *n;
    }
    active.emplace_back(r.res->outputs[i], std::move(name));
  }
  // The same order as in current_layout; change both together.
  std::stable_partition(active.begin(), active.end(), [&](const auto& a) { return a.first == primary; });
  for (auto& [id, name] : active) out.push_back(Screen{static_cast<DisplayId>(id), std::move(name)});
  for (auto& m : x11::virtual_monitors(c->dpy, c->root)) out.push_back(Screen{m.id, std::move(m.name)});
  return out;
}

DisplayId XrandrDisplayList::main_display_id() {
  std::lock_guard lock(mutex_);
  Connection* c = connect();
  if (!c) return 0;
  Resources r(c->dpy, c->root);
  const RROutput primary = XRRGetOutputPrimary(c->dpy, c->root);
  // A primary output that is disconnected or dark is passed over for the first active one. While
  // an output is active, the result therefore matches the first entry of screens(). Virtual
  // monitors are not considered.
  if (primary && Active(c->dpy, r, primary)) return static_cast<DisplayId>(primary);
  if (!r.res) return 0;
  for (int i = 0; i < r.res->noutput; ++i) {
    if (Active(c->dpy, r, r.res->outputs[i])) return static_cast<DisplayId>(r.res->outputs[i]);
  }
  return 0;
}

std::optional<ModeInfo> XrandrDisplayList::current_mode(DisplayId id) {
  std::lock_guard lock(mutex_);
  Connection* c = connect();
  if (!c) return std::nullopt;
  // Virtual ids are settled first; for an output's id this returns empty after a bit test.
  if (auto v = x11::virtual_monitor(c->dpy, c->root, id)) return virtual_mode(c->dpy, *v);
  Resources r(c->dpy, c->root);
  Active a(c->dpy, r, id);
  if (!a) return std::nullopt;
  const XRRModeInfo* m = r.mode(a.crtc.info->mode);
  if (!m) return std::nullopt;
  bool preferred = false;
  // RandR puts the preferred modes at the front of the list, so only the first npreferred entries
  // are compared.
  for (int i = 0; i < a.output.info->npreferred && i < a.output.info->nmode; ++i) {
    preferred |= a.output.info->modes[i] == m->id;
  }
  ModeInfo mi = mode_info(c->dpy, *m, preferred);
  // The CRTC's size is the mode's after rotation: the size the display covers on screen.
  mi.pixel_width = mi.width = a.crtc.info->width;
  // A 1920 x 1080 mode turned by 90 degrees is reported as 1080 x 1920, while all_modes keeps 1920
  // x 1080.
  mi.pixel_height = mi.height = a.crtc.info->height;
  return mi;
}

std::optional<std::vector<ModeInfo>> XrandrDisplayList::all_modes(DisplayId id) {
  std::lock_guard lock(mutex_);
  Connection* c = connect();
  if (!c) return std::nullopt;
  if (auto v = x11::virtual_monitor(c->dpy, c->root, id)) return std::vector<ModeInfo>{virtual_mode(c->dpy, *v)};
  Resources r(c->dpy, c->root);
  Active a(c->dpy, r, id);
  if (!a) return std::nullopt;
  std::vector<ModeInfo> out;
  for (int i = 0; i < a.output.info->nmode; ++i) {
    // Mode ids missing from the resources are left out instead of yielding empty entries.
    if (const XRRModeInfo* m = r.mode(a.output.info->modes[i])) {
      out.push_back(mode_info(c->dpy, *m, i < a.output.info->npreferred));
    }
  }
  return out;
}

// No lock here, as bounds() takes it. An unknown display has empty bounds and so a width of 0.
std::size_t XrandrDisplayList::pixels_wide(DisplayId id) { return static_cast<std::size_t>(bounds(id).width); }
std::size_t XrandrDisplayList::pixels_high(DisplayId id) { return static_cast<std::size_t>(bounds(id).height); }

std::pair<double, double> XrandrDisplayList::screen_size_mm(DisplayId id) {
  std::lock_guard lock(mutex_);
  Connection* c = connect();
  if (!c) return {0.0, 0.0};
  if (auto v = x11::virtual_monitor(c->dpy, c->root, id)) return {v->widthMillimetres, v->heightMillimetres};
  Resources r(c->dpy, c->root);
  Active a(c->dpy, r, id);
  if (!a) return {0.0, 0.0};
  return {static_cast<double>(a.output.info->mm_width), static_cast<double>(a.output.info->mm_height)};
}

// Covers the area after rotation, in root window coordinates. An unknown or inactive id gives an
// empty rectangle.
Rect XrandrDisplayList::bounds(DisplayId id) {
  std::lock_guard lock(mutex_);
  Connection* c = connect();
  if (!c) return {};
  if (auto v = x11::virtual_monitor(c->dpy, c->root, id)) return v->bounds;
  Resources r(c->dpy, c->root);
  Active a(c->dpy, r, id);
  if (!a) return {};
  return Rect{static_cast<double>(a.crtc.info->x), static_cast<double>(a.crtc.info->y),
              static_cast<double>(a.crtc.info->width), static_cast<double>(a.crtc.info->height)};
}

double XrandrDisplayList::rotation(DisplayId id) {
  std::lock_guard lock(mutex_);
  Connection* c = connect();
  if (!c) return 0.0;
  Resources r(c->dpy, c->root);
  // A virtual id is not among the outputs, so it ends up inactive here and reports 0 without a
  // case of its own.
  Active a(c->dpy, r, id);
  return a ? degrees(a.crtc.info->rotation) : 0.0;
}

// Vendor, product and serial from the property, in that order; the three number methods index into
// it. Empty for outputs, which sends those methods on to the EDID.
std::optional<std::array<std::uint32_t, 3>> XrandrDisplayList::virtual_identity(DisplayId id) {
  if (!x11::is_virtual_display_id(id)) return std::nullopt;
  std::lock_guard lock(mutex_);
  Connection* c = connect();
  auto v = c ? x11::virtual_monitor(c->dpy, c->root, id) : std::nullopt;
  if (!v) return std::nullopt;
  return std::array<std::uint32_t, 3>{v->record.vendor, v->record.product, v->record.serial};
}

std::uint32_t XrandrDisplayList::vendor_number(DisplayId id) {
  if (auto v = virtual_identity(id)) return (*v)[0];
  const auto e = edid(id);
  // The vendor is stored high byte first: 0x12, 0x34 reads as 0x1234.
  return e && edid_header_ok(*e) ? static_cast<std::uint32_t>(((*e)[8] << 8) | (*e)[9]) : 0;
}

std::uint32_t XrandrDisplayList::model_number(DisplayId id) {
  if (auto v = virtual_identity(id)) return (*v)[1];
  const auto e = edid(id);
  // Unlike the vendor, the product code is stored low byte first: 0x34, 0x12 reads as 0x1234.
  return e && edid_header_ok(*e) ? static_cast<std::uint32_t>((*e)[10] | ((*e)[11] << 8)) : 0;
}

std::uint32_t XrandrDisplayList::serial_number(DisplayId id) {
  if (auto v = virtual_identity(id)) return (*v)[2];
  const auto e = edid(id);
  if (!e || !edid_header_ok(*e)) return 0;
  // Low byte first: 01 02 03 04 gives 0x04030201. The top byte is widened to unsigned before the
  // shift, because a value of 0x80 or more would not fit a signed int.
  return (*e)[12] | ((*e)[13] << 8) | ((*e)[14] << 16) | (static_cast<std::uint32_t>((*e)[15]) << 24);
}

std::optional<std::vector<std::uint8_t>> XrandrDisplayList::edid(DisplayId id) {
  std::lock_guard lock(mutex_);
  Connection* c = connect();
  if (!c) return std::nullopt;
  Resources r(c->dpy, c->root);
  // Only membership is checked, not activity, so a dark output can still be identified. The check
  // also keeps unknown ids away from the server.
  if (!r.has_output(id)) return std::nullopt;
  return read_edid(c->dpy, id);
}

std::optional<std::string> XrandrDisplayList::product_name(DisplayId id) {
  // A virtual display has no EDID, so this branch returns in either case. Its lock ends with the
  // block; edid() below takes its own.
  if (x11::is_virtual_display_id(id)) {
    std::lock_guard lock(mutex_);
    Connection* c = connect();
    auto v = c ? x11::virtual_monitor(c->dpy, c->root, id) : std::nullopt;
    return v ? std::optional(v->name) : std::nullopt;
  }
  const auto e = edid(id);
  return e ? edid_name(*e) : std::nullopt;
}

std::int32_t XrandrDisplayList::begin_configuration() {
  std::lock_guard lock(mutex_);
  if (!connect()) return kInvalidConnection;
  // Beginning again inside an open transaction drops what was staged so far.
  in_transaction_ = true;
  pending_.clear();
  return kSuccess;
}

// Shared path of the configure calls: it needs an open transaction, checks the change and queues
// it without touching the screen. Checks run against the layout as it is now, not as earlier
// staged changes would leave it. A refused change leaves the transaction open with its other
// changes intact.
template <typename Valid>
std::int32_t XrandrDisplayList::stage(StagedChange change, Valid valid) {
  std::lock_guard lock(mutex_);
  if (!in_transaction_) return kIllegalArgument;
  Connection* c = connect();
  if (!c) return kInvalidConnection;
  Resources r(c->dpy, c->root);
  const auto layout = current_layout(c->dpy, c->root, r);
  auto known = [&](DisplayId id) {
    return std::any_of(layout.begin(), layout.end(), [id](const LaidOutDisplay& d) { return d.id == id; });
  };
  // The id is tested first, so `valid` only runs for a display that is in the layout.
  if (!known(std::visit([](const auto& ch) { return ch.id; }, change)) || !valid(c, r, known)) return kIllegalArgument;
  pending_.push_back(std::move(change));
  return kSuccess;
}

std::int32_t XrandrDisplayList::configure_display_origin(DisplayId id, std::int32_t x, std::int32_t y) {
  // A negative origin is fine: completion shifts the desktop back to 0.
  return stage(StagedOrigin{id, x, y}, [](auto*, const Resources&, auto&&) { return true; });
}

// A parent of 0 passes without being a known display; any other parent must be in the layout and
// differ from the display itself.
std::int32_t XrandrDisplayList::configure_display_mirror_of_display(DisplayId id, DisplayId parent) {
  return stage(StagedMirror{id, parent},
               [&](auto*, const Resources&, auto&& known) { return parent == 0 || (parent != id && known(parent)); });
}

std::int32_t XrandrDisplayList::configure_display_with_mode(DisplayId id, const ModeInfo& mode) {
  return stage(StagedMode{id, mode}, [&](Connection* c, const Resources& r, auto&&) {
    if (x11::is_virtual_display_id(id)) {
      auto v = x11::virtual_monitor(c->dpy, c->root, id);
      // A virtual monitor has one mode, so the request passes only if it names that mode.
      return v && same_mode(virtual_mode(c->dpy, *v), mode);
    }
    return rr_mode_for(c->dpy, r, Active(c->dpy, r, id), mode) != 0;
  });
}

std::int32_t XrandrDisplayList::configure_display_rotation(DisplayId id, double deg) {
  // A virtual monitor has no CRTC to turn.
  const bool right_angle = deg == 0.0 || deg == 90.0 || deg == 180.0 || deg == 270.0;
  // The angle is compared exactly, so 360, -90 and 89.9 are refused rather than rounded. Upright
  // is allowed for a virtual monitor because it changes nothing.
  return stage(StagedRotation{id, deg}, [&](auto*, const Resources&, auto&&) {
    return right_angle && (deg == 0.0 || !x11::is_virtual_display_id(id));
  });
}

std::int32_t XrandrDisplayList::cancel_configuration() {
  std::lock_guard lock(mutex_);
  if (!in_transaction_) return kIllegalArgument;
  in_transaction_ = false;
  pending_.clear();
  return kSuccess;
}

DisplayId XrandrDisplayList::mirrors_display(DisplayId id) {
  std::lock_guard lock(mutex_);
  Connection* c = connect();
  if (!c) return 0;
  Resources r(c->dpy, c->root);
  // Mirroring is worked out from the current layout on each call, so changes made by other clients
  // show up too.
  return mirror_parent_in(current_layout(c->dpy, c->root, r), id);
}

std::int32_t XrandrDisplayList::complete_configuration() {
  std::lock_guard lock(mutex_);
  if (!in_transaction_) return kIllegalArgument;
  // The transaction ends here whatever the outcome; after a failure the caller has to begin and
  // stage again.
  in_transaction_ = false;
  const auto pending = std::exchange(pending_, {});
  Connection* c = connect();
  if (!c) return kInvalidConnection;
  if (pending.empty()) return kSuccess;
  ErrorTrap trap(c->dpy);
  ServerGrab grab(c->dpy);
  // Read under the grab, so the plan is made from a layout that no other client can change before
  // it is applied.
  Resources r(c->dpy, c->root);
  const auto before = current_layout(c->dpy, c->root, r);
  const auto plan = plan_configuration(before, pending, true);
  if (!plan) return plan.error();
  // Fractional extents round up, so 2999.5 asks for 3000 and the last column stays on the screen.
  const int need_w = static_cast<int>(std::ceil(plan->width)), need_h = static_cast<int>(std::ceil(plan->height));
  int min_w = 0, min_h = 0, max_w = 0, max_h = 0;
  XRRGetScreenSizeRange(c->dpy, c->root, &min_w, &min_h, &max_w, &max_h);
  // Tested before the first change, so a layout that is too large leaves the screen as it was.
  if (need_w > max_w || need_h > max_h) return kCannotComplete;
  // Room for the old and the new layout while the CRTCs move, then the new extent.
  const auto [now_w, now_h] = screen_size(c->dpy, c->root);
  // RandR refuses a CRTC that reaches beyond the screen. Going from 1920 x 1080 to 1080 x 1920,
  // the screen is 1920 x 1920 for the time of the move.
  set_screen_size(c->dpy, c->root, std::max(need_w, now_w), std::max(need_h, now_h));
  for (std::size_t i = 0; i < before.size(); ++i) {
    // The plan is matched to `before` by index, so its displays must keep that order.
    const LaidOutDisplay& to = plan->displays[i];
    // Displays that stay as they are get no request, which avoids a needless mode set.
    if (to == before[i]) continue;
    if (x11::is_virtual_display_id(to.id)) {
      place_monitor(c->dpy, c->root, to.id, to.bounds);
      continue;
    }
    Active a(c->dpy, r, to.id);
    if (!a) return kIllegalArgument;
    // A plan without a mode keeps the one the CRTC is running.
    const RRMode mode = to.mode ? rr_mode_for(c->dpy, r, a, *to.mode) : a.crtc.info->mode;
    if (mode == 0) return kIllegalArgument;
    const Status s = XRRSetCrtcConfig(c->dpy, r.res, a.output.info->crtc, CurrentTime, static_cast<int>(to.bounds.x),
                                      static_cast<int>(to.bounds.y), mode, rr_rotation(to.rotation),
                                      a.crtc.info->outputs, a.crtc.info->noutput);
    if (s != RRSetConfigSuccess) return kFailure;
  }
  // Shrinks only once the CRTCs have moved, and not below the server's minimum.
  set_screen_size(c->dpy, c->root, std::max(need_w, min_w), std::max(need_h, min_h));
  // Catches errors of requests without a status of their own, such as those that move a virtual
  // monitor or resize the screen.
  return trap.sync() != 0 ? kFailure : kSuccess;
}

}  // namespace platform::coregraphics
