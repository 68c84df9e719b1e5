// This machine's main screen described as a client describes its own (size, scale, refresh,
// millimetres), and the debug override that can replace those values, kept in user defaults while
// "DebugShowDisplayOverrides" is on. Main thread only; the shared override is made once from any thread.
#pragma once

#include <memory>
#include <optional>

#include "framework/Foundation/geometry.h"
#include "platform/coregraphics/ns_screen.h"
#include "platform/foundation/user_defaults.h"

namespace app::client_core {

using framework::foundation::CGSize;

inline constexpr std::string_view QXClientScreenOverrideEnabledKey = "DebugShowDisplayOverrides";
inline constexpr std::string_view QXClientScreenOverrideSizeKey = "QXClientScreenOverrideSizeKey";
inline constexpr std::string_view QXClientScreenOverrideScaleKey = "QXClientScreenOverrideScaleKey";
inline constexpr std::string_view QXClientScreenOverrideRefreshKey = "QXClientScreenOverrideRefreshKey";
inline constexpr std::string_view QXClientScreenOverridePhysicalSizeKey = "QXClientScreenOverridePhysicalSizeKey";

class QXClientScreenOverride {
 public:
  // The one instance, over the standard user defaults.
  static QXClientScreenOverride& sharedOverride();
  explicit QXClientScreenOverride(std::shared_ptr<platform::foundation::UserDefaults> defaults);

  bool overridesEnabled() const;
  bool hasOverride() const;

  void setOverride(CGSize size);
  void setOverride(CGSize size, double scale, double refresh, CGSize physicalSize);
  // Size zero, scale 1, refresh 60; the physical size stays.
  void reset();
  void setSize(CGSize size);
  void setScale(double scale);
  void setRefresh(double refresh);
  void setPhysicalSize(CGSize physicalSize);
  // Removes the four keys for a zero size, else writes all four.
  void updateDefaults();
  // Takes a complete, sound stored override; an unsound one is refused with an Error line.
  void restoreFromDefaults();

  double scale() const { return scale_; }
  double refresh() const { return refresh_; }
  CGSize size() const { return size_; }
  CGSize physicalSize() const { return physicalSize_; }

 private:
  std::shared_ptr<platform::foundation::UserDefaults> defaults_;
  double scale_ = 1.0;
  double refresh_ = 60.0;
  CGSize size_;
  CGSize physicalSize_;
};

class QXClientScreen {
 public:
  // Over the main screen and the shared override.
  static QXClientScreen mainScreen();
  QXClientScreen(std::optional<platform::coregraphics::NSScreen> sourceScreen, QXClientScreenOverride& screenOverride);

  const std::optional<platform::coregraphics::NSScreen>& sourceScreen() const { return sourceScreen_; }
  // Each logs at Info which source it answers from.
  CGSize size() const;
  double scale() const;
  double refreshRate() const;
  CGSize physicalSize() const;
  CGSize pixelSize() const { return {}; }
  std::int64_t colorGamut() const { return 0; }

 private:
  std::optional<platform::coregraphics::NSScreen> sourceScreen_;
  QXClientScreenOverride* override_;
};

}  // namespace app::client_core
