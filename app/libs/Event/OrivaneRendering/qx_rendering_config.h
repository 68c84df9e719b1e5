// Per-application rendering settings: which kind of unit renders pan, pinch and rotation (trackpad
// gestures, legacy scroll and modifier emulation, or panning with the space key held), how those
// units are tuned, and at what rate pen records are paced. The defaults for known programs come
// from the "QXRenderingConfigDefaults" property list in resources/, keyed by the program's id as
// the frontmost application reports it (on Linux its desktop-file id without ".desktop", else its
// executable's name), read once per process. Bad entries are only logged, never rejected.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "framework/Foundation/qx_log_sink.h"
#include "platform/foundation/property_list.h"

namespace app::event_rendering {

enum class QXGestureType : std::uint64_t {
  QXGestureTrackpadType = 0,
  QXGestureLegacyType = 1,
  QXGestureSpaceKeyPanType = 2,
};

struct QXGestureConfig {
  QXGestureType type = QXGestureType::QXGestureTrackpadType;
  double multiplier = 0;
  std::uint64_t frameRate = 0;
};

struct QXPanGestureConfig : QXGestureConfig {
  bool silentPanBegin = false;
  bool disableMomentumScrolling = false;
  bool disableBeginEndGestureEvents = false;
};

struct QXPinchGestureConfig : QXGestureConfig {
  std::uint32_t legacyModifierKey = 0;
};

struct QXRotationGestureConfig : QXGestureConfig {
  std::uint64_t threshold = 0;
};

struct QXPenConfig {
  // Records per second; 0 = no pacing.
  std::int64_t clockRate = 0;
};

// Lower-cased program id → its human configuration dictionary.
using QXAppsConfig = platform::foundation::PlistDictionary;

class QXRenderingConfig {
 public:
  // Pan and pinch multipliers 1, pinch modifier "alt".
  QXRenderingConfig();
  static QXRenderingConfig initWithHumanConfigDictionary(const platform::foundation::PlistDictionary& dictionary,
                                                         const framework::foundation::QXLogSink& sink = {});
  platform::foundation::PlistDictionary humanConfigDictionaryVerbose(bool verbose) const;

  // The shipped table, loaded at the first call.
  static const QXAppsConfig& allAppsConfig();
  // A table from any property list, each entry validated; a file that cannot be read logs
  // "Failed to load <path>" and gives an empty table.
  static QXAppsConfig loadAppsConfig(const std::filesystem::path& path, const framework::foundation::QXLogSink& sink = {});
  // In the resources folder ($SORVIK_RESOURCES when set).
  static std::filesystem::path defaultsResourcePath();

  static QXRenderingConfig renderingConfigForAppWithBundleIndentifier(const std::optional<std::string>& identifier);
  static QXRenderingConfig renderingConfigForAppWithBundleIndentifier(const std::optional<std::string>& identifier,
                                                                     const QXAppsConfig& table,
                                                                     const framework::foundation::QXLogSink& sink);
  static QXRenderingConfig legacyRenderingConfig();
  static QXRenderingConfig defaultRenderingConfig();
  static void __validateAppConfig(const platform::foundation::PlistDictionary& dictionary,
                                  const framework::foundation::QXLogSink& sink = {});

  QXPanGestureConfig panConfig;
  QXPinchGestureConfig pinchConfig;
  QXRotationGestureConfig rotationConfig;
  QXPenConfig penConfig;
  std::string debugLabel;
};

// Names: "trackpad", "legacy", "spaceKey"; modifiers "shift", "control", "alt", "command". A
// missing name logs "value is nil"; an unknown one logs its parse failure and gives 0 or "alt".
QXGestureType QXGestureTypeFromString(const std::optional<std::string>& value,
                                      const framework::foundation::QXLogSink& sink = {});
std::uint32_t QXModifierKeyFromString(const std::optional<std::string>& value,
                                      const framework::foundation::QXLogSink& sink = {});
// "[unknown]" outside 0 to 2.
std::string QXStringFromGestureType(QXGestureType type);

}  // namespace app::event_rendering
