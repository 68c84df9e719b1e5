/*
 * Reads button presses and releases straight from the bytes of a native xcb event and resolves
 * device ids to names over a separate Xlib connection. A caller first gets an XInputDevices,
 * passes its opcode along with each event to xinput_button_event, and can then look up the
 * returned source id by name. The decoding itself keeps no state and asks the server nothing; only
 * the name lookup makes a round trip.
 */
#include "platform/coregraphics/x11_input_source.h"

#include <X11/Xlib.h>
#include <X11/extensions/XInput2.h>

#include <cstring>

namespace platform::coregraphics {
namespace {

// X's GenericEvent type and the offsets of an XInput2 device event as xcb delivers it: the
// 32-byte event head, then xcb's 4-byte full sequence number, then the rest of the event.
constexpr std::uint8_t kGenericEvent = 35;
// Fields past byte 32 include the 4 inserted bytes: root x is at 32 in the protocol and so at 36
// here, the source id at 52 and so at 56.
constexpr std::size_t kExtension = 1, kEventType = 8, kDeviceId = 10, kTime = 12, kDetail = 16, kRootX = 36, kRootY = 40,
                      kSourceId = 56;

template <typename T>
T field(const unsigned char* bytes, std::size_t offset) {
  T value;
  std::memcpy(&value, bytes + offset, sizeof value);  // the client's own byte order
  return value;
}

// Signed 16.16 fixed point: 98304 gives 1.5, and -32768 gives -0.5.
double fp1616(std::int32_t value) { return value / 65536.0; }

class XlibInputDevices final : public XInputDevices {
 public:
  XlibInputDevices(Display* display, int opcode) : display_(display), opcode_(opcode) {}
  ~XlibInputDevices() override { XCloseDisplay(display_); }
  int opcode() const override { return opcode_; }
  // All devices are listed, since asking for an unknown id raises an X error.
  std::optional<std::string> name(int device_id) override {
    int count = 0;
    XIDeviceInfo* info = XIQueryDevice(display_, XIAllDevices, &count);
    std::optional<std::string> found;
    for (int i = 0; i < count; ++i) {
      // The name is copied into the string, so it outlives the list freed below.
      if (info[i].deviceid == device_id && info[i].name) found = info[i].name;
    }
    if (info) XIFreeDeviceInfo(info);
    return found;
  }

 private:
  Display* display_;
  int opcode_;
};

}  // namespace

std::optional<XInputButtonEvent> xinput_button_event(const void* event, int xinput_opcode) {
  const auto* bytes = static_cast<const unsigned char*>(event);
  // The top bit marks an event sent by another client, so 163 and 35 both count as generic.
  // Extensions share that type, and the server assigns their opcodes at run time, hence the second
  // test.
  if ((bytes[0] & 0x7F) != kGenericEvent || bytes[kExtension] != xinput_opcode) return std::nullopt;
  const auto type = field<std::uint16_t>(bytes, kEventType);
  // Must come before the later fields are read: other event types have a different layout there
  // and may be shorter.
  if (type != XI_ButtonPress && type != XI_ButtonRelease) return std::nullopt;
  return XInputButtonEvent{type == XI_ButtonPress,
                           field<std::uint16_t>(bytes, kDeviceId),
                           field<std::uint16_t>(bytes, kSourceId),
                           field<std::uint32_t>(bytes, kDetail),
                           field<std::uint32_t>(bytes, kTime),
                           fp1616(field<std::int32_t>(bytes, kRootX)),
                           fp1616(field<std::int32_t>(bytes, kRootY))};
}

// X counts the middle button as 2 and the right one as 3, so those two swap places: 3 becomes 1,
// while 2 stays 2. Wheel buttons, from 4 up, give none.
std::optional<MouseButtonNumber> poster_button(std::uint32_t x_button) {
  switch (x_button) {
    case 1: return 0;
    case 3: return 1;
    case 2: return 2;
    default: return std::nullopt;
  }
}

std::expected<std::unique_ptr<XInputDevices>, std::string> x_input_devices() {
  Display* display = XOpenDisplay(nullptr);
  if (!display) return std::unexpected(std::string("cannot open the X display"));
  int opcode = 0, event = 0, error = 0, major = 2, minor = 0;
  if (!XQueryExtension(display, "XInputExtension", &opcode, &event, &error) ||
      XIQueryVersion(display, &major, &minor) != Success) {
    XCloseDisplay(display);
    return std::unexpected(std::string("the X display has no XInput 2"));
  }
  // The object takes over the connection and closes it in its destructor.
  return std::make_unique<XlibInputDevices>(display, opcode);
}

}  // namespace platform::coregraphics
