/*
 * Turns a power_supply folder tree into a list of battery descriptions. Supplies are read twice:
 * first to learn whether a mains or USB supply is online, then to describe each battery with that
 * shared answer.
 */
#include "platform/iokit/power_sources/power_sources.h"

#include <algorithm>
#include <charconv>
#include <fstream>
#include <system_error>

namespace platform::iokit::power_sources {
namespace {

// A missing or unreadable file gives an empty string, the same as an empty attribute.
std::string attribute(const std::filesystem::path& supply, const char* name) {
  std::ifstream in(supply / name);
  std::string value;
  std::getline(in, value);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\r')) value.pop_back();
  return value;
}

std::int64_t numberAttribute(const std::filesystem::path& supply, const char* name) {
  const std::string text = attribute(supply, name);
  std::int64_t value = 0;
  // On text that does not start with a number, from_chars leaves `value` at 0; trailing text is
  // ignored.
  std::from_chars(text.data(), text.data() + text.size(), value);
  return value;
}

}  // namespace

std::vector<PowerSourceDescription> copyPowerSources(const std::filesystem::path& root) {
  std::vector<std::filesystem::path> supplies;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(root, error)) supplies.push_back(entry.path());
  // Directory order is unspecified. Paths compare as text, so BAT10 comes before BAT2.
  std::sort(supplies.begin(), supplies.end());

  // Settled before any battery is described, since BAT0 may sort ahead of the supply that powers
  // it.
  bool onMains = false;
  for (const auto& supply : supplies) {
    const std::string type = attribute(supply, "type");
    if ((type == "Mains" || type == "USB") && attribute(supply, "online") == "1") onMains = true;
  }
  std::vector<PowerSourceDescription> out;
  for (const auto& supply : supplies) {
    if (attribute(supply, "type") != "Battery") continue;
    PowerSourceDescription source;
    source.name = supply.filename().string();
    // A battery without a scope file counts as internal.
    source.transportType = attribute(supply, "scope") == "Device" ? kTransportTypeExternal : kTransportTypeInternal;
    source.powerSourceState = onMains ? kPowerSourceStateAC : kPowerSourceStateBattery;
    source.currentCapacity = numberAttribute(supply, "capacity");
    out.push_back(std::move(source));
  }
  return out;
}

}  // namespace platform::iokit::power_sources
