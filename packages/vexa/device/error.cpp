/*
 * Turns the driver's errors into two kinds of text, a sentence for display and a debug form that
 * names the variant. A `DeviceError` takes its base text from one table and appends the text of
 * the error it carries, so a HID failure wrapped in a `VexaDeviceUsbcError` comes out as a single
 * line: "Vexa USB-C error: HID error: " and then the library's own words.
 */
#include "vexa/device/error.h"

namespace vexa::device {

std::string VexaDeviceUsbcError::to_string() const {
  switch (kind) {
    case Kind::HidError: return "HID error: " + hid.to_string();
    case Kind::InvalidEDID: return "EDID provided is invalid";
    case Kind::ValueOutOfRange: return "Value is out of range";
    case Kind::FailedToReadDeviceInfo: return "Error reading device info";
  }
  // Reached when `kind` holds no declared value; the switch has no default, so a compiler that
  // warns about unhandled enumerators can point out a newly added kind.
  return {};
}

std::string VexaDeviceUsbcError::debug() const {
  switch (kind) {
    case Kind::HidError: return "HidError(" + hid.debug() + ")";
    case Kind::InvalidEDID: return "InvalidEDID";
    case Kind::ValueOutOfRange: return "ValueOutOfRange";
    case Kind::FailedToReadDeviceInfo: return "FailedToReadDeviceInfo";
  }
  return {};
}

namespace {

struct KindText {
  const char* name;
  const char* display;
};

// The display texts of PacketError and UsbcError end in ": " because `to_string` appends the
// carried error there; a new kind with a payload needs the same ending.
KindText kind_text(DeviceError::Kind kind) {
  using K = DeviceError::Kind;
  switch (kind) {
    case K::InitError: return {"InitError", "Device initialization error"};
    case K::CommunicationError: return {"CommunicationError", "Communication error"};
    case K::PacketError: return {"PacketError", "Packet error reading or parsing data: "};
    case K::FirmwareUpdateError: return {"FirmwareUpdateError", "Firmware update error"};
    case K::InvalidEDID: return {"InvalidEDID", "EDID does not exist or is invalid"};
    case K::UsbcError: return {"UsbcError", "Vexa USB-C error: "};
    case K::DataNotFound: return {"DataNotFound", "Storage slot data not found"};
    case K::DataTooLarge: return {"DataTooLarge", "Storage slot data is too large"};
    case K::DataInvalid: return {"DataInvalid", "Storage slot data is invalid"};
    case K::LostMonitor: return {"LostMonitor", "Lost monitor reference"};
  }
  return {"", ""};
}

}  // namespace

std::string DeviceError::to_string() const {
  std::string text = kind_text(kind).display;
  if (kind == Kind::PacketError) text += io ? io->to_string() : "";
  if (kind == Kind::UsbcError) text += usbc ? usbc->to_string() : "";
  return text;
}

std::string DeviceError::debug() const {
  std::string text = kind_text(kind).name;
  // Without a payload the parentheses are dropped too, leaving plain "PacketError".
  if (kind == Kind::PacketError && io) text += "(" + io->debug() + ")";
  if (kind == Kind::UsbcError && usbc) text += "(" + usbc->debug() + ")";
  return text;
}

}  // namespace vexa::device
