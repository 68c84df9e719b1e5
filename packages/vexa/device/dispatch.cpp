/*
 * Lets callers handle a unit without knowing whether it is USB-C or Mdp. The opened and the closed
 * type are each a std::variant of the two concrete types, and a call is visited through to the one
 * held. Queries and settings visit the unit in place as const. open, close, set_display and
 * sw_reset need an rvalue: they move the held unit into the call and wrap what comes back.
 * connected() differs, as it lists the devices afresh and looks for the unit there.
 */
#include "vexa/device/dispatch.h"

#include <utility>

#include "vexa/device/mdp/manager.h"

namespace vexa::device {

namespace {

using OpenBase = std::variant<usbc::VexaDeviceUSBC, mdp::VexaDeviceMdp>;
using ClosedBase = std::variant<usbc::VexaDeviceUSBCClosed, mdp::VexaDeviceMdpClosed>;

// The visitor has to compile for both unit types and return the same type for each, since
// std::visit allows only one result type. The cast hands std::visit the plain variant underneath
// the wrapper.
template <typename F>
decltype(auto) on_unit(const VexaDeviceOpenType& unit, F&& f) {
  return std::visit(std::forward<F>(f), static_cast<const OpenBase&>(unit));
}

// A consumed unit's answer, in the same choice.
template <typename Unit>
std::expected<VexaDeviceOpenType, DeviceError> rewrap(std::expected<Unit, DeviceError> next) {
  // Only the error travels on; the consumed unit is not handed back, unlike after a failed open.
  if (!next) return std::unexpected(std::move(next.error()));
  return VexaDeviceOpenType(std::move(*next));
}

// Any listed Mdp unit counts as connected. There is no comparison with a particular unit, so this
// cannot tell one from another.
bool mdp_listed(const mdp::i2c::I2CSystem& system) { return !mdp::manager::available_devices(system).empty(); }

// Either USB-C type: it knows its HID description and where it was enumerated.
template <typename Unit>
bool usbc_listed(const Unit& unit) {
  // Enumerates anew on each call, in the environment the unit itself was found in, so the answer
  // is current but costs a device listing.
  return usbc::listed_again(unit.hid_info(), usbc::available_devices(unit.environment()));
}

}  // namespace

namespace usbc {
// A unit is recognised by its path or, failing that, by its serial number. The serial finds a unit
// that came back elsewhere: one known at path A with serial S1 still matches a listing at path B
// with S1. An empty list gives false.
bool listed_again(const hid::DeviceInfo& unit, const std::vector<VexaDeviceUSBCClosed>& listed) {
  // Without a text serial only the path may match; otherwise two units that both lack one could
  // compare equal and be taken for each other.
  const bool has_text = unit.serial_number.kind == hid::SerialNumber::Kind::Text;
  for (const auto& other : listed) {
    if (other.hid_info().path == unit.path) return true;
    if (has_text && other.hid_info().serial_number == unit.serial_number) return true;
  }
  return false;
}
}  // namespace usbc

std::expected<VexaDeviceOpenType, OpenFailure<VexaDeviceClosedType>> VexaDeviceClosedType::open() && {
  return std::visit(
      [](auto&& closed) -> std::expected<VexaDeviceOpenType, OpenFailure<VexaDeviceClosedType>> {
        // Moves out of the variant inside *this, so the wrapper must not be used after the call,
        // whichever way it ends.
        auto opened = std::move(closed).open();
        if (!opened) {
          // The closed unit comes back inside the failure, wrapped again, so the caller can retry
          // with it.
          return std::unexpected(
              OpenFailure<VexaDeviceClosedType>{VexaDeviceClosedType(std::move(opened.error().device)),
                                                std::move(opened.error().error)});
        }
        return VexaDeviceOpenType(std::move(*opened));
      },
      static_cast<ClosedBase&&>(std::move(*this)));
}

bool VexaDeviceClosedType::connected() const {
  if (const auto* unit = std::get_if<usbc::VexaDeviceUSBCClosed>(this)) return usbc_listed(*unit);
  // With two choices in the variant, not being USB-C means Mdp, so std::get finds its type.
  return mdp_listed(std::get<mdp::VexaDeviceMdpClosed>(*this).device().interface.system());
}

DeviceInfo VexaDeviceOpenType::device_info() const {
  return on_unit(*this, [](const auto& u) { return u.device_info(); });
}

std::expected<VexaDeviceOpenType, DeviceError> VexaDeviceOpenType::set_display(DisplayCtrl ctrl) && {
  // Success gives a fresh opened unit of the same kind. On failure the caller has no unit left and
  // must find and open one again.
  return std::visit([ctrl](auto&& u) { return rewrap(std::move(u).set_display(ctrl)); },
                    static_cast<OpenBase&&>(std::move(*this)));
}

std::expected<ActiveFirmwareImage, DeviceError> VexaDeviceOpenType::active_image() const {
  return on_unit(*this, [](const auto& u) { return u.active_image(); });
}

std::expected<std::string, DeviceError> VexaDeviceOpenType::display_info() const {
  return on_unit(*this, [](const auto& u) { return u.display_info(); });
}

std::expected<std::vector<std::uint8_t>, DeviceError> VexaDeviceOpenType::factory_slot(DataSlot slot) const {
  return on_unit(*this, [slot](const auto& u) { return u.factory_slot(slot); });
}

std::expected<void, DeviceError> VexaDeviceOpenType::set_led_mode(LedMode mode) const {
  return on_unit(*this, [mode](const auto& u) { return u.set_led_mode(mode); });
}

std::expected<void, DeviceError> VexaDeviceOpenType::reboot_alt_img() const {
  return on_unit(*this, [](const auto& u) { return u.reboot_alt_img(); });
}

std::expected<void, DeviceError> VexaDeviceOpenType::firmware_update(const std::filesystem::path& path) const {
  // Capturing by reference is enough here and in the calls below, because the visit finishes
  // before the parameters go out of scope.
  return on_unit(*this, [&path](const auto& u) { return u.firmware_update(path); });
}

std::expected<FirmwareVersion, DeviceError> VexaDeviceOpenType::firmware_version() const {
  return on_unit(*this, [](const auto& u) { return u.firmware_version(); });
}

std::expected<void, DeviceError> VexaDeviceOpenType::set_factory_slot(DataSlot slot,
                                                                      std::vector<std::uint8_t> content) const {
  // Captured by reference so that the move empties the parameter itself; a by-value capture would
  // be const in this lambda and the move would quietly copy. Only the held unit's call runs, so
  // the content is moved once.
  return on_unit(*this, [slot, &content](const auto& u) { return u.set_factory_slot(slot, std::move(content)); });
}

std::expected<void, DeviceError> VexaDeviceOpenType::set_simple_screen(SimpleScreen screen, std::uint32_t serial_number,
                                                                       std::uint32_t product_code, bool log) const {
  return on_unit(*this, [&](const auto& u) { return u.set_simple_screen(screen, serial_number, product_code, log); });
}

std::expected<void, DeviceError> VexaDeviceOpenType::set_edid_from_bytes(std::span<const std::uint8_t> edid) const {
  return on_unit(*this, [edid](const auto& u) { return u.set_edid_from_bytes(edid); });
}

bool VexaDeviceOpenType::apply_device_limits_to_config(SimpleScreen& screen) const {
  // The caller's own screen is passed through, so changes the unit makes to it are seen by the
  // caller.
  return on_unit(*this, [&screen](const auto& u) { return u.apply_device_limits_to_config(screen); });
}

VexaDeviceClosedType VexaDeviceOpenType::close() && {
  // The two concrete close() calls return different types, so each is wrapped inside the visitor
  // to give the visit one result type.
  return std::visit([](auto&& u) { return VexaDeviceClosedType(std::move(u).close()); },
                    static_cast<OpenBase&&>(std::move(*this)));
}

std::expected<tessa_edid::Edid, DeviceError> VexaDeviceOpenType::get_edid() const {
  return on_unit(*this, [](const auto& u) { return u.get_edid(); });
}

std::expected<void, DeviceError> VexaDeviceOpenType::set_edid(tessa_edid::Edid edid) const {
  // Moved out of the parameter once, in the same way as the slot content in set_factory_slot.
  return on_unit(*this, [&edid](const auto& u) { return u.set_edid(std::move(edid)); });
}

std::expected<VexaDeviceOpenType, DeviceError> VexaDeviceOpenType::sw_reset() && {
  return std::visit([](auto&& u) { return rewrap(std::move(u).sw_reset()); }, static_cast<OpenBase&&>(std::move(*this)));
}

VexaUnitType VexaDeviceOpenType::unit_type() const {
  // An Mdp unit has one fixed type, while a USB-C unit's type is read from its device information.
  if (!is_usbc()) return VexaUnitType::MiniDisplayPort;
  return std::get<usbc::VexaDeviceUSBC>(*this).device_info().unit_type;
}

bool VexaDeviceOpenType::connected() const {
  // The same test as for a closed unit. It looks only at the listing and sends nothing to the
  // opened unit through this wrapper.
  if (const auto* unit = std::get_if<usbc::VexaDeviceUSBC>(this)) return usbc_listed(*unit);
  return mdp_listed(std::get<mdp::VexaDeviceMdp>(*this).device().interface.system());
}

}  // namespace vexa::device
