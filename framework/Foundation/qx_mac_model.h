// This machine's model identifier ("Name12,3"): its parts, the order of two models of one family,
// and the largest external display its graphics drive, looked up in the graphics-information list
// "QXMacModelGraphicsInfo.plist" of the resources folder (sorvik_utils/fs/resources.h).
// One instance is used from one thread at a time; currentMacModel is made once.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/property_list.h"
#include "platform/foundation/system_controls.h"

namespace framework::foundation {

inline constexpr std::string_view QXMacModelExternalResolutionsExceptionsKey = "ModelExternalResolutions";
inline constexpr std::string_view QXMacModelGraphicsTiersKey = "GraphicsTiers";
inline constexpr std::string_view QXMacModelFirstModelKey = "FirstModel";
inline constexpr std::string_view QXMacModelLastModelKey = "LastModel";
inline constexpr std::string_view QXMacModelMaxExternalResolutionKey = "MaxExternalResolution";
inline constexpr double QXMacModelFallbackMaxResolution = 1920.0;

struct QXSize {
  double width = 0;
  double height = 0;
  friend bool operator==(const QXSize&, const QXSize&) = default;
};

// "<number><anything but digits><number>", width first; none when two numbers are not there.
std::optional<QXSize> resolution_from_string(std::string_view text);

// The list shipped in the resources folder.
std::filesystem::path graphics_info_path();

class QXMacModel {
 public:
  enum Comparison : std::uint64_t { DifferentFamily = 0, Same = 1, Older = 2, Newer = 3 };

  static const QXMacModel& currentMacModel();
  // `graphics_info` is the list to look in (graphics_info_path() by default).
  explicit QXMacModel(std::optional<std::string> identifier, std::optional<std::filesystem::path> graphics_info = std::nullopt);

  const std::optional<std::string>& modelIdentifier() const { return modelIdentifier_; }
  const std::string& modelBaseName() const { return modelBaseName_; }
  std::int64_t modelReleaseNumber() const { return modelReleaseNumber_; }
  std::int64_t modelRevisionNumber() const { return modelRevisionNumber_; }

  static std::optional<std::string> cpuModelName(
      const platform::foundation::SystemControls& controls = platform::foundation::system_controls());

  // The receiver's place against `other`.
  Comparison compare(const QXMacModel& other) const;
  // This family's entry of the list, read at the first call; none without list or entry.
  const std::optional<platform::foundation::PlistDictionary>& macModelGraphicsLookup() const;
  QXSize maxExternalResolution() const;
  bool supportsResolution(QXSize size) const;

 private:
  std::optional<std::string> modelIdentifier_;
  std::string modelBaseName_;
  std::int64_t modelReleaseNumber_ = 0;
  std::int64_t modelRevisionNumber_ = 0;
  std::filesystem::path graphicsInfo_;
  mutable bool looked_up_ = false;
  mutable std::optional<platform::foundation::PlistDictionary> lookup_;
};

}  // namespace framework::foundation
