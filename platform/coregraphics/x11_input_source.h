// Which XInput2 device an X button event came through. A window toolkit's native event (the xcb
// event Qt's native event filter hands over) is read for its XInput2 button fields, and the source
// device's id is named through XIQueryDevice on DISPLAY. Mouse events of Qt name only the master
// pointer, so the slave device (XTEST, a mouse, our stylus) is read here. An XInputDevices object is
// used by one thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "platform/coregraphics/event_poster.h"

namespace platform::coregraphics {

struct XInputButtonEvent {
  bool press = false;
  int device_id = 0;  // the master device
  int source_id = 0;  // the slave device it came through
  std::uint32_t detail = 0;  // the X button number
  std::uint32_t time = 0;  // the server's time in ms, which toolkits hand on as the event's timestamp
  double root_x = 0;
  double root_y = 0;
};

// The XInput2 button press or release an xcb event holds (`event` points at an
// xcb_generic_event_t, as delivered by xcb), none for any other event.
std::optional<XInputButtonEvent> xinput_button_event(const void* event, int xinput_opcode);

// The poster's numbering (0 left, 1 right, 2 centre) of an X button; none for other buttons.
std::optional<MouseButtonNumber> poster_button(std::uint32_t x_button);

class XInputDevices {
 public:
  virtual ~XInputDevices() = default;
  virtual int opcode() const = 0;
  // Asks the server each time (devices come and go); none for an unknown id.
  virtual std::optional<std::string> name(int device_id) = 0;
};

// On DISPLAY; an error when it cannot be opened or lacks XInput 2.
std::expected<std::unique_ptr<XInputDevices>, std::string> x_input_devices();

}  // namespace platform::coregraphics
