/*
 * Sits between the application and the engine's C analytics functions, which are reached through a
 * table of function pointers. The static tracking and flag methods forward to one lazily built
 * instance; starting and shutting down call the exports directly and need no instance. An event
 * passes the once-check, has its attributes serialised, is logged in debug mode, and reaches the
 * engine only if tracking is enabled. That order decides what a disabled instance still remembers
 * and logs.
 */
#include "framework/Analytics/qx_analytics.h"

#include "framework/Foundation/qx_json_serialization.h"
#include "framework/Foundation/qx_log.h"
#include "framework/Foundation/qx_sorvik_helpers.h"

namespace framework::analytics {

namespace {

using foundation::info_text;
using platform::foundation::Bundle;

// Method names in Objective-C notation, used only as the location text of assertion failures.
constexpr std::string_view kTrackMethod = "+[QXAnalytics trackEvent:attributes:onlyWhenConnected:onceForIdentifier:]";
constexpr std::string_view kMergeMethod = "+[NSDictionary(Analytics) attributesWith:and:]";

bool flag(const std::shared_ptr<platform::foundation::UserDefaults>& defaults, std::string_view key) {
  return defaults != nullptr && defaults->boolForKey(key);
}

// The results are not examined; a message is still released.
void ignore(SorvikResult result) { sorvik_string_free(result.msg); }

}  // namespace

// The flags are read from the member `defaults_`, not from the parameter, which has been moved
// from by then. This depends on `defaults_` being declared before both flags in the class.
QXAnalytics::QXAnalytics(QXAnalyticsExports exports, std::shared_ptr<platform::foundation::UserDefaults> defaults) :
      exports_(exports),
      defaults_(std::move(defaults)),
      disabled_(flag(defaults_, kQXAnalyticsDisabledKey)),
      debugMode_(flag(defaults_, kQXAnalyticsDebugModeKey)) {}

QXAnalytics& QXAnalytics::shared() {
  // Built on first use, and the language guarantees a single construction even when threads race.
  // The flags are read at that moment, so a user default changed directly afterwards is not
  // noticed.
  static QXAnalytics instance(QXAnalyticsExports{}, platform::foundation::standardUserDefaults());
  return instance;
}

void QXAnalytics::initializeCoreAnalyticsWithWriteKey(std::string_view writeKey, std::string_view anonymousId) {
  initializeCoreAnalytics(QXAnalyticsExports{}, Bundle::mainBundle(), writeKey, anonymousId);
}

void QXAnalytics::initializeCoreAnalytics(const QXAnalyticsExports& exports, const Bundle* bundle,
                                          std::string_view writeKey, std::string_view anonymousId) {
  std::string name = info_text(bundle, "CFBundleDisplayName");
  // An empty display name counts as missing.
  if (name.empty()) name = info_text(bundle, "CFBundleName");
  // A string_view need not end in a null character, so both are copied to get C strings. These and
  // the strings below stay alive until the call returns.
  const std::string key(writeKey), anonymous(anonymousId);
  const std::string version = info_text(bundle, "CFBundleShortVersionString");
  const std::string build = info_text(bundle, "CFBundleVersion");
  const std::string identifier = info_text(bundle, "CFBundleIdentifier");
  ignore(exports.init(key.c_str(), anonymous.c_str(), name.c_str(), version.c_str(), build.c_str(),
                      identifier.c_str()));
}

void QXAnalytics::shutdownCoreAnalytics() { ignore(QXAnalyticsExports{}.shutdown()); }

void QXAnalytics::trackEvent(const char* eventName, const Attributes& attributes) {
  shared().track(eventName, attributes, false, std::nullopt);
}

void QXAnalytics::trackOnceEvent(const char* eventName, const Attributes& attributes, std::string_view identifier) {
  // The identifier is always engaged here, so even an empty one takes part in the once-check.
  shared().track(eventName, attributes, true, std::string(identifier));
}

void QXAnalytics::trackEvent(const char* eventName, const Attributes& attributes, bool onlyWhenConnected,
                             const std::optional<std::string>& onceForIdentifier) {
  shared().track(eventName, attributes, onlyWhenConnected, onceForIdentifier);
}

bool QXAnalytics::isDisabled() { return shared().disabled(); }
void QXAnalytics::setDisabled(bool disabled) { shared().storeDisabled(disabled); }
bool QXAnalytics::isDebugMode() { return shared().debugMode(); }
void QXAnalytics::setDebugMode(bool debugMode) { shared().storeDebugMode(debugMode); }

// The atomic flag governs `track` calls at once; the user default carries the choice to instances
// built later.
void QXAnalytics::storeDisabled(bool disabled) {
  disabled_.store(disabled);
  if (defaults_ != nullptr) defaults_->setBool(disabled, kQXAnalyticsDisabledKey);
}

void QXAnalytics::storeDebugMode(bool debugMode) {
  debugMode_.store(debugMode);
  if (defaults_ != nullptr) defaults_->setBool(debugMode, kQXAnalyticsDebugModeKey);
}

bool QXAnalytics::firstTime(std::string_view eventName, std::string_view identifier) {
  // Keyed by the pair: joined texts would make "ab"+"c" and "a"+"bc" one event. A blocking lock,
  // so that two threads never both see a pair as new.
  std::lock_guard lock(onceLock_);
  // The insertion result is the answer: true when the pair was added, false when it was already
  // there. Lookup and insertion are one step under the lock.
  return once_.emplace(std::string(eventName), std::string(identifier)).second;
}

void QXAnalytics::track(const char* eventName, const Attributes& attributes, bool onlyWhenConnected,
                        const std::optional<std::string>& onceForIdentifier) {
  (void)onlyWhenConnected;  // does not influence tracking
  // Reporting does not end the call, so every later use of the name has to cope with null.
  if (eventName == nullptr) foundation::QXAssertionFailure("eventName", kTrackMethod, __FILE__, __LINE__, "eventName is nil");
  // A null name is keyed as the empty string, and a repeat returns before anything is serialised
  // or logged.
  if (onceForIdentifier && !firstTime(eventName != nullptr ? eventName : "", *onceForIdentifier)) return;

  std::optional<std::string> properties;
  if (attributes) {
    // If serialisation fails, `properties` stays empty and the event goes on without attributes.
    if (auto text = foundation::dataWithJSONObject(*attributes)) properties = std::move(*text);
  }
  // Placed before the disabled check, so debug mode shows events that are then not sent. An event
  // Plain with one attribute logs as ANALYTICS[TRAK] Plain:{"plan":"pro"}.
  if (debugMode()) {
    foundation::QXLog(__FILE__, __LINE__, foundation::QXLogLevel::Debug, "ANALYTICS{} {}{}{}",
                      onceForIdentifier ? "[ONCE]" : "[TRAK]", eventName != nullptr ? eventName : "(null)",
                      properties ? ":" : "", properties.value_or(""));
  }
  if (disabled()) return;
  // The properties pointer refers to a local string and is valid only during this call.
  ignore(exports_.track(eventName, properties ? properties->c_str() : nullptr));
}

sorvik_utils::json::Object attributesWith(const sorvik_utils::json::Value* dictOne,
                                          const sorvik_utils::json::Value* dictTwo) {
  sorvik_utils::json::Object merged;
  // Merges one argument into the result. Null is skipped silently, while a value that is not an
  // object is reported and skipped, leaving the entries gathered so far.
  const auto add = [&](const sorvik_utils::json::Value* dict, std::string_view condition, std::string_view message) {
    if (dict == nullptr) return;
    const auto* object = dict->as_object();
    if (object == nullptr) {
      foundation::QXAssertionFailure(condition, kMergeMethod, __FILE__, __LINE__, message);
      return;
    }
    // Overwrites an existing key, so the order of the two calls below decides which value wins:
    // {"a":1} then {"a":2} leaves 2.
    for (const auto& [key, value] : *object) merged.insert_or_assign(key, value);
  };
  add(dictOne, "[dictOne isKindOfClass:[NSDictionary class]]", "dictOne is not a dictionary");
  add(dictTwo, "[dictTwo isKindOfClass:[NSDictionary class]]", "dictTwo is not a dictionary");
  return merged;
}

}  // namespace framework::analytics
