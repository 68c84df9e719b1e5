// The C-interface type tag of every stored value type of the state tree, on the engine's
// KnownType<T>: a value type declares `ffi_type(std::type_identity<T>)` next to its definition
// (found by argument-dependent lookup) and answers Type::custom with its full module path; an
// integer code enumeration without such a declaration crosses as the tag of its width (u8, u32).
// `type_of<T>()` is the one way the node tables ask.
#pragma once

#include <string>
#include <type_traits>
#include <utility>

#include "sorvik_runtime/sorvik_runtime_core/ffi/ty.h"

namespace sorvik_runtime::store::type_info {

using TypeInfo = sorvik_runtime_core::ffi::ty::Type;

inline TypeInfo custom(std::string name) { return TypeInfo::custom(std::move(name)); }

namespace detail {
template <typename T>
concept HasFfiType = requires { ffi_type(std::type_identity<T>{}); };
template <typename T>
concept PlainCodeEnum = std::is_enum_v<T> && !HasFfiType<T>;
// Found by argument-dependent lookup only: nothing named ffi_type is visible from here.
template <typename T>
TypeInfo declared_ffi_type() {
  return ffi_type(std::type_identity<T>{});
}
}  // namespace detail

template <typename T>
TypeInfo type_of() {
  return sorvik_runtime_core::ffi::ty::KnownType<T>::ffi_type();
}

}  // namespace sorvik_runtime::store::type_info

namespace sorvik_runtime_core::ffi::ty {

template <typename T>
  requires sorvik_runtime::store::type_info::detail::HasFfiType<T>
struct KnownType<T> {
  static Type ffi_type() { return sorvik_runtime::store::type_info::detail::declared_ffi_type<T>(); }
};

template <typename T>
  requires sorvik_runtime::store::type_info::detail::PlainCodeEnum<T>
struct KnownType<T> {
  static Type ffi_type() { return KnownType<std::underlying_type_t<T>>::ffi_type(); }
};

}  // namespace sorvik_runtime_core::ffi::ty
