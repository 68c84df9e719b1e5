// The machine's network interfaces as the peer-to-peer layer vets them: the system list (sysfs)
// merged with the service and probed lists (both empty on Linux, which has neither), sorted by
// name, each with its resolved device path; and the USB network links picked from them. Nothing
// is kept between calls. Any thread.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/systemconfiguration/interface_device.h"

namespace framework::networking::p2p {

struct ESNetworkInterface {
  std::string bsdName;
  // The interface's type text ("Ethernet", "IEEE80211", ...); none for probed interfaces.
  std::optional<std::string> interface;
  // The resolved device paths; none when the interface has no device.
  std::optional<std::vector<std::string>> ioPathMatch;
  bool isHidden = false;
  // The kernel driver of the device, when one is bound.
  std::optional<std::string> driver;

  // Driven by a USB network-link driver (cdc_ncm, cdc_ether, rndis_host, ipheth).
  bool isUSB() const;
  // The name starts with "bridge".
  bool isBridge() const;
  friend bool operator==(const ESNetworkInterface&, const ESNetworkInterface&) = default;
};

using ESNetworkInterfaces = std::vector<ESNetworkInterface>;

// Whether `a` sorts before `b`: by the number after the leading letters, or as text when those
// suffixes are the same text.
bool interfaceNameLess(std::string_view a, std::string_view b);

// Appends the entries of `added` whose names `list` did not hold before the call.
void appendNewEntries(ESNetworkInterfaces& list, const ESNetworkInterfaces& added);

class ESNetworkHelper {
 public:
  // Where the lists come from; an empty source is the system's (under `root`) for the system
  // list, and no list for the others.
  struct Sources {
    std::function<std::optional<ESNetworkInterfaces>()> system;
    std::function<std::optional<ESNetworkInterfaces>()> service;
    std::function<std::optional<ESNetworkInterfaces>(const std::vector<std::string>& knownNames)> hidden;
  };

  // `root` holds a sysfs-like tree (<root>/sys/class/net/...).
  explicit ESNetworkHelper(std::filesystem::path root = "/");
  ESNetworkHelper(std::filesystem::path root, Sources sources);

  ESNetworkInterfaces usbNetworkInterfaces() const;
  ESNetworkInterfaces allInterfaces(bool includeHidden) const;
  // None, with an Error line, when the system list cannot be read.
  std::optional<ESNetworkInterfaces> systemInterfaces() const;
  std::optional<std::vector<std::string>> ioServicePaths(std::string_view bsdName) const;

 private:
  std::optional<platform::systemconfiguration::InterfaceDevice> deviceOf(std::string_view bsdName) const;

  std::filesystem::path root_;
  Sources sources_;
};

}  // namespace framework::networking::p2p
