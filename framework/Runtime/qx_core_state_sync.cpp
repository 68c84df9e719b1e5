/*
 * Bridges the engine's state store to native code: typed reads and writes by keypath, access led
 * by the type the store reports, defaults, and observers told of changes. A subscriber thread
 * receives changes and posts each keypath to the main queue, where keypathChanged tells the
 * observers registered at it or at a prefix. Failed reads and writes log a line and fill the
 * caller's error if one was given. The observer registry has no lock, so it must be used on the
 * main queue, where the notices run; the type cache has its own lock.
 */
#include "framework/Runtime/qx_core_state_sync.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <type_traits>
#include <utility>
#include <variant>

#include "framework/Foundation/qx_json_serialization.h"
#include "framework/Foundation/qx_string_utils.h"
#include "framework/Runtime/qx_sorvik_core_result.h"

namespace framework::runtime {

namespace json = sorvik_utils::json;
using foundation::QXLogLevel;
using platform::foundation::NamedException;
using platform::foundation::QXError;

namespace {

// Half a second. Without the pause a subscriber that fails each time would keep the thread
// spinning and flood the log.
constexpr auto kReceiveRetryPause = std::chrono::microseconds(500'000);
// Its JSON text is the pairing secret, which no log line may carry.
constexpr std::string_view kSecretKeypath = "connectivity.secret";

std::string describe(const QXError& error) {
  return fmt::format("Error Domain={} Code={} \"{}\"", error.domain, error.code, error.description);
}

// The engine's text, taken over: copied and released.
std::string take_string(char* text) {
  std::string out = text != nullptr ? text : "";
  sorvik_string_free(text);
  return out;
}

// Never returns, which lets the default branch of a switch end here without a value.
[[noreturn]] void unimplemented(std::int32_t tag) {
  throw NamedException(std::string(kUnimplementedExceptionName), fmt::format("SorvikType {} not supported yet", tag));
}

// The number as the platform's number objects convert it; none for text and points.
template <typename T>
std::optional<T> number_as(const QXCoreValue& object) {
  return std::visit(
      [](const auto& v) -> std::optional<T> {
        using V = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<V, std::string> || std::is_same_v<V, foundation::CGPoint>) {
          return std::nullopt;
        } else if constexpr (std::is_same_v<T, bool>) {
          // Any nonzero number counts as true, so 0.5 becomes true rather than being cut to 0
          // first.
          return v != V{};
        } else {
          // Conversion does not check the range: the integer 300 becomes 44 as an unsigned 8-bit
          // value, -1 becomes 4294967295 as an unsigned 32-bit one, and 2.9 becomes 2.
          return static_cast<T>(v);
        }
      },
      object);
}

// Built here because a value of the wrong kind is refused before the engine is called, so there is
// no engine result to convert.
QXError wrong_kind(std::string_view keypath, std::int32_t tag) {
  return {std::string(kQXSorvikCoreDomain), SorvikResultInvalidArgument,
          fmt::format("the value given for {} is not of its SorvikType {}", keypath, tag)};
}

}  // namespace

// What the subscriber thread shares with its bridge; the thread never holds the bridge itself.
struct QXCoreStateSync::Loop {
  // Weak because the bridge's destructor joins the thread: if the thread held the last reference,
  // the destructor would run on it and wait for itself.
  std::weak_ptr<QXCoreStateSync> bridge;
  std::shared_ptr<platform::dispatch::MainQueue> mainQueue;
  foundation::QXLogWriter log;
  // Set before the thread starts, then used and freed by the thread alone, so it needs no lock.
  sorvik_runtime_subscriber* subscriber = nullptr;
  std::mutex lock;
  std::condition_variable wake;
  // Guarded by lock. The destructor sets it, and the thread reads it during the retry pause.
  bool stopping = false;

  void run();
};

void QXCoreStateSync::Loop::run() {
  for (;;) {
    SorvikStateSyncEvent* event = nullptr;
    // Waits until there is a change, a failure or the end of the tree. The lock is not held
    // meanwhile, so the destructor can set stopping at any time.
    const SorvikResult result = sorvik_runtime_subscriber_recv(subscriber, &event);
    if (result.code != SorvikResultSuccess) {
      sorvik_string_free(result.msg);
      log.write(QXLogLevel::Error, fmt::format("Failed to receive subscriber event: {}", result.code));
      std::unique_lock held(lock);
      // The condition is tested before waiting, so a stop signalled just earlier is not missed.
      // True means stop; false means the pause ran out and the receive is tried again.
      if (wake.wait_for(held, kReceiveRetryPause, [this] { return stopping; })) break;
      continue;
    }
    // Success without an event: the tree is gone and no change will come again.
    if (event == nullptr) break;
    // Copied before the event is freed, because the text belongs to the event. A missing keypath
    // becomes the empty string.
    std::string keypath = event->keypath != nullptr ? event->keypath : "";
    sorvik_runtime_event_free(event);
    // Observers are told on the main queue, not on this thread. The job may still be queued when
    // the bridge goes away; the weak pointer then fails to lock and the job does nothing.
    mainQueue->post([weak = bridge, keypath = std::move(keypath)] {
      if (auto strong = weak.lock()) strong->keypathChanged(keypath);
    });
  }
  // Both ways out of the loop lead here, so the subscriber is freed once, by the thread that used
  // it.
  sorvik_runtime_subscriber_free(subscriber);
  subscriber = nullptr;
}

std::shared_ptr<QXCoreStateSync> QXCoreStateSync::initWithState(sorvik_runtime_handle* state,
                                                                QXCoreStateSyncOptions options) {
  // The bridge takes over the state handle: its destructor frees it, so the caller must not.
  std::shared_ptr<QXCoreStateSync> bridge(new QXCoreStateSync(state, std::move(options)));
  // Kept out of the constructor because weak_from_this is empty until a shared pointer owns the
  // object. Started there, the thread would hold a dead reference and no change would reach an
  // observer.
  bridge->startThread();
  bridge->log_.write(QXLogLevel::Info, "Runtime started");
  return bridge;
}

QXCoreStateSync::QXCoreStateSync(sorvik_runtime_handle* state, QXCoreStateSyncOptions options)
    : runtime_(state),
      mainQueue_(options.mainQueue ? std::move(options.mainQueue) : platform::dispatch::main_queue()),
      log_(options.logSink),
      functions_(options.functions) {}

void QXCoreStateSync::startThread() {
  loop_ = std::make_shared<Loop>();
  loop_->bridge = weak_from_this();
  loop_->mainQueue = mainQueue_;
  loop_->log = log_;
  // Subscribed before the thread starts, so that no change made after start-up is missed. A failed
  // subscription leaves a null subscriber, whose every receive fails and is retried.
  const SorvikResult result = sorvik_runtime_subscriber_new(runtime_, &loop_->subscriber);
  sorvik_string_free(result.msg);
  // The thread holds its own reference to the loop, so the shared state stays valid for as long as
  // run needs it.
  thread_ = std::thread([loop = loop_] { loop->run(); });
}

QXCoreStateSync::~QXCoreStateSync() {
  log_.write(QXLogLevel::Info, "StateSync: shutting down");
  if (loop_) {
    std::lock_guard held(loop_->lock);
    // Set under the lock so that it cannot slip in between the thread's test of the flag and the
    // start of its wait, where the wake-up below would be lost.
    loop_->stopping = true;
  }
  // Ends a retry pause at once. Freeing the tree below ends a waiting receive; the thread can be
  // in either, so both are needed before the join.
  if (loop_) loop_->wake.notify_all();
  // Dropping the tree ends the subscriber's wait with no event.
  sorvik_runtime_free(runtime_);
  runtime_ = nullptr;
  // Must come after both wake-ups, or it could wait for good on a thread that has no reason to
  // stop.
  if (thread_.joinable()) thread_.join();
}

// --- typed access ---

void QXCoreStateSync::fail(SorvikResult result, std::string_view line, std::string_view keypath, QXError* error) {
  // Converted before the message is freed, as the conversion reads it. The caller must not use the
  // result's message after this call.
  const auto converted = QXSorvikCoreResult::errorFromCResult(result).value_or(QXError{});
  sorvik_string_free(result.msg);
  log_.write(QXLogLevel::Error, fmt::format("{} {}: {}", line, keypath, describe(converted)));
  // Written on failure only. Success leaves the caller's error as it was, so a caller that tells
  // the two apart by it should pass a fresh one.
  if (error != nullptr) *error = converted;
}

namespace {
constexpr std::string_view kSetFailed = "Error setting runtime keypath value";
constexpr std::string_view kGetFailed = "Error fetching runtime keypath type";
}  // namespace

template <typename V>
bool QXCoreStateSync::set(std::string_view keypath, QXError* error,
                          SorvikResult (*setter)(sorvik_runtime_handle*, const char*, V), V value) {
  // A string_view need not end in a null character, which the engine's C functions rely on, so the
  // keypath is copied first.
  const std::string path(keypath);
  // V is deduced from both the setter and the value, so the two must match exactly. This is why
  // the integer setters cast their argument before calling.
  const SorvikResult result = setter(runtime_, path.c_str(), value);
  if (result.code == SorvikResultSuccess) return true;
  fail(result, kSetFailed, keypath, error);
  return false;
}

template <typename V>
V QXCoreStateSync::get(std::string_view keypath, QXError* error,
                       SorvikResult (*getter)(sorvik_runtime_handle*, const char*, V*)) {
  const std::string path(keypath);
  // Starts as false, zero or null, depending on the type the getter fills in.
  V value{};
  const SorvikResult result = getter(runtime_, path.c_str(), &value);
  if (result.code == SorvikResultSuccess) return value;
  fail(result, kGetFailed, keypath, error);
  // A failure returns a fresh default rather than whatever the engine left in value. The result
  // alone cannot separate a stored 0 from a failure; the error can.
  return V{};
}

bool QXCoreStateSync::setBOOL(bool value, std::string_view keypath, QXError* error) {
  return set(keypath, error, &sorvik_runtime_set_bool, value);
}
bool QXCoreStateSync::setFloat(float value, std::string_view keypath, QXError* error) {
  return set(keypath, error, &sorvik_runtime_set_f32, value);
}
bool QXCoreStateSync::setInteger(std::int64_t value, std::string_view keypath, QXError* error) {
  // The store holds 32 bits, so a wider value keeps its low 32 bits without an error: 4294967301
  // is stored as 5.
  return set(keypath, error, &sorvik_runtime_set_i32, static_cast<std::int32_t>(value));
}
bool QXCoreStateSync::setUnsigned8Integer(std::uint64_t value, std::string_view keypath, QXError* error) {
  // Keeps the low 8 bits, so 256 is stored as 0. The caller must check the range if that matters.
  return set(keypath, error, &sorvik_runtime_set_u8, static_cast<std::uint8_t>(value));
}
bool QXCoreStateSync::setUnsignedInteger(std::uint64_t value, std::string_view keypath, QXError* error) {
  return set(keypath, error, &sorvik_runtime_set_u32, static_cast<std::uint32_t>(value));
}
bool QXCoreStateSync::setString(std::string_view value, std::string_view keypath, QXError* error) {
  // Copied to get a terminated text. The engine reads it as a C string, so a null character inside
  // the value would end it early.
  const std::string text(value);
  return set(keypath, error, &sorvik_runtime_set_str, text.c_str());
}

bool QXCoreStateSync::setJSON(const json::Value& object, std::string_view keypath, QXError* error) {
  // When the object cannot be written as JSON, the engine is not called and the stored value stays
  // as it was. The failure goes to the error alone, without a log line.
  auto text = foundation::dataWithJSONObject(object);
  if (!text) {
    if (error != nullptr) *error = text.error();
    return false;
  }
  return set(keypath, error, &sorvik_runtime_set_json, text->c_str());
}

bool QXCoreStateSync::boolForKeypath(std::string_view keypath, QXError* error) {
  return get(keypath, error, &sorvik_runtime_get_bool);
}
float QXCoreStateSync::floatForKeypath(std::string_view keypath, QXError* error) {
  return get(keypath, error, &sorvik_runtime_get_f32);
}
std::int64_t QXCoreStateSync::integerForKeypath(std::string_view keypath, QXError* error) {
  // The getter's type makes V a signed 32-bit integer, so the engine fills exactly that much and
  // the value widens on return.
  return get(keypath, error, &sorvik_runtime_get_i32);
}
std::uint8_t QXCoreStateSync::unsigned8IntegerForKeypath(std::string_view keypath, QXError* error) {
  return get(keypath, error, &sorvik_runtime_get_u8);
}
std::uint64_t QXCoreStateSync::unsignedIntegerForKeypath(std::string_view keypath, QXError* error) {
  return get(keypath, error, &sorvik_runtime_get_u32);
}

std::optional<std::string> QXCoreStateSync::stringForKeypath(std::string_view keypath, QXError* error) {
  char* text = get(keypath, error, &sorvik_runtime_get_str);
  // Null stands for a failed read, which get has already logged, as well as for a success that
  // gave no text. An empty stored text is not null and is returned as such.
  if (text == nullptr) return std::nullopt;
  return take_string(text);
}

std::optional<json::Value> QXCoreStateSync::jsonObjectForKeyPath(std::string_view keypath, QXError* error) {
  char* raw = get(keypath, error, &sorvik_runtime_get_json);
  if (raw == nullptr) return std::nullopt;
  // Copies the engine's text and releases it at once, so the early return on a parse failure does
  // not leak it.
  const std::string text = take_string(raw);
  auto parsed = foundation::JSONObjectWithText(text);
  if (!parsed) {
    log_.write(QXLogLevel::Error, fmt::format("Failed to parse JSON: {}", describe(parsed.error())));
    // For the secret only the length is logged, which still helps to tell an empty text from a
    // damaged one.
    if (keypath == kSecretKeypath) {
      log_.write(QXLogLevel::Error, fmt::format("Failed JSON: ({} bytes)", text.size()));
    } else {
      log_.write(QXLogLevel::Error, fmt::format("Failed JSON: '{}'", text));
    }
    if (error != nullptr) *error = parsed.error();
    return std::nullopt;
  }
  // Nulls are removed when the top level is an object; an array or a single value is returned as
  // parsed.
  if (const auto* object = parsed->as_object()) return json::Value(foundation::dictionaryByRemovingNulls(*object));
  return std::move(*parsed);
}

bool QXCoreStateSync::setObject(const QXCoreJSONProperty& object, std::string_view keypath, QXError* error) {
  // The object supplies its own JSON form and then takes the same path as any other JSON value,
  // with the same errors.
  return setJSON(object.coreJSONObject(), keypath, error);
}

bool QXCoreStateSync::setSize(const foundation::CGSize& size, std::string_view keypath, QXError* error) {
  return setJSON(QXCoreCustomTypeProcessor::JSONForSize(size), keypath, error);
}
bool QXCoreStateSync::setRect(const foundation::CGRect& rect, std::string_view keypath, QXError* error) {
  return setJSON(QXCoreCustomTypeProcessor::JSONForRect(rect), keypath, error);
}
foundation::CGSize QXCoreStateSync::sizeForKeyPath(std::string_view keypath, QXError* error) {
  auto value = jsonObjectForKeyPath(keypath, error);
  // A failed read gives a zero size, which a stored zero size looks like too, so the error has to
  // tell them apart.
  return value ? QXCoreCustomTypeProcessor::sizeForJSON(*value) : foundation::CGSize{};
}
foundation::CGRect QXCoreStateSync::rectForKeyPath(std::string_view keypath, QXError* error) {
  auto value = jsonObjectForKeyPath(keypath, error);
  // As with sizes, nothing readable gives a zero rect. A value that parses but lacks members also
  // gives zeros, and then no error is set.
  return value ? QXCoreCustomTypeProcessor::rectForJSON(*value) : foundation::CGRect{};
}

// --- type-directed access ---

std::shared_ptr<const QXCoreStateSyncTypeInfo> QXCoreStateSync::typeInfoForKeypath(std::string_view keypath) {
  {
    // Held for the lookup alone and released before the engine is asked, so a slow type query does
    // not block other threads that find their keypath here.
    std::lock_guard held(typesLock_);
    if (auto found = sorvikTypes_.find(keypath); found != sorvikTypes_.end()) return found->second;
  }
  const std::string path(keypath);
  SorvikType* type = nullptr;
  const SorvikResult result = functions_.get_type(runtime_, path.c_str(), &type);
  // A failure is not cached, so the next lookup of this keypath asks the engine again.
  if (result.code != SorvikResultSuccess) {
    log_.write(QXLogLevel::Error, fmt::format("Error retrieving keypath: {}: {}", keypath, result.code));
    sorvik_string_free(result.msg);
    return nullptr;
  }
  sorvik_string_free(result.msg);
  if (type == nullptr) return nullptr;
  // Builds our own description from the engine's type while that still exists; the type is freed
  // right after.
  auto info = QXCoreStateSyncTypeInfo::typeInfoWithCoreType(*type);
  sorvik_runtime_type_free(type);
  std::lock_guard held(typesLock_);
  // A lookup on another thread may have cached the same answer meanwhile; the first one stays.
  return sorvikTypes_.try_emplace(path, std::move(info)).first->second;
}

std::optional<QXCoreValue> QXCoreStateSync::inferredObjectForKeyPath(std::string_view keypath, QXError* error) {
  const auto info = typeInfoForKeypath(keypath);
  // A keypath of unknown type gives no value. The type lookup logs its failure but has no access
  // to the caller's error, so that stays untouched.
  if (!info) return std::nullopt;
  switch (info->sorvikType()) {
    case SorvikTypeCustom: {
      auto value = jsonObjectForKeyPath(keypath, error);
      if (!value) return std::nullopt;
      // Throws for a custom type other than the point. An earlier failure to read the JSON returns
      // before this.
      return QXCoreCustomTypeProcessor::nativeObjectForCustomType(*info, *value);
    }
    // For Booleans and numbers a failed read still returns a value, false or 0. Only the custom
    // and text cases come back empty, so callers should check the error.
    case SorvikTypeBool: return boolForKeypath(keypath, error);
    case SorvikTypeF32: return floatForKeypath(keypath, error);
    // The accessor's return type picks the variant's member: a signed 32-bit keypath yields a
    // signed 64-bit integer, and the unsigned 32-bit one below an unsigned 64-bit integer.
    case SorvikTypeI32: return integerForKeypath(keypath, error);
    case SorvikTypeU8: return unsigned8IntegerForKeypath(keypath, error);
    case SorvikTypeU32: return unsignedIntegerForKeypath(keypath, error);
    case SorvikTypeString: {
      auto text = stringForKeypath(keypath, error);
      if (!text) return std::nullopt;
      return std::move(*text);
    }
    // A tag not handled above throws "Unimplemented" instead of returning nothing, so it cannot be
    // mistaken for a missing value.
    default: unimplemented(info->sorvikType());
  }
}

void QXCoreStateSync::setInferredObject(const QXCoreValue& object, std::string_view keypath, QXError* error) {
  const auto info = typeInfoForKeypath(keypath);
  // Without a type there is no way to choose a setter, so nothing is written. The error stays
  // untouched here too.
  if (!info) return;
  const std::int32_t tag = info->sorvikType();
  // Logs in the same form as a failed engine write, so a refused value and a rejected one look
  // alike to whoever reads the log or the error.
  const auto refuse = [&] {
    const QXError wrong = wrong_kind(keypath, tag);
    log_.write(QXLogLevel::Error, fmt::format("{} {}: {}", kSetFailed, keypath, describe(wrong)));
    if (error != nullptr) *error = wrong;
  };
  // Deduces T from the optional, so each case below passes its conversion and a setter of the same
  // type. An empty optional means text or a point was given for a number.
  const auto with_number = [&]<typename T>(std::optional<T> value, auto&& setter) {
    if (value) {
      setter(*value);
    } else {
      refuse();
    }
  };
  switch (tag) {
    case SorvikTypeCustom:
      // A custom type other than the point throws from this conversion, before anything is
      // written.
      if (auto value = QXCoreCustomTypeProcessor::jsonObjectForCustomType(*info, object)) {
        setJSON(*value, keypath, error);
      }
      return;
    case SorvikTypeBool:
      // Numbers are accepted for a Boolean keypath: 2 is written as true and 0 as false, while the
      // text "true" is refused.
      return with_number(number_as<bool>(object), [&](bool v) { setBOOL(v, keypath, error); });
    case SorvikTypeF32:
      return with_number(number_as<float>(object), [&](float v) { setFloat(v, keypath, error); });
    case SorvikTypeI32:
      // Narrowed to 32 bits here, so the cast inside setInteger no longer changes the value.
      return with_number(number_as<std::int32_t>(object), [&](std::int32_t v) { setInteger(v, keypath, error); });
    case SorvikTypeU8:
      return with_number(number_as<std::uint8_t>(object),
                         [&](std::uint8_t v) { setUnsigned8Integer(v, keypath, error); });
    case SorvikTypeU32:
      return with_number(number_as<std::uint32_t>(object),
                         [&](std::uint32_t v) { setUnsignedInteger(v, keypath, error); });
    case SorvikTypeString:
      // Numbers are not turned into text: an integer given for a text keypath is refused.
      if (const auto* text = std::get_if<std::string>(&object)) {
        setString(*text, keypath, error);
      } else {
        refuse();
      }
      return;
    default: unimplemented(tag);
  }
}

// --- defaults ---

bool QXCoreStateSync::defaultsCall(SorvikResult result, std::string_view line, std::string_view keypath,
                                   QXError* error) {
  const QXSorvikCoreResult converted(result);
  // Comes before the ordinary error handling, so a panic leaves as an exception and is neither
  // logged here nor written to the caller's error.
  converted.raiseIfPanic();
  if (!converted.isError()) return true;
  const QXError failure = converted.error().value_or(QXError{});
  log_.write(QXLogLevel::Error, fmt::format("{} {}: {}", line, keypath, describe(failure)));
  if (error != nullptr) *error = failure;
  return false;
}

bool QXCoreStateSync::resetKeypathToDefault(std::string_view keypath, QXError* error) {
  const std::string path(keypath);
  // The engine call runs first, as an argument, and defaultsCall then judges its result.
  return defaultsCall(sorvik_runtime_reset_default(runtime_, path.c_str()),
                      "Error resetting runtime keypath to defaults", keypath, error);
}

bool QXCoreStateSync::isKeypathDefault(std::string_view keypath, QXError* error) {
  const std::string path(keypath);
  bool answer = false;
  // The engine has filled in answer by the time defaultsCall runs, because arguments are evaluated
  // before the call.
  const bool ok = defaultsCall(sorvik_runtime_is_default(runtime_, path.c_str(), &answer),
                               "Error checking runtime keypath is default", keypath, error);
  // False means either that the value differs from the default or that the check failed; the error
  // separates the two.
  return ok && answer;
}

// --- observation ---

void QXCoreStateSync::addObserver(const std::shared_ptr<QXCoreKeypathObserver>& object, const std::string& keypath) {
  // Creates the list for a keypath seen for the first time.
  auto& list = observers_[keypath];
  if (list.empty()) list.reserve(1);
  auto info = QXCoreObserverInfo::observerForObject(object, keypath);
  for (const auto& existing : list) {
    // A second registration of the same observer for the same keypath is dropped, so it is told
    // once per change and a single removal is enough.
    if (existing == info) return;
  }
  list.push_back(std::move(info));
}

void QXCoreStateSync::removeObserver(const std::shared_ptr<QXCoreKeypathObserver>& object,
                                     const std::string& keypath) {
  auto found = observers_.find(keypath);
  // Removing from a keypath without a list is silently accepted; a list that lacks the observer is
  // logged as an error below.
  if (found == observers_.end()) return;
  const auto index = indexForObserver(object, keypath);
  if (!index) {
    log_.write(QXLogLevel::Error, "Unexpectedly did not find observer");
    return;
  }
  // An emptied list stays in the registry, so hasObserverList still answers true for the keypath.
  found->second.erase(found->second.begin() + static_cast<std::ptrdiff_t>(*index));
}

std::optional<std::size_t> QXCoreStateSync::indexForObserver(const std::shared_ptr<QXCoreKeypathObserver>& object,
                                                             const std::string& keypath) const {
  auto found = observers_.find(keypath);
  if (found == observers_.end()) return std::nullopt;
  const auto wanted = QXCoreObserverInfo::observerForObject(object, keypath);
  for (std::size_t i = 0; i < found->second.size(); ++i) {
    // At most one entry can match, because addObserver refuses duplicates. The index holds until
    // the list next changes.
    if (found->second[i] == wanted) return i;
  }
  return std::nullopt;
}

void QXCoreStateSync::pruneObservers() {
  // Every change ends here: with nothing gone, the registry stays as it is.
  const bool anyGone = std::ranges::any_of(observers_, [](const auto& entry) {
    return std::ranges::any_of(entry.second, [](const QXCoreObserverInfo& info) { return info.object().expired(); });
  });
  if (!anyGone) return;
  std::map<std::string, std::vector<QXCoreObserverInfo>> kept;
  for (const auto& [keypath, list] : observers_) {
    // Creates the keypath's entry before any observer is copied, so a keypath whose observers are
    // all gone keeps an empty list.
    auto& live = kept[keypath];
    for (const auto& info : list) {
      if (!info.object().expired()) live.push_back(info);
    }
    // With three registrations of which one is still alive, this logs 2. Keypaths that lost
    // nothing log no line.
    if (const auto removed = list.size() - live.size(); removed > 0) {
      log_.write(QXLogLevel::Info, fmt::format("Pruned {} observers for {}", removed, keypath));
    }
  }
  // Replaces the whole registry, so iterators and references into the old one must not be used
  // after this call.
  observers_ = std::move(kept);
}

std::vector<QXCoreObserverInfo> QXCoreStateSync::observersForKeypath(const std::string& keypath) const {
  auto found = observers_.find(keypath);
  // Returns a copy, which later additions and removals do not change.
  return found == observers_.end() ? std::vector<QXCoreObserverInfo>{} : found->second;
}

// Tells whether a list exists, not whether anyone is in it.
bool QXCoreStateSync::hasObserverList(const std::string& keypath) const { return observers_.contains(keypath); }

void QXCoreStateSync::keypathChanged(const std::string& keypath) {
  // A change of "a.b" reaches observers of "a" as well. One registered at both is told twice,
  // since these are separate registrations.
  for (const auto& prefix : foundation::possibleKeypathPrefixes(keypath)) {
    const auto found = observers_.find(prefix);
    if (found == observers_.end()) continue;
    // A copy: an observer may add or remove registrations while it is told.
    const auto list = found->second;
    for (const auto& info : list) {
      // Locking keeps the observer alive during the call and skips one that is gone. An observer
      // removed by another during this round is still told, because the copy holds it.
      if (auto object = info.object().lock()) object->keypathDidChange(keypath);
    }
  }
  // Runs after the loop because pruning replaces the registry that the loop searches.
  pruneObservers();
}

std::string QXCoreStateSync::objectKeypathForString(std::string_view keypath) {
  std::string out;
  std::size_t start = 0;
  for (;;) {
    const auto dot = keypath.find('.', start);
    if (start > 0) out += '.';
    // For "a.b_c" the first pass takes one character up to the dot. The second starts at 2, finds
    // no dot, and the huge length is cut to the rest, "b_c". Each part is converted on its own, so
    // the dots stay in place.
    out += foundation::snakeToCamelCase(keypath.substr(start, dot - start), false);
    if (dot == std::string_view::npos) break;
    start = dot + 1;
  }
  // The override table is empty.
  return out;
}

}  // namespace framework::runtime
