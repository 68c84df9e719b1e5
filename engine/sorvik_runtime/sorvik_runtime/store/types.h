// The geometry records stored under several keys: `Point`, `Size`, `Rect` (32-bit float fields;
// a rectangle is one flat record of origin and size) and `ScreenSize` (unsigned 64-bit fields).
// No type clamps or validates its fields. JSON: objects with the field names as keys, in
// declared order; reading takes any key order, ignores unknown keys, and also takes the array
// of the fields in declared order.
#pragma once

#include <cstdint>
#include <type_traits>

#include "sorvik_utils/json/codec.h"
#include "sorvik_runtime/sorvik_runtime/store/type_info.h"

namespace sorvik_runtime::store::types {

struct Point {
  float x = 0;
  float y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

struct Size {
  float width = 0;
  float height = 0;
  friend bool operator==(const Size&, const Size&) = default;
};

struct Rect {
  float x = 0;
  float y = 0;
  float width = 0;
  float height = 0;
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct ScreenSize {
  std::uint64_t width = 0;
  std::uint64_t height = 0;
  friend bool operator==(const ScreenSize&, const ScreenSize&) = default;
};

inline type_info::TypeInfo ffi_type(std::type_identity<Point>) { return type_info::custom("sorvik_runtime::store::types::Point"); }
inline type_info::TypeInfo ffi_type(std::type_identity<Size>) { return type_info::custom("sorvik_runtime::store::types::Size"); }
inline type_info::TypeInfo ffi_type(std::type_identity<Rect>) { return type_info::custom("sorvik_runtime::store::types::Rect"); }
inline type_info::TypeInfo ffi_type(std::type_identity<ScreenSize>) {
  return type_info::custom("sorvik_runtime::store::types::ScreenSize");
}

}  // namespace sorvik_runtime::store::types

namespace sorvik_utils::json::codec {

template <>
struct Codec<sorvik_runtime::store::types::Point> {
  static void write(Writer& w, const sorvik_runtime::store::types::Point& v);
  static Result<sorvik_runtime::store::types::Point> read(Reader& r);
};
template <>
struct Codec<sorvik_runtime::store::types::Size> {
  static void write(Writer& w, const sorvik_runtime::store::types::Size& v);
  static Result<sorvik_runtime::store::types::Size> read(Reader& r);
};
template <>
struct Codec<sorvik_runtime::store::types::Rect> {
  static void write(Writer& w, const sorvik_runtime::store::types::Rect& v);
  static Result<sorvik_runtime::store::types::Rect> read(Reader& r);
};
template <>
struct Codec<sorvik_runtime::store::types::ScreenSize> {
  static void write(Writer& w, const sorvik_runtime::store::types::ScreenSize& v);
  static Result<sorvik_runtime::store::types::ScreenSize> read(Reader& r);
};

}  // namespace sorvik_utils::json::codec
