// What one run of vexa-dongle reaches: the dongle units (real, or simulated by kind), the install
// folder's firmware files, the machine's displays and the clock the screen search waits on. Tests
// hand the commands sessions of their own.
#pragma once

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/coregraphics/display_list.h"
#include "vexa/clock.h"
#include "vexa/device/dispatch.h"
#include "vexa/device/manager.h"

namespace vexa_dongle {

struct Session {
  vexa::device::DongleEnvironment environment;
  // Display connector buses this user may not open, one line each for `list`.
  std::vector<std::string> unopenable;
  // Where firmware files are taken from; none when the program's own path cannot be read.
  std::optional<std::filesystem::path> firmware_folder;
  std::shared_ptr<platform::coregraphics::DisplayList> displays;
  std::shared_ptr<vexa::Clock> clock;
  std::shared_ptr<const void> simulation;  // keeps simulated units alive
};

// The unit kinds --simulate names, in the order units are listed; "usbc:noscreen" is a USB-C unit
// whose screen never reaches the machine.
inline const std::vector<std::string> kKindNames = {"usbc", "mdp", "usbc:noscreen"};

// The machine's units, displays and install folder.
Session machine_session();
// One simulated unit of each kind named (of kKindNames), nothing of the others; the install folder;
// a virtual clock and simulated displays where the units' screens come and go.
Session simulated_session(const std::vector<std::string>& kinds);

// Empty `simulate`: the machine.
using SessionFactory = std::function<Session(const std::vector<std::string>& simulate)>;
SessionFactory default_sessions();

// One line for `list`: "USB-C unit at /dev/hidraw3: vendor 0x304C ..." or "mDP unit on ...".
std::string summary(const vexa::device::VexaDeviceClosedType& unit);

}  // namespace vexa_dongle
