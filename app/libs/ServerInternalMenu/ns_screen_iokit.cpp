#include "app/libs/ServerInternalMenu/ns_screen_iokit.h"

#include <cstdint>
#include <vector>

#include "tessa_edid/edid.h"

namespace app::server_internal_menu {
namespace {

using framework::foundation::QXLogLevel;
using platform::coregraphics::DisplayId;

// The three letters packed five bits each, as the display services report the vendor.
std::uint32_t vendorNumber(const std::string& letters) {
  std::uint32_t number = 0;
  for (char letter : letters) number = (number << 5) | static_cast<std::uint32_t>((letter - 'A' + 1) & 0x1F);
  return number;
}

struct Service {
  DisplayId id;
  std::vector<std::uint8_t> edid;
};

}  // namespace

std::optional<std::string> QXDisplayProductName(platform::coregraphics::DisplayList& displays, DisplayId id,
                                                const framework::foundation::QXLogSink& log) {
  const framework::foundation::QXLogWriter writer(log);
  std::vector<Service> services;
  for (const auto& screen : displays.screens()) {
    if (!screen.id) continue;
    if (auto bytes = displays.edid(*screen.id)) services.push_back({*screen.id, std::move(*bytes)});
  }
  const Service* match = nullptr;
  for (const auto& service : services) {
    const auto edid = tessa_edid::Edid::parse_from_bytes(service.edid);
    if (!edid) continue;
    const auto& base = edid->base;
    const bool same = vendorNumber(base.manufacturer_id) == displays.vendor_number(id) &&
                      base.manufacturer_product_code == displays.model_number(id);
    // An EDID without a serial number matches any display of its vendor and model.
    if (same && (base.serial_number == 0 || base.serial_number == displays.serial_number(id))) {
      match = &service;
      break;
    }
  }
  if (match == nullptr) {
    writer.write(QXLogLevel::Error, "__IOServicePortFromCGDisplayID failed");
    return std::nullopt;
  }
  // Read again in full, as the second information dictionary is.
  const auto edid = tessa_edid::Edid::parse_from_bytes(match->edid);
  if (!edid) {
    writer.write(QXLogLevel::Error, "IODisplayCreateInfoDictionary failed");
    return std::nullopt;
  }
  // An EDID names its product once, in no language: that one name is the first preferred.
  auto name = edid->get_name();
  if (!name) writer.write(QXLogLevel::Error, "Cannot get display names");
  return name;
}

}  // namespace app::server_internal_menu
