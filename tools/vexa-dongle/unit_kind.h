// vexa-dongle: the display dongle's units from the shell. Each unit kind plugs in as a `UnitKind`
// (listed in kinds.cpp); the commands in main.cpp only see the kinds' found units.
#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "vexa/device/info.h"

namespace vexa_dongle {

struct FoundUnit {
  std::string path;     // how the unit is addressed (a device node)
  std::string summary;  // one line for `list`
  // Opens the unit once and answers its identity, or the error's display text.
  std::function<std::expected<vexa::device::info::DeviceInfo, std::string>()> open;
  // When set, `info` prints this description (opening the unit) in place of the identity.
  std::function<std::expected<std::string, std::string>()> describe = {};
};

class UnitKind {
 public:
  virtual ~UnitKind() = default;
  // The kind's name for --simulate: "usbc".
  virtual std::string_view name() const = 0;
  // Where units of this kind are looked for: "over HID (vendor 0x304C)".
  virtual std::string_view searched() const = 0;
  // The attached units, or simulated ones.
  virtual std::vector<FoundUnit> find(bool simulate) = 0;
};

std::unique_ptr<UnitKind> usbc_kind();
std::unique_ptr<UnitKind> mdp_kind();
// Every kind, in the order the commands consult them.
std::vector<std::unique_ptr<UnitKind>> unit_kinds();

}  // namespace vexa_dongle
