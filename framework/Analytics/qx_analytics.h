// The object layer's front to the engine's analytics client: start and stop it, record named
// events with optional attributes (a JSON object), suppress repeats of an event per identifier
// for the life of the process, and switch tracking off through the user defaults. The class
// methods act on one shared instance over the real exports, the main bundle and the standard
// user defaults; an instance of its own serves tests. Any thread.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include "platform/foundation/bundle.h"
#include "platform/foundation/user_defaults.h"
#include "sorvik/analytics.h"
#include "sorvik_utils/json/value.h"

namespace framework::analytics {

inline constexpr std::string_view kQXAnalyticsDisabledKey = "QXAnalyticsDisabled";
inline constexpr std::string_view kQXAnalyticsDebugModeKey = "QXAnalyticsDebugMode";

// The exports the class calls; the real ones unless a test says otherwise.
struct QXAnalyticsExports {
  SorvikResult (*init)(const char* write_key, const char* anonymous_id, const char* app_name, const char* short_version,
                       const char* build, const char* bundle_identifier) = &sorvik_analytics_init;
  SorvikResult (*track)(const char* event_name, const char* properties_json) = &sorvik_analytics_track;
  SorvikResult (*shutdown)() = &sorvik_analytics_shutdown;
};

using Attributes = std::optional<sorvik_utils::json::Value>;

class QXAnalytics {
 public:
  // Reads the two flags from `defaults` (NO when absent or when there are no defaults).
  QXAnalytics(QXAnalyticsExports exports, std::shared_ptr<platform::foundation::UserDefaults> defaults);

  // sorvik_analytics_init with the key, the id and the bundle's display name (else its name),
  // short version, build and identifier; the result is not examined. No shared instance is made.
  static void initializeCoreAnalyticsWithWriteKey(std::string_view writeKey, std::string_view anonymousId);
  static void initializeCoreAnalytics(const QXAnalyticsExports& exports, const platform::foundation::Bundle* bundle,
                                      std::string_view writeKey, std::string_view anonymousId);
  static void shutdownCoreAnalytics();

  // The class methods, on the shared instance. A null name is logged as an assertion failure
  // and reaches the engine as a null pointer.
  static void trackEvent(const char* eventName, const Attributes& attributes);
  static void trackOnceEvent(const char* eventName, const Attributes& attributes, std::string_view identifier);
  static void trackEvent(const char* eventName, const Attributes& attributes, bool onlyWhenConnected,
                         const std::optional<std::string>& onceForIdentifier);
  static bool isDisabled();
  static void setDisabled(bool disabled);
  static bool isDebugMode();
  static void setDebugMode(bool debugMode);

  // The same on this instance. The first event of a name and identifier pair is kept, whether
  // tracking is on or not, so a once-event met while disabled stays suppressed.
  void track(const char* eventName, const Attributes& attributes, bool onlyWhenConnected,
             const std::optional<std::string>& onceForIdentifier);
  bool disabled() const { return disabled_.load(); }
  void storeDisabled(bool disabled);
  bool debugMode() const { return debugMode_.load(); }
  void storeDebugMode(bool debugMode);

 private:
  static QXAnalytics& shared();
  // Whether the pair is new; it is recorded then.
  bool firstTime(std::string_view eventName, std::string_view identifier);

  QXAnalyticsExports exports_;
  std::shared_ptr<platform::foundation::UserDefaults> defaults_;
  std::mutex onceLock_;  // held for one lookup and insert
  std::set<std::pair<std::string, std::string>, std::less<>> once_;
  std::atomic<bool> disabled_;
  std::atomic<bool> debugMode_;
};

// +[NSDictionary(Analytics) attributesWith:and:]: the entries of the first and then of the
// second (so the second wins on a shared key); null or an object each. Another value is logged
// as an assertion failure and contributes nothing.
sorvik_utils::json::Object attributesWith(const sorvik_utils::json::Value* dictOne,
                                          const sorvik_utils::json::Value* dictTwo);

}  // namespace framework::analytics
