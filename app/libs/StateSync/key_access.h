// Typed reads and writes of one key of a state store that never fail towards their caller: a
// refused read gives the storage type's default, a refused write is dropped, and both are logged
// at Error (error_log.h). Each access is one call into the store; nothing is cached. Any thread;
// the store serialises its own reads and writes. The handle is borrowed, never freed here.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "sorvik/runtime.h"
#include "sorvik_utils/json/codec.h"
#include "sorvik_utils/json/value.h"

namespace app::state_sync {

// Value types that supply the value a failed typed JSON read gives.
template <typename T>
concept Default = requires {
  { T::defaultValue() } -> std::convertible_to<T>;
};

// The read and write of every storage type, by key path (NUL-terminated UTF-8, borrowed).
namespace key_access {

bool boolValue(sorvik_runtime_handle* store, const char* keyPath);
float f32Value(sorvik_runtime_handle* store, const char* keyPath);
std::int32_t i32Value(sorvik_runtime_handle* store, const char* keyPath);
std::uint8_t u8Value(sorvik_runtime_handle* store, const char* keyPath);
std::uint32_t u32Value(sorvik_runtime_handle* store, const char* keyPath);
// The empty string when refused.
std::string strValue(sorvik_runtime_handle* store, const char* keyPath);
// The stored JSON text; the empty text when refused, none when it is not UTF-8.
std::optional<std::string> jsonData(sorvik_runtime_handle* store, const char* keyPath);
// The stored JSON parsed, a bare top-level value allowed; an empty object when refused.
sorvik_utils::json::Value jsonValue(sorvik_runtime_handle* store, const char* keyPath);

void setBool(sorvik_runtime_handle* store, const char* keyPath, bool value);
void setF32(sorvik_runtime_handle* store, const char* keyPath, float value);
void setI32(sorvik_runtime_handle* store, const char* keyPath, std::int32_t value);
void setU8(sorvik_runtime_handle* store, const char* keyPath, std::uint8_t value);
void setU32(sorvik_runtime_handle* store, const char* keyPath, std::uint32_t value);
void setStr(sorvik_runtime_handle* store, const char* keyPath, std::string_view value);
// Compact JSON text, a bare top-level value allowed; a value JSON cannot hold writes nothing.
void setJSONValue(sorvik_runtime_handle* store, const char* keyPath, const sorvik_utils::json::Value& value);

namespace detail {
// The store's decoder texts quote the value they refused ("invalid type: string \"x\", expected a
// boolean ...; data str repr: \"x\""); a value may be a secret ("connectivity.secret"), so a log
// line keeps only its kind, its position and its length.
std::string without_values(std::string text);
void log_missing_json_data_typed();
void log_decode_failure(const sorvik_utils::json::ReadError& error);
}  // namespace detail

// The stored JSON decoded as T; T::defaultValue() when the read or the decoding fails.
template <typename T>
  requires Default<T>
T typedValue(sorvik_runtime_handle* store, const char* keyPath) {
  const auto data = jsonData(store, keyPath);
  if (!data) {
    detail::log_missing_json_data_typed();
    return T::defaultValue();
  }
  auto decoded = sorvik_utils::json::decode_from<T>(*data);
  if (!decoded) {
    detail::log_decode_failure(decoded.error());
    return T::defaultValue();
  }
  return std::move(*decoded);
}

}  // namespace key_access
}  // namespace app::state_sync
