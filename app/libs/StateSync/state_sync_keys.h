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
template <typename V, typename P, V (*Read)(sorvik_runtime_handle*, const char*),
          void (*Write)(sorvik_runtime_handle*, const char*, P)>
struct AccessOf {
  using Value = V;
  using Param = P;
  static Value read(sorvik_runtime_handle* store, const char* keyPath) { return Read(store, keyPath); }
  static void write(sorvik_runtime_handle* store, const char* keyPath, Param value) { Write(store, keyPath, value); }
};

template <Kind K>
struct KindAccess;
template <>
struct KindAccess<Kind::Bool> : AccessOf<bool, bool, key_access::boolValue, key_access::setBool> {};
template <>
struct KindAccess<Kind::F32> : AccessOf<float, float, key_access::f32Value, key_access::setF32> {};
template <>
struct KindAccess<Kind::I32> : AccessOf<std::int32_t, std::int32_t, key_access::i32Value, key_access::setI32> {};
template <>
struct KindAccess<Kind::U8> : AccessOf<std::uint8_t, std::uint8_t, key_access::u8Value, key_access::setU8> {};
template <>
struct KindAccess<Kind::U32> : AccessOf<std::uint32_t, std::uint32_t, key_access::u32Value, key_access::setU32> {};
template <>
struct KindAccess<Kind::Str> : AccessOf<std::string, std::string_view, key_access::strValue, key_access::setStr> {};
template <>
struct KindAccess<Kind::Json> : AccessOf<sorvik_utils::json::Value, const sorvik_utils::json::Value&,
                                         key_access::jsonValue, key_access::setJSONValue> {};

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
