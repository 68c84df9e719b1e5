/*
 * Wraps the engine's C result, a code with an optional message, in an object that can be turned
 * into an error, an exception, a notification or a line of text. The constructor from a C result
 * consumes its message, while errorFromCResult only reads it. The message can be replaced later,
 * so access to it after construction goes through a lock.
 */
#include "framework/Runtime/qx_sorvik_core_result.h"

#include <fmt/core.h>

#include "platform/foundation/notification_center.h"
#include "sorvik_utils/utf8.h"

namespace framework::runtime {

namespace {

constexpr std::int32_t kPanicCode = 3008;
constexpr std::int32_t kUnexpectedCode = -1000;
constexpr std::string_view kUnknownError = "Unknown Error";

// The unsigned code is widened without its sign: -1000 arrives here as 4294966296 and is stored as
// that positive number.
platform::foundation::QXError make_error(std::uint32_t code, const std::optional<std::string>& message) {
  return platform::foundation::QXError{std::string(kQXSorvikCoreDomain), static_cast<std::int64_t>(code),
                                       message ? *message : std::string(kUnknownError)};
}

// A C message as text: none when absent or not UTF-8, as a string made from UTF-8 bytes is.
std::optional<std::string> decode(const char* message) {
  // The null test must come first, since a string_view cannot be built from a null pointer.
  if (message == nullptr) return std::nullopt;
  std::string_view bytes(message);
  if (!sorvik_utils::utf8::is_valid(bytes)) return std::nullopt;
  return std::string(bytes);
}

// How a format's "%@" shows a missing object.
std::string object_text(const std::optional<std::string>& message) { return message ? *message : "(null)"; }

}  // namespace

QXSorvikCoreResult::QXSorvikCoreResult(SorvikResult result, const QXSorvikCoreResultFunctions& functions)
    : coreCode_(result.code) {
  if (result.msg != nullptr) {
    message_ = decode(result.msg);
    // Freed even when decoding gave nothing, and only after the text was copied out. The caller
    // must not use or free result.msg afterwards.
    functions.string_free(result.msg);
  }
}

QXSorvikCoreResult::QXSorvikCoreResult(std::int32_t code, std::optional<std::string> message)
    : coreCode_(code), message_(std::move(message)) {}

std::shared_ptr<QXSorvikCoreResult> QXSorvikCoreResult::resultWithCResult(SorvikResult result) {
  return std::make_shared<QXSorvikCoreResult>(result);
}

std::shared_ptr<QXSorvikCoreResult> QXSorvikCoreResult::copy() const {
  return std::shared_ptr<QXSorvikCoreResult>(new QXSorvikCoreResult(coreCode(), message()));
}

std::optional<std::string> QXSorvikCoreResult::message() const {
  // The text is returned by value under the lock, so a concurrent setMessage cannot change it
  // while the caller reads it.
  std::lock_guard guard(lock_);
  return message_;
}

void QXSorvikCoreResult::setMessage(std::optional<std::string> message) {
  std::lock_guard guard(lock_);
  message_ = std::move(message);
}

void QXSorvikCoreResult::raiseIfPanic() const {
  if (coreCode() != kPanicCode) return;
  // Without a message the reason ends in "(null)".
  throw platform::foundation::NamedException(std::string(kSorvikCorePanicExceptionName),
                                             "Sorvik Core has panicked: " + object_text(message()));
}

void QXSorvikCoreResult::notifyIfPanic() const {
  if (coreCode() == kPanicCode) notify(QXSorvikCorePanicNotificationName);
}

void QXSorvikCoreResult::notifyIfStartupError() const {
  if (coreCode() == kUnexpectedCode) notify(QXSorvikStartupErrorNotificationName);
}

void QXSorvikCoreResult::notify(std::string_view name) const {
  // Observers get a snapshot, so a later setMessage on this object does not alter what they were
  // sent.
  platform::foundation::NotificationCenter::defaultCenter().postNotificationName(std::string(name), copy());
}

std::optional<platform::foundation::QXError> QXSorvikCoreResult::error() const {
  if (isSuccess()) return std::nullopt;
  return make_error(code(), message());
}

// Leaves result.msg unfreed, so the caller still has to release it, on success as well.
std::optional<platform::foundation::QXError> QXSorvikCoreResult::errorFromCResult(SorvikResult result) {
  if (result.code == 0) return std::nullopt;
  return make_error(static_cast<std::uint32_t>(result.code), decode(result.msg));
}

std::string QXSorvikCoreResult::description() const {
  if (isSuccess()) return "Success";
  // "%d" reads the code's bits signed.
  const auto text = message();
  // The message was fetched once, so this test and the format below see the same text even if
  // another thread replaces it. The code stays signed here: -1000 prints as "Error -1000".
  if (!text) return fmt::format("Error {}", coreCode());
  return fmt::format("Error {}: {}", coreCode(), *text);
}

}  // namespace framework::runtime
