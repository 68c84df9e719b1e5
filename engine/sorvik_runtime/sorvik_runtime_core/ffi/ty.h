// The value-type tag of a keypath as it crosses the C boundary (SorvikType), what a node's type
// table answers (Typed), and the tag of each stored value type (KnownType).
//
// KnownType<T>::ffi_type() is specialised here for the scalars, text, optional values and lists;
// a value type of the state tree adds its own specialisation next to its definition, answering
// Type::custom with its full module path, e.g. "sorvik_runtime::store::types::Rect". The object
// layer compares those names, so each is part of the interface.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "sorvik/runtime.h"

namespace sorvik_runtime_core::ffi::ty {

enum class Tag : std::uint32_t {
  Custom = 0,
  Bool = 1,
  F32 = 2,
  I8 = 3,
  I32 = 4,
  U8 = 5,
  U32 = 6,
  Char = 7,
  String = 8,
};

class Type {
 public:
  static Type of(Tag tag) { return Type(tag, {}); }
  static Type custom(std::string name) { return Type(Tag::Custom, std::move(name)); }

  Tag tag() const { return tag_; }
  // Meaningful for Custom only.
  const std::string& name() const { return name_; }

  // "bool", "f32", "i8", "i32", "u8", "u32", "Char", "String", or "Custom(<name>)".
  std::string to_string() const;

  // A new C record (and name, for Custom), released with sorvik_runtime_type_free.
  SorvikType* to_c() const;

  friend bool operator==(const Type&, const Type&) = default;

 private:
  Type(Tag tag, std::string name) : tag_(tag), name_(std::move(name)) {}
  Tag tag_;
  std::string name_;
};

// Frees a record made by Type::to_c (and its name); null does nothing.
void free_c(SorvikType* type) noexcept;

class Typed {
 public:
  virtual ~Typed() = default;
  // The keypath's value type from the node's type table, also when nothing is stored for it;
  // none for a keypath the node does not have. Never reads the store.
  virtual std::optional<Type> get_type(std::string_view keypath) const = 0;
};

template <typename T>
struct KnownType;  // no tag: a stored value type must provide one

template <>
struct KnownType<bool> {
  static Type ffi_type() { return Type::of(Tag::Bool); }
};
template <>
struct KnownType<float> {
  static Type ffi_type() { return Type::of(Tag::F32); }
};
template <>
struct KnownType<std::int8_t> {
  static Type ffi_type() { return Type::of(Tag::I8); }
};
template <>
struct KnownType<std::int32_t> {
  static Type ffi_type() { return Type::of(Tag::I32); }
};
template <>
struct KnownType<std::uint8_t> {
  static Type ffi_type() { return Type::of(Tag::U8); }
};
template <>
struct KnownType<std::uint32_t> {
  static Type ffi_type() { return Type::of(Tag::U32); }
};
// A character (one Unicode scalar value).
template <>
struct KnownType<char32_t> {
  static Type ffi_type() { return Type::of(Tag::Char); }
};
template <>
struct KnownType<std::string> {
  static Type ffi_type() { return Type::of(Tag::String); }
};

// Other built-in kinds are custom, with one fixed name each.
template <>
struct KnownType<std::uint16_t> {
  static Type ffi_type() { return Type::custom("u16"); }
};
template <>
struct KnownType<std::int16_t> {
  static Type ffi_type() { return Type::custom("i16"); }
};
template <>
struct KnownType<std::uint64_t> {
  static Type ffi_type() { return Type::custom("u64"); }
};
template <>
struct KnownType<std::int64_t> {
  static Type ffi_type() { return Type::custom("i64"); }
};
template <>
struct KnownType<double> {
  static Type ffi_type() { return Type::custom("f64"); }
};

namespace detail {
// The name an element type contributes inside a custom name: its own name, or its tag's text.
template <typename T>
std::string element_name() {
  auto t = KnownType<T>::ffi_type();
  return t.tag() == Tag::Custom ? t.name() : t.to_string();
}
}  // namespace detail

template <typename T>
struct KnownType<std::optional<T>> {
  static Type ffi_type() { return Type::custom("core::option::Option<" + detail::element_name<T>() + ">"); }
};
template <typename T>
struct KnownType<std::vector<T>> {
  static Type ffi_type() { return Type::custom("alloc::vec::Vec<" + detail::element_name<T>() + ">"); }
};
template <typename T>
struct KnownType<std::map<std::string, T>> {
  static Type ffi_type() {
    return Type::custom("std::collections::HashMap<alloc::string::String, " + detail::element_name<T>() + ">");
  }
};

}  // namespace sorvik_runtime_core::ffi::ty
