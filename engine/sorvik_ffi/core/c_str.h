// Strings across the C boundary: checking a borrowed C string for UTF-8, and handing out new
// NUL-terminated copies with the log line of a text that holds a zero byte.
#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "sorvik/result.h"

namespace sorvik_ffi_core::c_str {

// The description of the first UTF-8 error in `bytes`, none when they are valid:
// "invalid utf-8 sequence of N bytes from index I" or "incomplete utf-8 byte sequence from index I".
std::optional<std::string> utf8_error(std::string_view bytes);

// The bytes of `text` up to its zero byte, when they are UTF-8. Otherwise logs "invalid c str: "
// and the error under `target` and gives code -2 with no message.
std::expected<std::string_view, SorvikResult> from_c(const char* text, std::string_view target);

// A text argument: -1 with no message for null; for bytes that are not UTF-8, the Error line
// "Invalid cstring argument: " and the error under `target`, and -2 with no message.
std::expected<std::string_view, SorvikResult> text_argument(const char* text, std::string_view target);

// What a text holding a zero byte is told by: "nul byte found in provided data at position: N",
// N the first zero byte's index; none for a text without one.
std::optional<std::string> nul_byte_error(std::string_view bytes);

// A new NUL-terminated copy (freed with std::free, i.e. sorvik_string_free). For bytes holding a
// zero byte, logs `what`, ": " and nul_byte_error under `target` and gives code -2 with no message.
std::expected<char*, SorvikResult> to_c(std::string_view bytes, std::string_view target, std::string_view what);
// The same with what "error while trying to convert a Core str to a C str".
std::expected<char*, SorvikResult> to_c(std::string_view bytes, std::string_view target);

}  // namespace sorvik_ffi_core::c_str
