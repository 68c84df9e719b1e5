/*
 * Builds a list of network interfaces by merging up to three sources and picks the USB links and
 * bridges out of it. allInterfaces() appends the system, service and, on request, hidden entries
 * in that order, an earlier source winning when a name comes up again, and then sorts by name. The
 * system source reads the interfaces under root_ and attaches path and driver through deviceOf();
 * isUSB() later decides on that driver, so an entry without one does not count as USB. A source
 * that yields none adds nothing.
 */
#include "framework/Networking/P2P/es_network_helper.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdint>
#include <set>

#include "framework/Networking/Connectivity/internal/connectivity_log.h"
#include "platform/systemconfiguration/interface_device.h"
#include "platform/systemconfiguration/network_interfaces.h"

namespace framework::networking::p2p {

namespace sc = platform::systemconfiguration;
using connectivity::internal::log;
using connectivity::internal::log_error;
using connectivity::internal::QXLogLevel;

namespace {

std::string_view numericSuffix(std::string_view name) {
  std::size_t letters = 0;
  while (letters < name.size() && std::isalpha(static_cast<unsigned char>(name[letters]))) ++letters;
  return name.substr(letters);
}

// An optional sign and decimal digits that fit 64 bits; anything else counts as 0.
std::int64_t suffixNumber(std::string_view suffix) {
  // std::from_chars reads a leading minus but not a plus, so the plus has to go first.
  if (!suffix.empty() && suffix.front() == '+') suffix.remove_prefix(1);
  std::int64_t value = 0;
  const auto [end, ec] = std::from_chars(suffix.data(), suffix.data() + suffix.size(), value);
  // Text left over after the digits spoils the whole number: "eth12" has the suffix "12" and gives
  // 12, while "enp3s0" has "3s0", stops at the "s" and counts as 0. An empty suffix, as in "lo",
  // is 0 too.
  if (suffix.empty() || ec != std::errc() || end != suffix.data() + suffix.size()) return 0;
  return value;
}

std::optional<std::string> typeText(sc::InterfaceKind kind) {
  switch (kind) {
    case sc::InterfaceKind::Ethernet:
    case sc::InterfaceKind::Thunderbolt: return "Ethernet";
    case sc::InterfaceKind::IEEE80211: return "IEEE80211";
    case sc::InterfaceKind::Bridge: return "Bridge";
    case sc::InterfaceKind::Vlan: return "VLAN";
    case sc::InterfaceKind::Bond: return "Bond";
    case sc::InterfaceKind::Virtual:
    case sc::InterfaceKind::Other: return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

bool ESNetworkInterface::isUSB() const { return driver && sc::is_usb_network_driver(*driver); }

bool ESNetworkInterface::isBridge() const { return bsdName.starts_with("bridge"); }

bool interfaceNameLess(std::string_view a, std::string_view b) {
  const std::string_view sa = numericSuffix(a), sb = numericSuffix(b);
  // By number "en2" comes before "en10", which plain text order would reverse; "bridge0" and "en0"
  // share the suffix "0", so the text decides.
  if (sa == sb) return a < b;
  return suffixNumber(sa) < suffixNumber(sb);
}

void appendNewEntries(ESNetworkInterfaces& list, const ESNetworkInterfaces& added) {
  std::set<std::string, std::less<>> known;
  // The names are taken before anything is appended, so new entries that share a name both go in:
  // {en0} plus {en0, usb0, usb0} becomes {en0, usb0, usb0}.
  for (const auto& entry : list) known.insert(entry.bsdName);
  for (const auto& entry : added) {
    if (!known.contains(entry.bsdName)) list.push_back(entry);
  }
}

ESNetworkHelper::ESNetworkHelper(std::filesystem::path root) : root_(std::move(root)) {}

ESNetworkHelper::ESNetworkHelper(std::filesystem::path root, Sources sources)
    : root_(std::move(root)), sources_(std::move(sources)) {}

ESNetworkInterfaces ESNetworkHelper::usbNetworkInterfaces() const {
  ESNetworkInterfaces out;
  for (auto& entry : allInterfaces(true)) {
    if (entry.isUSB() || entry.isBridge()) out.push_back(std::move(entry));
  }
  return out;
}

ESNetworkInterfaces ESNetworkHelper::allInterfaces(bool includeHidden) const {
  ESNetworkInterfaces list;
  if (auto system = sources_.system ? sources_.system() : systemInterfaces()) appendNewEntries(list, *system);
  if (auto service = sources_.service ? sources_.service() : std::nullopt) appendNewEntries(list, *service);
  if (includeHidden) {
    std::vector<std::string> names;
    for (const auto& entry : list) names.push_back(entry.bsdName);
    if (auto hidden = sources_.hidden ? sources_.hidden(names) : std::nullopt) appendNewEntries(list, *hidden);
  }
  std::stable_sort(list.begin(), list.end(),
                   [](const auto& a, const auto& b) { return interfaceNameLess(a.bsdName, b.bsdName); });
  return list;
}

std::optional<ESNetworkInterfaces> ESNetworkHelper::systemInterfaces() const {
  if (!sc::interface_list_available(root_)) {
    log_error("failed to obtain interface list from `SCNetworkInterfaceCopyAll()`");
    return std::nullopt;
  }
  ESNetworkInterfaces out;
  for (const auto& found : sc::copy_all(root_)) {
    // The name is the key for merging and sorting, so an entry without one is dropped.
    if (found.bsd_name.empty()) continue;
    ESNetworkInterface entry;
    entry.bsdName = found.bsd_name;
    entry.interface = typeText(found.kind);
    // Without a device the interface still stays in the list, with no path and no driver.
    if (auto device = deviceOf(found.bsd_name)) {
      entry.ioPathMatch = std::vector<std::string>{device->path};
      entry.driver = device->driver;
    }
    out.push_back(std::move(entry));
  }
  return out;
}

std::optional<std::vector<std::string>> ESNetworkHelper::ioServicePaths(std::string_view bsdName) const {
  auto device = deviceOf(bsdName);
  if (!device) return std::nullopt;
  return std::vector<std::string>{device->path};
}

std::optional<sc::InterfaceDevice> ESNetworkHelper::deviceOf(std::string_view bsdName) const {
  auto device = sc::interface_device(bsdName, root_);
  if (!device) log(QXLogLevel::Debug, "Failed to obtain service for interface with bsd name: {}", bsdName);
  return device;
}

}  // namespace framework::networking::p2p
