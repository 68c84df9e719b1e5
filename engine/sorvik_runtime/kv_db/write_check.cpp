/*
 * Decides whether a keypath and its value may be stored, and builds the error when they may not.
 * Both checks test the keypath first and share one bracket scan, which follows only strings and
 * brackets and so relies on well-formed JSON. Bytes from the store's writer go straight to that
 * scan after a UTF-8 test; bytes from a caller must first pass the reader.
 */
#include "sorvik_runtime/kv_db/write_check.h"

#include <fmt/core.h>

#include <cstddef>
#include <optional>

#include "sorvik_utils/json/reader.h"
#include "sorvik_utils/json/value.h"
#include "sorvik_runtime/kv_db/kv.h"
#include "sorvik_utils/utf8.h"

namespace kv_db::write_check {
namespace {

constexpr std::string_view kNestingText = "recursion limit exceeded";

// The offset just past the bracket that opens one level too many, in well-formed JSON text.
std::optional<std::size_t> past_first_too_deep(std::string_view json) {
  // The 126th open bracket brings depth to the limit and passes; in 127 nested arrays the last one
  // returns offset 127.
  int depth = 0;
  bool in_string = false;
  bool escaped = false;
  for (std::size_t i = 0; i < json.size(); ++i) {
    const char c = json[i];
    if (in_string) {
      // An escaped byte is skipped whatever it is, so an escaped quote does not end the string,
      // while a quote after two backslashes does.
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') in_string = false;
      continue;
    }
    switch (c) {
      case '"': in_string = true; break;
      case '[':
      case '{':
        if (++depth > kMaxValueNesting) return i + 1;
        break;
      case ']':
      case '}': --depth; break;
      default: break;
    }
  }
  return std::nullopt;
}

// The reader's nesting failure at `offset`, positioned as the reader positions its own.
json::ReadError nesting_error(std::string_view json, std::size_t offset) {
  std::size_t line = 1, column = 0;
  for (std::size_t k = 0; k < offset; ++k) {
    if (json[k] == '\n') {
      ++line;
      column = 0;
    } else {
      ++column;
    }
  }
  return json::ReadError{json::reader::Category::Syntax, std::string(kNestingText), line, column, std::nullopt};
}

error::Error serialization(std::string message) { return error::Error(error::SerializationError{std::move(message)}); }

std::expected<void, error::Error> check_keypath(std::string_view keypath) {
  if (sorvik_utils::utf8::is_valid(keypath)) return {};
  return std::unexpected(
      serialization(fmt::format("the keypath \"{}\" is not valid UTF-8", sorvik_utils::utf8::lossy(keypath))));
}

}  // namespace

std::expected<void, error::Error> check_encoded(std::string_view keypath, std::string_view bytes) {
  if (auto k = check_keypath(keypath); !k) return k;
  // Outside strings the writer emits ASCII only, so this checks exactly the value's text.
  if (!sorvik_utils::utf8::is_valid(bytes)) {
    return std::unexpected(serialization(fmt::format("the value for {} holds text that is not valid UTF-8", keypath)));
  }
  if (past_first_too_deep(bytes)) {
    return std::unexpected(serialization(fmt::format("the value for {} nests more than {} arrays and objects: {}",
                                                     keypath, kMaxValueNesting, kNestingText)));
  }
  return {};
}

std::expected<void, error::Error> check_raw(std::string_view keypath, std::string_view bytes) {
  if (auto k = check_keypath(keypath); !k) return k;
  if (auto parsed = KvDb::decode<json::Value>(bytes); !parsed) return std::unexpected(error::Error(std::move(parsed.error())));
  // Reached only by text the reader accepts. 127 levels pass the reader and are refused here; 128
  // already fail in decode.
  if (auto offset = past_first_too_deep(bytes)) {
    return std::unexpected(error::Error(error::DeserializationError::make(nesting_error(bytes, *offset), bytes)));
  }
  return {};
}

}  // namespace kv_db::write_check
