/*
 * Reads an application identity from JSON, writes it back, and renders it as one line of text.
 * Texts that are not set stay apart from empty ones in memory, but the JSON form writes both as
 * "".
 */
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_app_info_identity.h"

#include <fmt/format.h>

#include "app/libs/RuntimeSystem_v2/Global/Entity/entity_json.h"

namespace app::runtime_system {

using sorvik_utils::json::Value;
namespace ej = entity_json;

// A number wider than 16 bits is cut, so 65537 is read as 1.
TRAppInfoIdentity::TRAppInfoIdentity(const Value& json)
    : appIdentity(ej::readText(json, "app_identity")),
      version(ej::readText(json, "version")),
      build(ej::readText(json, "build")),
      platform(ej::readText(json, "platform")),
      networkProtocolVersion(ej::readU16(json, "network_protocol_version")) {}

Value TRAppInfoIdentity::coreJSONObject() const {
  // The protocol version is widened explicitly, so the JSON value holds a 64-bit unsigned integer.
  return ej::Object{{"app_identity", ej::textOrEmpty(appIdentity)},
                    {"version", ej::textOrEmpty(version)},
                    {"build", ej::textOrEmpty(build)},
                    {"platform", ej::textOrEmpty(platform)},
                    {"network_protocol_version", std::uint64_t{networkProtocolVersion}}};
}

std::string TRAppInfoIdentity::description() const {
  // Returns a string by value, and these temporaries live until the format call is done.
  const auto text = [](const std::optional<std::string>& t) { return t.value_or("(null)"); };
  return fmt::format("App identity: `{}`, v{} (build {}), platform: {}, network protocol version: {}",
                     text(appIdentity), text(version), text(build), text(platform), networkProtocolVersion);
}

}  // namespace app::runtime_system
