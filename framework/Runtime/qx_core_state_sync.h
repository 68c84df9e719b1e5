// The object layer's typed, observable access to one opened state tree of the engine. The bridge
// owns its runtime handle. Getters and setters may be called from any thread; a failure logs a
// line, fills the optional out-error and answers the type's zero value (or false).
//
// Changes arrive on one background subscriber thread per bridge and are delivered on the main
// queue to every observer of the changed keypath or of one of its dotted prefixes, shortest prefix
// first, each with the full keypath. The thread holds the bridge weakly; releasing the bridge frees
// the handle, which ends the thread's wait, and joins the thread. Observers are added, removed and
// told on the main thread only; the type cache may be used from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "framework/Foundation/geometry.h"
#include "framework/Foundation/qx_log_sink.h"
#include "framework/Runtime/qx_core_custom_type_processor.h"
#include "framework/Runtime/qx_core_observer_info.h"
#include "framework/Runtime/qx_core_state_sync_type_info.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/qx_error.h"
#include "sorvik/runtime.h"
#include "sorvik_utils/json/value.h"

namespace framework::runtime {

// A value kept in the store as JSON: an object or an array. A class used with objectForKeyPath
// is also constructible from that JSON.
class QXCoreJSONProperty {
 public:
  virtual ~QXCoreJSONProperty() = default;
  virtual sorvik_utils::json::Value coreJSONObject() const = 0;
};

// The engine's type lookup, replaceable where a test needs a type the tree does not have.
struct QXCoreStateSyncFunctions {
  SorvikResult (*get_type)(sorvik_runtime_handle* runtime, const char* keypath, SorvikType** out) =
      &sorvik_runtime_get_type;
};

struct QXCoreStateSyncOptions {
  std::shared_ptr<platform::dispatch::MainQueue> mainQueue;  // the program's main queue when null
  foundation::QXLogSink logSink;                             // the engine's log when empty
  QXCoreStateSyncFunctions functions;
};

class QXCoreStateSync : public std::enable_shared_from_this<QXCoreStateSync> {
 public:
  using QXError = platform::foundation::QXError;

  // Takes over `state` (null is allowed: every call then fails), starts the subscriber thread and
  // logs "Runtime started".
  static std::shared_ptr<QXCoreStateSync> initWithState(sorvik_runtime_handle* state,
                                                        QXCoreStateSyncOptions options = {});
  ~QXCoreStateSync();
  QXCoreStateSync(const QXCoreStateSync&) = delete;
  QXCoreStateSync& operator=(const QXCoreStateSync&) = delete;

  sorvik_runtime_handle* runtime() const { return runtime_; }

  // Typed setters: the integer ones keep the low 32 or 8 bits.
  bool setBOOL(bool value, std::string_view keypath, QXError* error = nullptr);
  bool setFloat(float value, std::string_view keypath, QXError* error = nullptr);
  bool setInteger(std::int64_t value, std::string_view keypath, QXError* error = nullptr);
  bool setUnsigned8Integer(std::uint64_t value, std::string_view keypath, QXError* error = nullptr);
  bool setUnsignedInteger(std::uint64_t value, std::string_view keypath, QXError* error = nullptr);
  bool setString(std::string_view value, std::string_view keypath, QXError* error = nullptr);
  // An object or an array; anything else fails before the engine is called.
  bool setJSON(const sorvik_utils::json::Value& object, std::string_view keypath, QXError* error = nullptr);

  bool boolForKeypath(std::string_view keypath, QXError* error = nullptr);
  float floatForKeypath(std::string_view keypath, QXError* error = nullptr);
  // Sign-extended from 32 bits.
  std::int64_t integerForKeypath(std::string_view keypath, QXError* error = nullptr);
  std::uint8_t unsigned8IntegerForKeypath(std::string_view keypath, QXError* error = nullptr);
  std::uint64_t unsignedIntegerForKeypath(std::string_view keypath, QXError* error = nullptr);
  std::optional<std::string> stringForKeypath(std::string_view keypath, QXError* error = nullptr);
  // Only an object or an array reads; an object comes back without its null members.
  std::optional<sorvik_utils::json::Value> jsonObjectForKeyPath(std::string_view keypath, QXError* error = nullptr);

  bool setObject(const QXCoreJSONProperty& object, std::string_view keypath, QXError* error = nullptr);
  template <typename T>
  std::shared_ptr<T> objectForKeyPath(std::string_view keypath, QXError* error = nullptr) {
    auto json = jsonObjectForKeyPath(keypath, error);
    if (!json) return nullptr;
    return std::make_shared<T>(*json);
  }
  bool setSize(const foundation::CGSize& size, std::string_view keypath, QXError* error = nullptr);
  bool setRect(const foundation::CGRect& rect, std::string_view keypath, QXError* error = nullptr);
  foundation::CGSize sizeForKeyPath(std::string_view keypath, QXError* error = nullptr);
  foundation::CGRect rectForKeyPath(std::string_view keypath, QXError* error = nullptr);

  // The cached info, else the engine's answer (cached); none after an Error line.
  std::shared_ptr<const QXCoreStateSyncTypeInfo> typeInfoForKeypath(std::string_view keypath);
  // None when the keypath's type is unknown or its value could not be read. Tags 3, 7 and those
  // outside the table throw NamedException "Unimplemented"; custom types other than the point
  // throw "InvalidType".
  std::optional<QXCoreValue> inferredObjectForKeyPath(std::string_view keypath, QXError* error = nullptr);
  // Numbers convert between their kinds as the platform's number objects do; a value that is not
  // of the keypath's kind fails through the out-error. Throws as inferredObjectForKeyPath.
  void setInferredObject(const QXCoreValue& object, std::string_view keypath, QXError* error = nullptr);

  // Code 3008 throws NamedException "SorvikCorePanic".
  bool resetKeypathToDefault(std::string_view keypath, QXError* error = nullptr);
  bool isKeypathDefault(std::string_view keypath, QXError* error = nullptr);

  // Main thread only.
  void addObserver(const std::shared_ptr<QXCoreKeypathObserver>& object, const std::string& keypath);
  void removeObserver(const std::shared_ptr<QXCoreKeypathObserver>& object, const std::string& keypath);
  // The registration's place in the keypath's list, or none.
  std::optional<std::size_t> indexForObserver(const std::shared_ptr<QXCoreKeypathObserver>& object,
                                              const std::string& keypath) const;
  void pruneObservers();
  // The registrations of a keypath, in order; empty when it never had one.
  std::vector<QXCoreObserverInfo> observersForKeypath(const std::string& keypath) const;
  // Whether the keypath has a list, empty or not.
  bool hasObserverList(const std::string& keypath) const;

  // Each snake_case component in lower camelCase, joined with ".".
  static std::string objectKeypathForString(std::string_view keypath);

  // What the main queue runs for one change: every prefix's observers, then pruning.
  void keypathChanged(const std::string& keypath);

 private:
  struct Loop;

  QXCoreStateSync(sorvik_runtime_handle* state, QXCoreStateSyncOptions options);
  void startThread();

  template <typename V>
  bool set(std::string_view keypath, QXError* error, SorvikResult (*setter)(sorvik_runtime_handle*, const char*, V),
           V value);
  template <typename V>
  V get(std::string_view keypath, QXError* error, SorvikResult (*getter)(sorvik_runtime_handle*, const char*, V*));
  // Logs `line` with the keypath and the error, fills `error`, releases the message.
  void fail(SorvikResult result, std::string_view line, std::string_view keypath, QXError* error);
  bool defaultsCall(SorvikResult result, std::string_view line, std::string_view keypath, QXError* error);

  sorvik_runtime_handle* runtime_;
  std::shared_ptr<platform::dispatch::MainQueue> mainQueue_;
  foundation::QXLogWriter log_;
  QXCoreStateSyncFunctions functions_;

  std::map<std::string, std::vector<QXCoreObserverInfo>> observers_;

  mutable std::mutex typesLock_;
  std::map<std::string, std::shared_ptr<const QXCoreStateSyncTypeInfo>, std::less<>> sorvikTypes_;

  std::shared_ptr<Loop> loop_;
  std::thread thread_;
};

}  // namespace framework::runtime
