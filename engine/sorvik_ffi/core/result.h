// Building SorvikResult values, owned C strings, and the boundary rule that no exception ever
// reaches a C caller. Every package with exported functions uses this.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "sorvik/result.h"

namespace sorvik_ffi_core {

// Code and a fresh NUL-terminated copy of the message; a message holding a zero byte cannot be
// copied and leaves the result without one.
SorvikResult make_result(SorvikResultCode code, std::string_view message);
inline SorvikResult success() { return SorvikResult{SorvikResultSuccess, nullptr}; }
inline SorvikResult unexpected(std::string_view message) { return make_result(SorvikResultUnexpectedError, message); }
inline SorvikResult invalid_argument(std::string_view argument_name) {
  return make_result(SorvikResultInvalidArgument, std::string(argument_name) + " can't be null");
}

// The printed name of a code, empty for a value that is no code.
std::string_view code_name(SorvikResultCode code);

// "SorvikResult { code: <name>, msg: None }" or "... msg: Some(\"text\") }"; bytes that are not
// UTF-8 show as U+FFFD. Does not take over the message.
std::string describe(const SorvikResult& result);

// Releases the message of a result the library built but will not hand out.
void discard(SorvikResult& result);

// A NUL-terminated copy of bytes, to be handed to a C caller who frees it with sorvik_string_free.
class OwnedCString {
 public:
  // Fails, with the code -2 result to return unchanged, when the bytes hold a zero byte.
  static std::expected<OwnedCString, SorvikResult> try_from(std::string_view bytes);

  OwnedCString(OwnedCString&& other) noexcept : text_(other.text_) { other.text_ = nullptr; }
  OwnedCString& operator=(OwnedCString&& other) noexcept;
  OwnedCString(const OwnedCString&) = delete;
  OwnedCString& operator=(const OwnedCString&) = delete;
  ~OwnedCString();

  const char* get() const { return text_; }
  // Hands the string over; this object is empty afterwards.
  char* release() {
    char* text = text_;
    text_ = nullptr;
    return text;
  }

 private:
  explicit OwnedCString(char* text) : text_(text) {}
  char* text_;
};

// Allocates with the allocator that sorvik_string_free releases with.
char* copy_to_c_string(std::string_view bytes);

// Called with the exporting package's target and the failure's text (empty when it has none) for
// every exception caught at the boundary; the logger sets it once. Null: none.
using BoundaryFailureHook = void (*)(std::string_view target, std::string_view text);
void set_boundary_failure_hook(BoundaryFailureHook hook);

namespace detail {
SorvikResult result_from_current_exception(std::string_view target);
}

// Runs the body of an exported function; a thrown exception becomes code 3008 with its text, or
// with no message (and one warning under `target`) when it carries none.
template <typename Body>
SorvikResult catch_at_boundary(std::string_view target, Body&& body) noexcept {
  try {
    return body();
  } catch (...) {
    return detail::result_from_current_exception(target);
  }
}

}  // namespace sorvik_ffi_core
