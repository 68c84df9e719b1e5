// The program's bundle: the information keys compiled into a program by the build's
// sorvik_program_bundle(...) ("CFBundleIdentifier", "CFBundleName", "CFBundleDisplayName",
// "CFBundleShortVersionString", "CFBundleVersion") and the path of the program. A program built
// without one has no main bundle. Immutable; safe from any thread.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/property_list.h"

namespace platform::foundation {

// What sorvik_program_bundle compiles in; an empty text is a key the program does not have.
struct ProgramBundleInfo {
  const char* identifier;
  const char* name;
  const char* displayName;
  const char* shortVersion;
  const char* version;
};

namespace internal {
// Defined only in programs that have a bundle.
const ProgramBundleInfo* program_bundle_info() __attribute__((weak));
}  // namespace internal

class Bundle {
 public:
  // The program's bundle, or null for a program without one.
  static const Bundle* mainBundle();

  explicit Bundle(const ProgramBundleInfo& info, std::filesystem::path path);

  // "CFBundleIdentifier", or empty.
  std::string bundleIdentifier() const;
  const PlistDictionary& infoDictionary() const { return info_; }
  std::optional<PlistValue> objectForInfoDictionaryKey(std::string_view key) const;
  // The program file itself.
  const std::filesystem::path& bundlePath() const { return path_; }

 private:
  PlistDictionary info_;
  std::filesystem::path path_;
};

}  // namespace platform::foundation
