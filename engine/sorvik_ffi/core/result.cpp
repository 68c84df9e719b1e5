/*
 * Builds the results and strings handed to C callers and turns a caught exception into a result.
 * Texts leave through one malloc-based copy, which is why discard, OwnedCString and
 * sorvik_string_free all release with std::free. The catch_at_boundary template calls
 * result_from_current_exception from inside its handler; that tells the failure hook first and
 * then builds the code 3008 result. The hook pointer is the one piece of state shared between
 * calls.
 */
#include "sorvik_ffi/core/result.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>

#include "sorvik_ffi/core/c_str.h"
#include "sorvik_utils/log.h"
#include "sorvik_utils/utf8.h"

namespace sorvik_ffi_core {

// The extra byte holds the terminator, so an empty text still gets an allocation of its own. Zero
// bytes inside are copied as they stand; make_result and try_from look for them before calling.
char* copy_to_c_string(std::string_view bytes) {
  auto* text = static_cast<char*>(std::malloc(bytes.size() + 1));
  if (text == nullptr) throw std::bad_alloc();
  std::memcpy(text, bytes.data(), bytes.size());
  text[bytes.size()] = '\0';
  return text;
}

SorvikResult make_result(SorvikResultCode code, std::string_view message) {
  // The code survives even when the text cannot: "bad\0text" gives the code with a null message,
  // while "" gives a message that is empty but not null.
  if (message.find('\0') != std::string_view::npos) return SorvikResult{code, nullptr};
  return SorvikResult{code, copy_to_c_string(message)};
}

std::string_view code_name(SorvikResultCode code) {
  switch (code) {
    case SorvikResultSuccess: return "SorvikResultSuccess";
    case SorvikResultInvalidArgument: return "SorvikResultInvalidArgument";
    case SorvikResultInvalidString: return "SorvikResultInvalidString";
    case SorvikResultInvalidSession: return "SorvikResultInvalidSession";
    case SorvikResultInvalidAppInfo: return "SorvikResultInvalidAppInfo";
    case SorvikResultPayloadToolarge: return "SorvikResultPayloadToolarge";
    case SorvikResultInstaceAlreadyRunning: return "SorvikResultInstaceAlreadyRunning";
    case SorvikResultUnexpectedError: return "SorvikResultUnexpectedError";
    case SorvikResultHandshakeVersionMismatch: return "SorvikResultHandshakeVersionMismatch";
    case SorvikResultHandshakeAppIdentityMismatch: return "SorvikResultHandshakeAppIdentityMismatch";
    case SorvikResultHandshakeCommunicationError: return "SorvikResultHandshakeCommunicationError";
    case SorvikResultHandshakePairingRejected: return "SorvikResultHandshakePairingRejected";
    case SorvikResultEmptyChannel: return "SorvikResultEmptyChannel";
    case SorvikResultFeatureUnavailable: return "SorvikResultFeatureUnavailable";
    case SorvikResultSettingsError: return "SorvikResultSettingsError";
    case SorvikResultCorePanicError: return "SorvikResultCorePanicError";
    case SorvikResultNetworksError: return "SorvikResultNetworksError";
    case SorvikResultUnsupportedOsVersion: return "SorvikResultUnsupportedOsVersion";
    case SorvikResultManagerStopped: return "SorvikResultManagerStopped";
    case SorvikResultNetworksWiFiAddressesNotFound: return "SorvikResultNetworksWiFiAddressesNotFound";
    case SorvikResultCaptureSystemUnsupported: return "SorvikResultCaptureSystemUnsupported";
    case SorvikResultStateSyncError: return "SorvikResultStateSyncError";
    case SorvikResultStateSyncDowngradeError: return "SorvikResultStateSyncDowngradeError";
    case SorvikResultExternalSocketError: return "SorvikResultExternalSocketError";
    case SorvikResultExternalSocketRecvTimeoutError: return "SorvikResultExternalSocketRecvTimeoutError";
    case SorvikResultExternalSocketRecvDisconnectedError: return "SorvikResultExternalSocketRecvDisconnectedError";
  }
  // Reached by a value that matches no case, such as 42; describe then prints the number instead
  // of a name.
  return {};
}

std::string describe(const SorvikResult& result) {
  std::string text = "SorvikResult { code: ";
  auto name = code_name(result.code);
  text += name.empty() ? std::to_string(result.code) : std::string(name);
  text += ", msg: ";
  if (result.msg == nullptr) {
    text += "None";
  } else {
    text += "Some(\"";
    text += sorvik_utils::utf8::lossy(result.msg);
    text += "\")";
  }
  text += " }";
  return text;
}

void discard(SorvikResult& result) {
  std::free(result.msg);
  // Clearing the pointer makes a second discard of the same result harmless, since std::free
  // ignores null.
  result.msg = nullptr;
}

std::expected<OwnedCString, SorvikResult> OwnedCString::try_from(std::string_view bytes) {
  if (auto error = c_str::nul_byte_error(bytes)) {
    // The text names only the position, so it holds no zero byte itself and make_result keeps it.
    return std::unexpected(make_result(SorvikResultInvalidString, "data isn't C compatible: " + *error));
  }
  return OwnedCString(copy_to_c_string(bytes));
}

OwnedCString& OwnedCString::operator=(OwnedCString&& other) noexcept {
  // Without this check a self-move would free the text and leave the object empty.
  if (this != &other) {
    std::free(text_);
    text_ = other.text_;
    other.text_ = nullptr;
  }
  return *this;
}

// text_ is null after a move or release, and std::free ignores null, so a string handed over is
// not freed here.
OwnedCString::~OwnedCString() { std::free(text_); }

namespace {
// Atomic because exports on different threads may load it while another thread sets it.
std::atomic<BoundaryFailureHook> boundary_failure_hook{nullptr};
}  // namespace

void set_boundary_failure_hook(BoundaryFailureHook hook) { boundary_failure_hook.store(hook); }

namespace detail {

// Must run while an exception is being handled: the bare rethrow below ends the process when there
// is none. The rethrow lets one function sort the exception by type, so the template in the header
// stays small.
SorvikResult result_from_current_exception(std::string_view target) {
  std::optional<std::string> text;
  try {
    throw;
  } catch (const std::exception& e) {
    text = e.what();
  } catch (const std::string& s) {
    text = s;
  } catch (const char* s) {
    // A std::string cannot be built from null, so a thrown null pointer counts as a failure
    // without text, just like throw 42.
    if (s != nullptr) text = s;
  } catch (...) {
  }
  // The hook must not throw, because the caller, catch_at_boundary, is noexcept and an escaping
  // exception would end the process.
  if (auto hook = boundary_failure_hook.load()) hook(target, text ? std::string_view(*text) : std::string_view());
  if (!text) {
    sorvik_utils::log::warn(target, "failed to get message of caught panic");
    return SorvikResult{SorvikResultCorePanicError, nullptr};
  }
  // A thrown text with a zero byte loses its message in make_result, without the warning above.
  return make_result(SorvikResultCorePanicError, *text);
}

}  // namespace detail
}  // namespace sorvik_ffi_core

extern "C" {

// The first byte is cleared before the release so that a stale pointer reads as an empty text.
SORVIK_EXPORT void sorvik_string_free(char* string) {
  // Null is accepted, so callers can pass a result's msg without looking at it first.
  if (string == nullptr) return;
  string[0] = '\0';
  std::free(string);
}

}
