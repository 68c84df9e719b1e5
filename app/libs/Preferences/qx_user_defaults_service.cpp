/*
 * Keeps a dictionary of preferences under one user-defaults key and mirrors changes between two
 * peers. Local and received changes share one path: willChangePrefs takes a snapshot,
 * storeContainer replaces the stored dictionary, and didChangePrefs compares the two and tells
 * observers which keys differ. Local changes are also sent to the peer; received ones are not,
 * which keeps the two sides from echoing each other. Reads convert the stored dictionary to JSON
 * afresh each time. Received payloads are decoded where they arrive and applied on the main queue.
 */
#include "app/libs/Preferences/qx_user_defaults_service.h"

#include <fmt/format.h>

#include <cctype>
#include <limits>
#include <set>
#include <utility>

#include "app/libs/RuntimeSystem_v2/Global/Entity/entity_json.h"
#include "framework/Foundation/qx_geometry.h"
#include "framework/Foundation/qx_json_serialization.h"
#include "framework/Networking/Data/qx_data.h"

namespace app::preferences {

namespace {

using framework::foundation::QXLogLevel;
using platform::foundation::PlistArray;
using platform::foundation::PlistDictionary;
using platform::foundation::PlistValue;
using sorvik_utils::json::Array;
using sorvik_utils::json::Object;
using sorvik_utils::json::Value;

// JSON null has no stored form; it is kept as the null placeholder.
PlistValue plist_of(const Value& value) {
  return std::visit(
      [](const auto& v) -> PlistValue {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, std::nullptr_t>) {
          // The placeholder is an object, so this call goes through the Object branch below and
          // ends there; a null nested in an array or object is replaced the same way.
          return plist_of(null_placeholder());
        } else if constexpr (std::is_same_v<T, std::uint64_t>) {
          // The stored integer is signed, so larger values are kept as doubles and may lose low
          // digits: 9223372036854775809 becomes 9223372036854775808.
          if (v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return static_cast<double>(v);
          return static_cast<std::int64_t>(v);
        } else if constexpr (std::is_same_v<T, Array>) {
          PlistArray items;
          for (const auto& item : v) items.push_back(plist_of(item));
          return items;
        } else if constexpr (std::is_same_v<T, Object>) {
          PlistDictionary members;
          for (const auto& [key, member] : v) members.emplace(key, plist_of(member));
          return members;
        } else {
          return v;
        }
      },
      value.data());
}

// Data and dates have no JSON form and are left out.
std::optional<Value> json_of(const PlistValue& value) {
  return std::visit(
      [](const auto& v) -> std::optional<Value> {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, PlistArray>) {
          Array items;
          for (const auto& item : v) {
            // Leaving an item out closes the gap, so later items move down: [1, data, 3] becomes
            // [1, 3].
            if (auto converted = json_of(item)) items.push_back(std::move(*converted));
          }
          return Value(std::move(items));
        } else if constexpr (std::is_same_v<T, PlistDictionary>) {
          Object members;
          for (const auto& [key, member] : v) {
            if (auto converted = json_of(member)) members.emplace(key, std::move(*converted));
          }
          return Value(std::move(members));
        } else if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::int64_t> || std::is_same_v<T, double> ||
                             std::is_same_v<T, std::string>) {
          return Value(v);
        } else {
          return std::nullopt;
        }
      },
      value.kind);
}

// Used for log lines: text appears without quotes, other values as compact JSON, and an absent
// value as "(null)".
std::string text_of(const std::optional<Value>& value) {
  if (!value) return "(null)";
  if (const auto* text = value->as_string()) return *text;
  std::string text;
  sorvik_utils::json::value::write(text, *value, sorvik_utils::json::Format::Compact);
  return text;
}

double number_of(const std::optional<Value>& value) {
  if (!value) return 0;
  return std::visit(
      [](const auto& v) -> double {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int64_t> ||
                      std::is_same_v<T, double>) {
          return static_cast<double>(v);
        } else if constexpr (std::is_same_v<T, std::string>) {
          // Takes the number at the start of the text and ignores the rest: "12px" gives 12, and
          // text with no leading number, such as "yes", gives 0, which boolForKey reads as false.
          return std::strtod(v.c_str(), nullptr);
        } else {
          return 0;
        }
      },
      value->data());
}

std::string text_or_empty(const std::optional<Value>& value) {
  return value && value->as_string() ? *value->as_string() : std::string();
}

}  // namespace

const Value& null_placeholder() {
  // Built on the first call and kept for the life of the program, so the returned reference stays
  // valid.
  static const Value placeholder(Object{{"nu", Value("ll")}});
  return placeholder;
}

std::string key_for_selector(std::string_view selector) {
  // More than four characters means that at least one letter stands between "set" and the colon,
  // so key[0] exists. "setButton0Enabled:" has 18 characters; 14 are taken from index 3, giving
  // "button0Enabled". A bare "set:" is returned unchanged.
  if (selector.size() > 4 && selector.starts_with("set") && selector.ends_with(':')) {
    std::string key(selector.substr(3, selector.size() - 4));
    key[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(key[0])));
    return key;
  }
  return std::string(selector);
}

// The log is copied into sink_ before it is moved into log_, and the class name is copied to the
// base before it is moved into containerKey_. Members are initialised in the order of their
// declaration, so sink_ must stay declared ahead of log_.
QXUserDefaultsService::QXUserDefaultsService(QXUserDefaultsServiceDependencies dependencies, std::string className)
    : QXKeyValueObject(className),
      defaults_(std::move(dependencies.defaults)),
      mainQueue_(std::move(dependencies.mainQueue)),
      sink_(dependencies.log),
      log_(std::move(dependencies.log)),
      containerKey_(std::move(className)) {}

void QXUserDefaultsService::logPrefs(const std::string& message) const {
  if (sink_) {
    sink_(QXLogLevel::Info, "PREFS", 0, message);
    return;
  }
  // The message goes in as an argument of "%s", so that percent signs in keys or values are not
  // read as format directives.
  __QXComponentLog("PREFS", __func__, "%s", message.c_str());
}

std::optional<Value> QXUserDefaultsService::factoryDefaultObjectForKey(const std::string& key) const {
  // The dictionary is returned by value, so it needs a local that outlives the iterator found in
  // it.
  const Object defaults = factoryDefaults();
  const auto found = defaults.find(key);
  if (found == defaults.end()) return std::nullopt;
  return found->second;
}

Object QXUserDefaultsService::dictionaryRepresentation() const {
  const auto stored = defaults_->objectForKey(containerKey_);
  // Anything stored here that is not a dictionary counts as an empty container, and the next write
  // replaces it.
  if (!stored || stored->get<PlistDictionary>() == nullptr) return {};
  auto container = json_of(*stored);
  return container && container->as_object() ? *container->as_object() : Object{};
}

std::optional<Value> QXUserDefaultsService::objectForKey(const std::string& key) const {
  const Object container = dictionaryRepresentation();
  const auto found = container.find(key);
  // A missing key and a key set to nil differ: the first falls back to the factory default, while
  // the placeholder hides that default and reads as none.
  if (found == container.end()) return factoryDefaultObjectForKey(key);
  if (found->second == null_placeholder()) return std::nullopt;
  return found->second;
}

void QXUserDefaultsService::storeContainer(const Object& container) {
  // The entry is replaced as a whole, so a caller that changes one key must start from
  // dictionaryRepresentation() or the other keys are lost.
  defaults_->setObject(plist_of(Value(container)), containerKey_);
  defaults_->synchronize();
}

// Decides for set and remove messages only; the init message carries the whole container. For
// "serverButton3Shortcut" a server keeps the change to itself, while a client sends it.
bool QXUserDefaultsService::shouldSyncKey(std::string_view key) const {
  if (role() == kServerRole) return !key.starts_with("server");
  if (role() == kClientRole) return !key.starts_with("client");
  return true;
}

// Must run before the container is written. There is one slot for the snapshot, so a second call
// before didChangePrefs would replace the old state with a newer one.
void QXUserDefaultsService::willChangePrefs() { oldPreferences_ = dictionaryRepresentation(); }

void QXUserDefaultsService::didChangePrefs() {
  // The slot is emptied before observers are told, and the loop works on local copies, so an
  // observer may set another preference from its callback without disturbing this comparison.
  const Object old = std::exchange(oldPreferences_, std::nullopt).value_or(Object{});
  const Object current = dictionaryRepresentation();
  // Keys from both sides are needed to catch additions and removals. From {a: 1, b: 2} to {b: 2,
  // c: 3}, observers of a and c are told and b is skipped as equal.
  std::set<std::string> keys;
  for (const auto& [key, value] : old) keys.insert(key);
  for (const auto& [key, value] : current) keys.insert(key);
  const auto valueIn = [](const Object& container, const std::string& key) -> std::optional<Value> {
    const auto found = container.find(key);
    if (found == container.end()) return std::nullopt;
    return found->second;
  };
  for (const auto& key : keys) {
    // Compares what is stored, without factory defaults, so removing a key counts as a change even
    // if its default has the same value.
    const auto was = valueIn(old, key);
    const auto now = valueIn(current, key);
    if (was == now) continue;
    logPrefs(fmt::format("Pref: {} was:`{}` is now: `{}`", key, text_of(was), text_of(now)));
    didChangeValueForKey(key);
  }
}

void QXUserDefaultsService::send(const Value& payload, std::uint8_t type, std::string_view what) {
  const auto message = framework::networking::data::QXWriteData::writeDataWithPropertyList(payload);
  if (!message) return;  // the buffer has logged why
  if (type == kQXPrefsSetCommand) logPrefs(fmt::format("Set wdata.length: {}", message->length()));
  if (type == kQXPrefsInitCommand) logPrefs(fmt::format("Init wdata.length: {}", message->length()));
  platform::foundation::QXError error;
  // A failed send is only logged; setObject and removeObjectForKey have stored their change by
  // then, and it stays.
  if (!streamSendMessage(*message, type, &error)) {
    log_.write(QXLogLevel::Error, fmt::format("failed to send {} command : {}", what, text_of(payload)));
    return;
  }
  if (type == kQXPrefsInitCommand) logPrefs(fmt::format("Sending prefs to client: {}", text_of(payload)));
}

void QXUserDefaultsService::setObject(const std::optional<Value>& value, const std::string& key) {
  willChangePrefs();
  const bool sync = shouldSyncKey(key);
  if (!sync) logPrefs(fmt::format("will not sync key: {}", key));
  // Nil is stored and sent as the placeholder, so that the peer also records an explicit nil
  // instead of a missing key.
  const Value stored = value.value_or(null_placeholder());
  Object container = dictionaryRepresentation();
  container[key] = stored;
  storeContainer(container);
  if (sync) {
    if (channel() && channel()->isConnected()) {
      send(Object{{key, stored}}, kQXPrefsSetCommand, "set");
    } else {
      logPrefs("Not connected, will send on connect");
    }
  }
  // Observers are told after the send, so a preference that one of them sets in response goes out
  // after this one.
  didChangePrefs();
}

void QXUserDefaultsService::removeObjectForKey(const std::string& key) {
  willChangePrefs();
  Object container = dictionaryRepresentation();
  // Erasing makes the key missing, so its factory default shows again; setting nil would hide it.
  container.erase(key);
  storeContainer(container);
  if (shouldSyncKey(key)) send(Array{Value(key)}, kQXPrefsRemoveCommand, "remove");
  didChangePrefs();
}

std::int64_t QXUserDefaultsService::integerForKey(const std::string& key) const {
  const auto value = objectForKey(key);
  if (!value) return 0;
  // Integers are read directly because a double cannot hold all of them: 9007199254740993 would
  // come back as 9007199254740992. The fallback handles values such as numeric text and cuts
  // fractions toward zero.
  if (auto integer = runtime_system::entity_json::integerOf(*value)) return *integer;
  return static_cast<std::int64_t>(number_of(value));
}
float QXUserDefaultsService::floatForKey(const std::string& key) const {
  return static_cast<float>(number_of(objectForKey(key)));
}
double QXUserDefaultsService::doubleForKey(const std::string& key) const { return number_of(objectForKey(key)); }
bool QXUserDefaultsService::boolForKey(const std::string& key) const { return number_of(objectForKey(key)) != 0; }

framework::foundation::CGRect QXUserDefaultsService::rectForKey(const std::string& key) const {
  return framework::foundation::QXRectFromString(text_or_empty(objectForKey(key)));
}
framework::foundation::CGSize QXUserDefaultsService::sizeForKey(const std::string& key) const {
  return framework::foundation::QXSizeFromString(text_or_empty(objectForKey(key)));
}
framework::foundation::CGPoint QXUserDefaultsService::pointForKey(const std::string& key) const {
  return framework::foundation::QXPointFromString(text_or_empty(objectForKey(key)));
}

void QXUserDefaultsService::setInteger(std::int64_t value, const std::string& key) { setObject(Value(value), key); }
void QXUserDefaultsService::setFloat(float value, const std::string& key) {
  // Widening to double is exact, so floatForKey gets the same float back, although 0.1f is stored
  // as about 0.10000000149.
  setObject(Value(static_cast<double>(value)), key);
}
void QXUserDefaultsService::setDouble(double value, const std::string& key) { setObject(Value(value), key); }
void QXUserDefaultsService::setBool(bool value, const std::string& key) { setObject(Value(value), key); }
void QXUserDefaultsService::setRect(framework::foundation::CGRect value, const std::string& key) {
  // JSON has no rectangle type, so the value is stored as text that rectForKey parses; sizes and
  // points work alike.
  setObject(Value(framework::foundation::QXStringFromRect(value)), key);
}
void QXUserDefaultsService::setSize(framework::foundation::CGSize value, const std::string& key) {
  setObject(Value(framework::foundation::QXStringFromSize(value)), key);
}
void QXUserDefaultsService::setPoint(framework::foundation::CGPoint value, const std::string& key) {
  setObject(Value(framework::foundation::QXStringFromPoint(value)), key);
}

std::shared_ptr<QXPlistable> QXUserDefaultsService::plistableObject(
    const std::string& key, const std::function<std::shared_ptr<QXPlistable>()>& make) {
  const auto value = objectForKey(key);
  if (!value) return nullptr;
  // The object made for a key is kept and reused, and plistableObjectForKey casts it without a
  // check at run time, so a key must be requested with the same type every time.
  auto& object = plistableObjects_[key];
  if (!object) object = make();
  // The result of the load is not consulted, so the object is returned even for an unusable form;
  // a QXKeyboardShortcut then keeps the combo it had.
  object->loadPlist(&*value);
  return object;
}

void QXUserDefaultsService::setPlistableObject(const QXPlistable& object, const std::string& key) {
  // Editing an object obtained from plistableObjectForKey stores nothing by itself. It has to be
  // passed in here, or the next read loads the stored form over the edit.
  setObject(object.plist(), key);
}

void QXUserDefaultsService::didConnect() {
  // Only the server opens with its container; the client takes it over in applyReceived, so the
  // server's values win on connect.
  if (role() != kServerRole) return;
  send(Value(dictionaryRepresentation()), kQXPrefsInitCommand, "init");
}

void QXUserDefaultsService::streamDidReceiveMessages(const framework::networking::connectivity::QXMessages& messages,
                                                     std::uint8_t type) {
  // The posted block holds the service weakly, so a queued message neither keeps it alive nor
  // touches it once it is gone. This needs the service to be owned by a shared_ptr; without one,
  // lock() gives null and the message is dropped.
  const std::weak_ptr<QXService> weak = weak_from_this();
  for (const auto& message : messages) {
    // A null message is posted with an empty payload, which applyReceived copes with for each
    // type.
    auto payload = message ? message->propertyList() : std::nullopt;
    mainQueue_->post([weak, type, payload = std::move(payload)] {
      if (auto self = std::static_pointer_cast<QXUserDefaultsService>(weak.lock())) self->applyReceived(type, payload);
    });
  }
}

void QXUserDefaultsService::applyReceived(std::uint8_t type, const std::optional<Value>& payload) {
  switch (type) {
    case kQXPrefsInitCommand: {
      // Init replaces the container, so a server that accepted it would lose its own preferences
      // to the peer's.
      if (role() != kClientRole) {
        log_.write(QXLogLevel::Error, fmt::format("Init command can only be received by a client. My role is {}", role()));
        return;
      }
      log_.write(QXLogLevel::Info, "Received init preferences");
      // A payload that did not decode leaves the stored preferences as they are.
      if (!payload || payload->as_object() == nullptr) {
        log_.write(QXLogLevel::Error, "Init preferences did not decode, keeping the stored ones");
        return;
      }
      willChangePrefs();
      // Replaces and does not merge: keys absent from the payload disappear and are reported to
      // their observers as changed.
      storeContainer(*payload->as_object());
      didChangePrefs();
      return;
    }
    case kQXPrefsSetCommand: {
      const Object* members = payload ? payload->as_object() : nullptr;
      // The pair runs even when the payload is unusable; nothing is written then, both states
      // match and no observer is told.
      willChangePrefs();
      if (members != nullptr) {
        Object container = dictionaryRepresentation();
        // Merges into the stored keys. A plain null is turned into the placeholder, the form that
        // objectForKey recognises as nil.
        for (const auto& [key, value] : *members) container[key] = value.is_null() ? null_placeholder() : value;
        storeContainer(container);
      }
      didChangePrefs();
      return;
    }
    case kQXPrefsRemoveCommand: {
      const Array* keys = payload ? payload->as_array() : nullptr;
      willChangePrefs();
      if (keys != nullptr) {
        Object container = dictionaryRepresentation();
        for (const auto& key : *keys) {
          // Elements that are not text are skipped, and erasing a key that is not there changes
          // nothing, so a repeated remove is harmless.
          if (const auto* text = key.as_string()) container.erase(*text);
        }
        storeContainer(container);
      }
      didChangePrefs();
      return;
    }
    default:
      return;
  }
}

}  // namespace app::preferences
