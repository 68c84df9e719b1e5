/*
 * Derives a peer's application identity from its property list and formats its log description.
 */
#include "framework/Networking/Connectivity/qx_remote_host.h"

#include <fmt/format.h>

#include <optional>
#include <string_view>

#include "framework/Foundation/qx_identity.h"

namespace framework::networking::connectivity {

std::uint64_t QXRemoteHost::identity() const {
  std::optional<std::string_view> bundle;
  if (auto found = infoDictionary.find("CFBundleIdentifier"); found != infoDictionary.end()) {
    // A value that is not a string counts as a missing key. The view borrows from infoDictionary,
    // which outlives this call.
    if (const auto* text = found->second.get<std::string>()) bundle = *text;
  }
  return foundation::QXIdentityForBundleIdentifier(bundle);
}

std::string QXRemoteHost::description() const {
  return fmt::format("<QXRemoteHost: {} {}>", static_cast<const void*>(this), name);
}

}  // namespace framework::networking::connectivity
