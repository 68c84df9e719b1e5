// A channel service that keeps one dictionary of preferences in the user defaults, under the
// name of the service's class, and mirrors each change to the peer's service of the same kind:
// stream type 1 init (the server's whole container on connect), 2 set {key: value}, 3 remove
// [key]. A server does not send keys beginning "server", a client those beginning "client". Nil
// is kept and sent as {"nu": "ll"}. Public methods run on the main thread; received messages are
// decoded on the receiver thread and applied on the main queue. Observers of a key are told after
// every change of its value, on the main thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/libs/Preferences/qx_plistable.h"
#include "app/libs/RuntimeSystem_v2/Global/qx_key_value_observable.h"
#include "framework/Foundation/geometry.h"
#include "framework/Foundation/qx_log_sink.h"
#include "framework/Networking/Connectivity/qx_service.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/user_defaults.h"
#include "sorvik_utils/json/value.h"

namespace app::preferences {

inline constexpr std::uint8_t kQXPrefsInitCommand = 1;
inline constexpr std::uint8_t kQXPrefsSetCommand = 2;
inline constexpr std::uint8_t kQXPrefsRemoveCommand = 3;

// {"nu": "ll"}.
const sorvik_utils::json::Value& null_placeholder();

// The key of a getter selector is its name; of a setter ("setButton0Enabled:") the name without
// "set" and the colon, its first letter lower-cased.
std::string key_for_selector(std::string_view selector);

struct QXUserDefaultsServiceDependencies {
  std::shared_ptr<platform::foundation::UserDefaults> defaults = platform::foundation::standardUserDefaults();
  std::shared_ptr<platform::dispatch::MainQueue> mainQueue = platform::dispatch::main_queue();
  // Where its lines go; empty for the engine's log ("PREFS" lines as component lines).
  framework::foundation::QXLogSink log;
};

class QXUserDefaultsService : public framework::networking::connectivity::QXService,
                              public runtime_system::QXKeyValueObject {
 public:
  using Value = sorvik_utils::json::Value;
  using Object = sorvik_utils::json::Object;

  explicit QXUserDefaultsService(QXUserDefaultsServiceDependencies dependencies = {},
                                 std::string className = "QXUserDefaultsService");

  // The user-defaults key of the container: the class name.
  const std::string& containerKey() const { return containerKey_; }
  virtual Object factoryDefaults() const { return {}; }
  std::optional<Value> factoryDefaultObjectForKey(const std::string& key) const;

  // The container as stored; empty when missing.
  Object dictionaryRepresentation() const;
  // None for the null placeholder; the factory default when the key is missing.
  std::optional<Value> objectForKey(const std::string& key) const;
  void setObject(const std::optional<Value>& value, const std::string& key);
  void removeObjectForKey(const std::string& key);

  // 0, NO or zero records when absent.
  std::int64_t integerForKey(const std::string& key) const;
  float floatForKey(const std::string& key) const;
  double doubleForKey(const std::string& key) const;
  bool boolForKey(const std::string& key) const;
  framework::foundation::CGRect rectForKey(const std::string& key) const;
  framework::foundation::CGSize sizeForKey(const std::string& key) const;
  framework::foundation::CGPoint pointForKey(const std::string& key) const;
  void setInteger(std::int64_t value, const std::string& key);
  void setFloat(float value, const std::string& key);
  void setDouble(double value, const std::string& key);
  void setBool(bool value, const std::string& key);
  void setRect(framework::foundation::CGRect value, const std::string& key);
  void setSize(framework::foundation::CGSize value, const std::string& key);
  void setPoint(framework::foundation::CGPoint value, const std::string& key);

  // One object per key, reloaded from the stored form on every call; none while nothing is stored.
  template <typename T>
  std::shared_ptr<T> plistableObjectForKey(const std::string& key) {
    static_assert(std::is_base_of_v<QXPlistable, T>);
    return std::static_pointer_cast<T>(plistableObject(key, [] { return std::make_shared<T>(); }));
  }
  void setPlistableObject(const QXPlistable& object, const std::string& key);

  void didConnect() override;
  void streamDidReceiveMessages(const framework::networking::connectivity::QXMessages& messages,
                                std::uint8_t type) override;

 protected:
  void logPrefs(const std::string& message) const;
  const framework::foundation::QXLogWriter& log() const { return log_; }

 private:
  std::shared_ptr<QXPlistable> plistableObject(const std::string& key,
                                               const std::function<std::shared_ptr<QXPlistable>()>& make);
  bool shouldSyncKey(std::string_view key) const;
  void storeContainer(const Object& container);
  void willChangePrefs();
  void didChangePrefs();
  void send(const Value& payload, std::uint8_t type, std::string_view what);
  void applyReceived(std::uint8_t type, const std::optional<Value>& payload);

  std::shared_ptr<platform::foundation::UserDefaults> defaults_;
  std::shared_ptr<platform::dispatch::MainQueue> mainQueue_;
  framework::foundation::QXLogSink sink_;
  framework::foundation::QXLogWriter log_;
  std::string containerKey_;
  std::optional<Object> oldPreferences_;
  std::map<std::string, std::shared_ptr<QXPlistable>> plistableObjects_;
};

}  // namespace app::preferences
