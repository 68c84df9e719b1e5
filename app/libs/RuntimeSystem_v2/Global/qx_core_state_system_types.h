// How a declared C++ type of a node key maps to the store's value tag, and what its getter returns
// and its setter takes. Text reads back as an optional (none when the read failed) and a setter
// given none writes nothing; 64-bit integers keep their low 32 bits; a double or any type without
// a row here reads zero and writes nothing.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>

#include "framework/Foundation/geometry.h"
#include "framework/Runtime/qx_core_state_sync.h"

namespace app::runtime_system {

enum class QXStoreKind { Text, Entity, Bool, Float, Signed, Unsigned, Size, Rect, Double, Unsupported };

template <typename T>
struct QXIsSharedEntity : std::false_type {};
template <typename E>
struct QXIsSharedEntity<std::shared_ptr<E>> : std::bool_constant<std::is_base_of_v<framework::runtime::QXCoreJSONProperty, E>> {};

template <typename T>
constexpr QXStoreKind storeKindOf() {
  if constexpr (std::is_same_v<T, std::string>) return QXStoreKind::Text;
  else if constexpr (QXIsSharedEntity<T>::value) return QXStoreKind::Entity;
  else if constexpr (std::is_same_v<T, bool>) return QXStoreKind::Bool;
  else if constexpr (std::is_same_v<T, float>) return QXStoreKind::Float;
  else if constexpr (std::is_integral_v<T> && std::is_signed_v<T> && sizeof(T) >= 2 && sizeof(T) <= 8)
    return QXStoreKind::Signed;
  else if constexpr (std::is_integral_v<T> && std::is_unsigned_v<T> && sizeof(T) <= 8) return QXStoreKind::Unsigned;
  else if constexpr (std::is_same_v<T, framework::foundation::CGSize>) return QXStoreKind::Size;
  else if constexpr (std::is_same_v<T, framework::foundation::CGRect>) return QXStoreKind::Rect;
  else if constexpr (std::is_same_v<T, double>) return QXStoreKind::Double;
  else return QXStoreKind::Unsupported;
}

// What a getter of declared type T returns and what its setter takes.
template <typename T>
struct QXStoreAccess {
  using Value = T;
  using Param = T;
};
template <>
struct QXStoreAccess<std::string> {
  using Value = std::optional<std::string>;
  using Param = const std::optional<std::string>&;
};
template <typename E>
struct QXStoreAccess<std::shared_ptr<E>> {
  using Value = std::shared_ptr<E>;
  using Param = const std::shared_ptr<E>&;
};

// One row of a node's key table: the property name and the declared type's text.
struct QXPropertyRow {
  std::string_view name;
  std::string_view encoding;
};

}  // namespace app::runtime_system

// A node's keys: one X-macro row K(property, Property, DeclaredType) per key, in declaration order.
// QX_STATE_SYSTEM_KEYS(TABLE) makes, inside the class, the row list `kPropertyRows` and per row a
// getter `property()` and a setter `setProperty(value)` that read and write the node's prefix,
// a point and the property name in snake_case.
#define QX_STATE_SYSTEM_ROW(name, Name, ...) ::app::runtime_system::QXPropertyRow{#name, #__VA_ARGS__},
#define QX_STATE_SYSTEM_ACCESSORS(name, Name, ...)                                                              \
  ::app::runtime_system::QXStoreAccess<__VA_ARGS__>::Value name() const { return this->template getProperty<__VA_ARGS__>(#name); } \
  void set##Name(::app::runtime_system::QXStoreAccess<__VA_ARGS__>::Param value) const {                       \
    this->template setProperty<__VA_ARGS__>(#name, value);                                                      \
  }

#define QX_STATE_SYSTEM_KEYS(TABLE)                                                             \
 public:                                                                                        \
  static constexpr ::app::runtime_system::QXPropertyRow kPropertyRows[] = {TABLE(QX_STATE_SYSTEM_ROW)}; \
  TABLE(QX_STATE_SYSTEM_ACCESSORS)
