/*
 * Turns the texts compiled into the program into a dictionary of information keys and builds the
 * main bundle from them on first use. Lookups read that dictionary, which nothing here changes
 * after construction.
 */
#include "platform/foundation/bundle.h"

#include <system_error>

namespace platform::foundation {

Bundle::Bundle(const ProgramBundleInfo& info, std::filesystem::path path) : path_(std::move(path)) {
  const std::pair<const char*, const char*> keys[] = {
      {"CFBundleIdentifier", info.identifier},
      {"CFBundleName", info.name},
      {"CFBundleDisplayName", info.displayName},
      {"CFBundleShortVersionString", info.shortVersion},
      {"CFBundleVersion", info.version},
  };
  for (const auto& [key, value] : keys) {
    // A null or empty text gets no entry, so a lookup reports the key as absent, not as an empty
    // string.
    if (value != nullptr && *value != '\0') info_.emplace(key, std::string(value));
  }
}

const Bundle* Bundle::mainBundle() {
  // Initialised once, even when threads race to the first call; a missing bundle is remembered as
  // well.
  static const std::optional<Bundle> main = []() -> std::optional<Bundle> {
    // The function is a weak symbol: its address is null when the program does not define it, and
    // calling it then would crash.
    if (internal::program_bundle_info == nullptr) return std::nullopt;
    const ProgramBundleInfo* info = internal::program_bundle_info();
    if (info == nullptr) return std::nullopt;
    std::error_code failed;
    std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", failed);
    return Bundle(*info, failed ? std::filesystem::path() : program);
  }();
  return main ? &*main : nullptr;
}

std::string Bundle::bundleIdentifier() const {
  auto value = objectForInfoDictionaryKey("CFBundleIdentifier");
  const std::string* text = value ? value->get<std::string>() : nullptr;
  return text != nullptr ? *text : std::string();
}

std::optional<PlistValue> Bundle::objectForInfoDictionaryKey(std::string_view key) const {
  auto found = info_.find(key);
  if (found == info_.end()) return std::nullopt;
  return found->second;
}

}  // namespace platform::foundation
