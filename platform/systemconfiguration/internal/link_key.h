// The parts of a link key, shared by the kernel's store and the fake table.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace platform::systemconfiguration::internal {

inline constexpr std::string_view kLinkKeyPrefix = "State:/Network/Interface/";
inline constexpr std::string_view kLinkKeySuffix = "/Link";

// The interface name of a link key; none for any other key.
inline std::optional<std::string> link_name_of(std::string_view key) {
  if (!key.starts_with(kLinkKeyPrefix) || !key.ends_with(kLinkKeySuffix)) return std::nullopt;
  key.remove_prefix(kLinkKeyPrefix.size());
  key.remove_suffix(kLinkKeySuffix.size());
  if (key.empty() || key.find('/') != std::string_view::npos) return std::nullopt;
  return std::string(key);
}

}  // namespace platform::systemconfiguration::internal
