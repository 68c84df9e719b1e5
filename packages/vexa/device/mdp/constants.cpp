/*
 * Maps the protocol's operations to printable names and wire codes back to operations. Both
 * directions scan one table from its start, so a single entry serves the two lookups.
 */
#include "vexa/device/mdp/constants.h"

#include <array>
#include <utility>

namespace vexa::device::mdp::constants {
namespace {

// The size is explicit and must grow with each operation added to the enum. Without an entry, an
// operation prints as "Unknown" and its code is not recognised.
constexpr std::array<std::pair<MgmtOp, std::string_view>, 17> kOps = {{
    {MgmtOp::Probe, "Probe"},
    {MgmtOp::Version, "Version"},
    {MgmtOp::Hotplug, "Hotplug"},
    {MgmtOp::Light, "Light"},
    {MgmtOp::RebootAlt, "RebootAlt"},
    {MgmtOp::Unique, "Unique"},
    {MgmtOp::Reboot, "Reboot"},
    {MgmtOp::DpHdmi, "DpHdmi"},
    {MgmtOp::AltVersion, "AltVersion"},
    {MgmtOp::BootVersion, "BootVersion"},
    {MgmtOp::StoreEdid, "StoreEdid"},
    {MgmtOp::WriteEdid, "WriteEdid"},
    {MgmtOp::ReadEdid, "ReadEdid"},
    {MgmtOp::ClearEdid, "ClearEdid"},
    {MgmtOp::StoreFactory, "StoreFactory"},
    {MgmtOp::WriteFactory, "WriteFactory"},
    {MgmtOp::ReadFactory, "ReadFactory"},
}};

}  // namespace

std::string_view debug(MgmtOp op) {
  for (const auto& [known, name] : kOps) {
    if (known == op) return name;
  }
  return "Unknown";
}

// For example 0x32 gives ReadEdid, while 0x0B, which lies in the gap between 0x0A and 0x30, gives
// nothing.
std::optional<MgmtOp> op_from_code(std::uint8_t code) {
  for (const auto& [known, name] : kOps) {
    if (static_cast<std::uint8_t>(known) == code) return known;
  }
  return std::nullopt;
}

}  // namespace vexa::device::mdp::constants
