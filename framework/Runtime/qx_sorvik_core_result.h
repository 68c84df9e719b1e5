// The object form of a SorvikResult: the code and the message of one exported call, with the
// message taken over (its C text is released at construction). It says whether the call
// succeeded, turns a failure into a QXError in "QXSorvikCoreDomain", and escalates the two fixed
// codes: 3008 (a failure caught at the C boundary) as the exception "SorvikCorePanic" or the panic
// notification, -1000 as the start-up error notification. Notifications are posted synchronously
// on the calling thread, each with a copy of the result as its object. Both properties may be read
// and written from any thread.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/foundation/qx_error.h"
#include "sorvik/result.h"

namespace framework::runtime {

inline constexpr std::string_view QXSorvikCorePanicNotificationName = "QXSorvikCorePanicNotificationName";
inline constexpr std::string_view QXSorvikStartupErrorNotificationName = "QXSorvikStartupErrorNotificationName";

inline constexpr std::string_view kSorvikCorePanicExceptionName = "SorvikCorePanic";
inline constexpr std::string_view kQXSorvikCoreDomain = "QXSorvikCoreDomain";

// The exports a result calls; the real ones unless a test says otherwise.
struct QXSorvikCoreResultFunctions {
  void (*string_free)(char* string) = &sorvik_string_free;
};

class QXSorvikCoreResult {
 public:
  // Takes over `result`: its message, when there is one, is copied and released.
  explicit QXSorvikCoreResult(SorvikResult result, const QXSorvikCoreResultFunctions& functions = {});
  static std::shared_ptr<QXSorvikCoreResult> resultWithCResult(SorvikResult result);

  // A new result of this class with the same code and message.
  std::shared_ptr<QXSorvikCoreResult> copy() const;

  std::int32_t coreCode() const { return coreCode_.load(); }
  void setCoreCode(std::int32_t code) { coreCode_.store(code); }
  std::optional<std::string> message() const;
  void setMessage(std::optional<std::string> message);

  // coreCode's bits read unsigned: -1000 is 4294966296.
  std::uint32_t code() const { return static_cast<std::uint32_t>(coreCode()); }
  bool isSuccess() const { return code() == 0; }
  bool isError() const { return !isSuccess(); }

  // Throws platform::foundation::NamedException "SorvikCorePanic" for code 3008.
  void raiseIfPanic() const;
  void notifyIfPanic() const;
  void notifyIfStartupError() const;

  // None for code 0.
  std::optional<platform::foundation::QXError> error() const;
  // The same error made straight from a result pair; the message stays the caller's to release.
  static std::optional<platform::foundation::QXError> errorFromCResult(SorvikResult result);

  // "Success", "Error %d" or "Error %d: %@".
  std::string description() const;

 private:
  QXSorvikCoreResult(std::int32_t code, std::optional<std::string> message);
  void notify(std::string_view name) const;

  std::atomic<std::int32_t> coreCode_;
  mutable std::mutex lock_;
  std::optional<std::string> message_;
};

}  // namespace framework::runtime
