/*
 * Supplies the pairing code's image and text together with the machine's IPv4 interfaces. The
 * payload is fetched on first use and cached until reload, whereas the interface methods query the
 * environment on each call. The three sources are replaceable functions, with the shared host and
 * the system as defaults.
 */
#include "app/libs/QRCode/ServerUI/qx_qrcode_image_rep.h"

#include <algorithm>

#include "framework/Networking/Connectivity/API/connectivity_host.h"
#include "framework/Networking/Connectivity/qx_host.h"

namespace app::qrcode {
namespace {

namespace sc = platform::systemconfiguration;

std::optional<QXQRCodePayload> hostPayload() {
  auto host = framework::networking::connectivity::ConnectivityHost::sharedInstance();
  if (!host) return std::nullopt;
  std::string text = host->qrPayloadString();
  if (text.empty()) return std::nullopt;
  return QXQRCodePayload{std::move(text), host->qrPayload()};
}

}  // namespace

std::optional<std::string> QXInterfaceDisplayName(const sc::NetworkInterface& interface) {
  if (interface.display_name && !interface.display_name->empty()) return interface.display_name;
  switch (interface.kind) {
    case sc::InterfaceKind::IEEE80211:
      return "Wi-Fi";
    case sc::InterfaceKind::Ethernet:
      return "Ethernet";
    case sc::InterfaceKind::Thunderbolt:
      return "Thunderbolt";
    default:
      return std::nullopt;
  }
}

// log_ reads environment_.logSink, not the moved-from parameter, so environment_ must stay
// declared before it. Filling in empty functions here lets the other methods call them without a
// check.
QXQRCodeImageRep::QXQRCodeImageRep(QXQRCodeImageRepEnvironment environment)
    : environment_(std::move(environment)), log_(environment_.logSink) {
  if (!environment_.payload) environment_.payload = &hostPayload;
  if (!environment_.addresses) environment_.addresses = [] { return sc::interface_addresses(); };
  if (!environment_.interfaces) environment_.interfaces = [] { return sc::copy_all(); };
}

// While no image exists, each call reloads, so a payload that appears later is picked up.
std::optional<QImage> QXQRCodeImageRep::image() {
  if (!image_) reload();
  return image_;
}

std::optional<std::string> QXQRCodeImageRep::payloadString() {
  if (!payloadString_) reload();
  return payloadString_;
}

// Clears the cache first, so a failed fetch leaves no stale code on show.
void QXQRCodeImageRep::reload() {
  payloadString_.reset();
  image_.reset();
  errorString_.reset();
  auto payload = environment_.payload();
  if (!payload) {
    log_.write(framework::foundation::QXLogLevel::Error, "Failed to generate payload string");
    return;
  }
  payloadString_ = std::move(payload->text);
  image_ = QXQRCodeImage(payload->modules, kImagePoints, log_);
}

std::map<std::string, std::string> QXQRCodeImageRep::ipv4Interfaces() {
  std::map<std::string, std::string> found;
  auto addresses = environment_.addresses();
  if (!addresses) return found;
  for (const auto& entry : *addresses) {
    if (entry.address.v6) continue;
    std::string dotted = entry.address.to_string();
    if (dotted == "127.0.0.1" || dotted == "0.0.0.0") continue;
    found[entry.interface] = std::move(dotted);  // a later address of the interface wins
  }
  return found;
}

std::map<std::string, std::string> QXQRCodeImageRep::interfaceNames() {
  std::map<std::string, std::string> names;
  for (const auto& interface : environment_.interfaces()) {
    if (interface.bsd_name.empty()) continue;
    if (auto name = QXInterfaceDisplayName(interface)) names[interface.bsd_name] = *name;
  }
  return names;
}

// Wi-Fi candidates are tried in the order the system lists them, and one without a usable address
// is passed over. The fallback is the map's first key in text order, so "en10" would come before
// "en2".
std::optional<std::pair<std::string, std::string>> QXQRCodeImageRep::mainInterface() {
  const auto all = ipv4Interfaces();
  if (all.empty()) return std::nullopt;
  for (const auto& interface : environment_.interfaces()) {
    if (interface.kind != sc::InterfaceKind::IEEE80211) continue;
    if (auto found = all.find(interface.bsd_name); found != all.end()) return *found;
  }
  return *all.begin();
}

}  // namespace app::qrcode
