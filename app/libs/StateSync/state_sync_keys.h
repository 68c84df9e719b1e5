// What a node class is made of: one X-macro table of its keys, each row
//   K(property, Property, "full.key.path", Kind)
// from which STATE_SYNC_NODE_KEYS(TABLE) makes, inside the class, the enumeration `Keys` (one case
// per row, in order), the row list `kKeyRows`, `keyPath(Keys)`, `keysFromPath(path)` and per row a
// getter `property()`, a setter `setProperty(value)` and `propertyKey()`. Every path is one
// literal; nothing is composed at run time. The kind picks the store calls of key_access.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/libs/StateSync/key_access.h"

namespace app::state_sync {

enum class Kind { Bool, F32, I32, U8, U32, Str, Json };

struct KeyRow {
  std::string_view property;
  const char* path;
  Kind kind;
};

// The value type of a kind, how a setter takes it, and its read and write.
template <Kind K>
struct KindAccess;

template <>
struct KindAccess<Kind::Bool> {
  using Value = bool;
  using Param = bool;
  static Value read(sorvik_runtime_handle* s, const char* p) { return key_access::boolValue(s, p); }
  static void write(sorvik_runtime_handle* s, const char* p, Param v) { key_access::setBool(s, p, v); }
};
template <>
struct KindAccess<Kind::F32> {
  using Value = float;
  using Param = float;
  static Value read(sorvik_runtime_handle* s, const char* p) { return key_access::f32Value(s, p); }
  static void write(sorvik_runtime_handle* s, const char* p, Param v) { key_access::setF32(s, p, v); }
};
template <>
struct KindAccess<Kind::I32> {
  using Value = std::int32_t;
  using Param = std::int32_t;
  static Value read(sorvik_runtime_handle* s, const char* p) { return key_access::i32Value(s, p); }
  static void write(sorvik_runtime_handle* s, const char* p, Param v) { key_access::setI32(s, p, v); }
};
template <>
struct KindAccess<Kind::U8> {
  using Value = std::uint8_t;
  using Param = std::uint8_t;
  static Value read(sorvik_runtime_handle* s, const char* p) { return key_access::u8Value(s, p); }
  static void write(sorvik_runtime_handle* s, const char* p, Param v) { key_access::setU8(s, p, v); }
};
template <>
struct KindAccess<Kind::U32> {
  using Value = std::uint32_t;
  using Param = std::uint32_t;
  static Value read(sorvik_runtime_handle* s, const char* p) { return key_access::u32Value(s, p); }
  static void write(sorvik_runtime_handle* s, const char* p, Param v) { key_access::setU32(s, p, v); }
};
template <>
struct KindAccess<Kind::Str> {
  using Value = std::string;
  using Param = std::string_view;
  static Value read(sorvik_runtime_handle* s, const char* p) { return key_access::strValue(s, p); }
  static void write(sorvik_runtime_handle* s, const char* p, Param v) { key_access::setStr(s, p, v); }
};
template <>
struct KindAccess<Kind::Json> {
  using Value = sorvik_utils::json::Value;
  using Param = const sorvik_utils::json::Value&;
  static Value read(sorvik_runtime_handle* s, const char* p) { return key_access::jsonValue(s, p); }
  static void write(sorvik_runtime_handle* s, const char* p, Param v) { key_access::setJSONValue(s, p, v); }
};

}  // namespace app::state_sync

#define STATE_SYNC_KEY_CASE(name, Name, path, kind) name,
#define STATE_SYNC_KEY_ROW(name, Name, path, kind) ::app::state_sync::KeyRow{#name, path, ::app::state_sync::Kind::kind},
#define STATE_SYNC_KEY_ACCESSORS(name, Name, path, kind)                                                         \
  ::app::state_sync::KindAccess<::app::state_sync::Kind::kind>::Value name() const {                             \
    return ::app::state_sync::KindAccess<::app::state_sync::Kind::kind>::read(stateSync(), keyPath(Keys::name)); \
  }                                                                                                              \
  void set##Name(::app::state_sync::KindAccess<::app::state_sync::Kind::kind>::Param value) const {              \
    ::app::state_sync::KindAccess<::app::state_sync::Kind::kind>::write(stateSync(), keyPath(Keys::name), value); \
  }                                                                                                              \
  static std::string_view name##Key() { return path; }

#define STATE_SYNC_NODE_KEYS(TABLE)                                                           \
 public:                                                                                      \
  enum class Keys { TABLE(STATE_SYNC_KEY_CASE) };                                             \
  static constexpr ::app::state_sync::KeyRow kKeyRows[] = {TABLE(STATE_SYNC_KEY_ROW)};        \
  static const char* keyPath(Keys key) { return kKeyRows[static_cast<std::size_t>(key)].path; } \
  static std::optional<Keys> keysFromPath(std::string_view path) {                            \
    for (std::size_t i = 0; i < std::size(kKeyRows); ++i) {                                   \
      if (kKeyRows[i].path == path) return static_cast<Keys>(i);                              \
    }                                                                                         \
    return std::nullopt;                                                                      \
  }                                                                                           \
  TABLE(STATE_SYNC_KEY_ACCESSORS)
