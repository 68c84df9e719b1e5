// Subsystem/ holds the state tree's nodes: one class per keypath prefix of the store (app info,
// battery, connectivity, drawing and its pressure child, keyboard, vexa, screen, orivane, user,
// video, workspace and its profile and recent-application children), their key tables and the
// logic beyond plain keys.
//
// This header gives the key table of a node: one X-macro row K(property, Property, RW|RO|CA, Type)
// per key in declaration order. TR_NODE_KEYS(TABLE) makes, inside a node class, a getter
// `property()` per RW and RO row, a setter `setProperty(value)` per RW row, and `kKeyRows`: each
// row's name, declared type, store access and type-erased accessors, for listings and walks. A CA
// row's node writes its own accessors (a cache, say); its row accessors reach the store directly.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>

#include "app/libs/RuntimeSystem_v2/Global/qx_core_state_system.h"

namespace app::runtime_system {

using framework::foundation::CGPoint;
using framework::foundation::CGRect;
using framework::foundation::CGSize;

enum class TRAccess { RW, RO, CA };

// A key's value without its declared type: what the store access of its row reads and writes.
using TRRowValue = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, float, std::optional<std::string>,
                                CGRect, CGSize, std::shared_ptr<const framework::runtime::QXCoreJSONProperty>>;

struct TRKeyRow {
  std::string_view property;
  TRAccess access;
  QXStoreKind kind;
  std::string (*declaredType)();
  TRRowValue (*get)(const QXCoreStateSystem& node);
  // Null for a read-only row.
  void (*set)(const QXCoreStateSystem& node, const TRRowValue& value);
};

// "unsigned 32-bit", "Boolean", "entity", ... ; "none" for a type outside the store's table.
std::string_view storeAccessName(QXStoreKind kind);

namespace tr_keys_internal {

std::string entityClassName(const std::type_info& type);

template <typename T>
std::string declaredTypeName() {
  if constexpr (std::is_same_v<T, std::uint64_t>) return "NSUInteger";
  else if constexpr (std::is_same_v<T, std::int64_t>) return "NSInteger";
  else if constexpr (std::is_same_v<T, std::uint32_t>) return "unsigned int";
  else if constexpr (std::is_same_v<T, std::int32_t>) return "int";
  else if constexpr (std::is_same_v<T, std::uint8_t>) return "unsigned char";
  else if constexpr (std::is_same_v<T, bool>) return "BOOL";
  else if constexpr (std::is_same_v<T, float>) return "float";
  else if constexpr (std::is_same_v<T, std::string>) return "string";
  else if constexpr (std::is_same_v<T, CGRect>) return "CGRect";
  else if constexpr (std::is_same_v<T, CGSize>) return "CGSize";
  else if constexpr (std::is_same_v<T, CGPoint>) return "CGPoint";
  else return entityClassName(typeid(typename T::element_type));
}

template <typename T>
TRRowValue toRow(const typename QXStoreAccess<T>::Value& value) {
  constexpr QXStoreKind kind = storeKindOf<T>();
  if constexpr (kind == QXStoreKind::Signed) return static_cast<std::int64_t>(value);
  else if constexpr (kind == QXStoreKind::Unsigned) return static_cast<std::uint64_t>(value);
  else if constexpr (kind == QXStoreKind::Entity)
    return std::shared_ptr<const framework::runtime::QXCoreJSONProperty>(value);
  else if constexpr (kind == QXStoreKind::Unsupported || kind == QXStoreKind::Double) return std::monostate{};
  else return value;
}

// A value of the wrong alternative gives the type's zero value.
template <typename T>
typename QXStoreAccess<T>::Value fromRow(const TRRowValue& row) {
  constexpr QXStoreKind kind = storeKindOf<T>();
  using Value = typename QXStoreAccess<T>::Value;
  if constexpr (kind == QXStoreKind::Signed) {
    const auto* held = std::get_if<std::int64_t>(&row);
    return held ? static_cast<T>(*held) : T{};
  } else if constexpr (kind == QXStoreKind::Unsigned) {
    const auto* held = std::get_if<std::uint64_t>(&row);
    return held ? static_cast<T>(*held) : T{};
  } else if constexpr (kind == QXStoreKind::Entity) {
    using Entity = typename T::element_type;
    const auto* held = std::get_if<std::shared_ptr<const framework::runtime::QXCoreJSONProperty>>(&row);
    if (held == nullptr || !*held) return nullptr;
    if (auto same = std::dynamic_pointer_cast<const Entity>(*held)) return std::const_pointer_cast<Entity>(same);
    return std::make_shared<Entity>((*held)->coreJSONObject());
  } else if constexpr (kind == QXStoreKind::Unsupported || kind == QXStoreKind::Double) {
    return Value{};
  } else {
    const auto* held = std::get_if<Value>(&row);
    return held ? *held : Value{};
  }
}

}  // namespace tr_keys_internal

}  // namespace app::runtime_system

#define TR_NODE_GETTER(name, ...)                                                          \
  ::app::runtime_system::QXStoreAccess<__VA_ARGS__>::Value name() const {                 \
    return this->template getProperty<__VA_ARGS__>(#name);                                \
  }
#define TR_NODE_ACCESSORS_RO(name, Name, ...) TR_NODE_GETTER(name, __VA_ARGS__)
#define TR_NODE_ACCESSORS_CA(name, Name, ...)
#define TR_NODE_ACCESSORS_RW(name, Name, ...)                                              \
  TR_NODE_GETTER(name, __VA_ARGS__)                                                        \
  void set##Name(::app::runtime_system::QXStoreAccess<__VA_ARGS__>::Param value) const {  \
    this->template setProperty<__VA_ARGS__>(#name, value);                                 \
  }
#define TR_NODE_ACCESSORS(name, Name, access, ...) TR_NODE_ACCESSORS_##access(name, Name, __VA_ARGS__)

#define TR_NODE_SETTER_RO(name, ...) nullptr
#define TR_NODE_SETTER_CA(name, ...) TR_NODE_SETTER_RW(name, __VA_ARGS__)
#define TR_NODE_SETTER_RW(name, ...)                                                                         \
  [](const ::app::runtime_system::QXCoreStateSystem& node, const ::app::runtime_system::TRRowValue& value) { \
    node.template setProperty<__VA_ARGS__>(#name, ::app::runtime_system::tr_keys_internal::fromRow<__VA_ARGS__>(value)); \
  }
#define TR_NODE_ROW(name, Name, access, ...)                                                                   \
  ::app::runtime_system::TRKeyRow{                                                                             \
      #name, ::app::runtime_system::TRAccess::access, ::app::runtime_system::storeKindOf<__VA_ARGS__>(),       \
      &::app::runtime_system::tr_keys_internal::declaredTypeName<__VA_ARGS__>,                                 \
      [](const ::app::runtime_system::QXCoreStateSystem& node) {                                               \
        return ::app::runtime_system::tr_keys_internal::toRow<__VA_ARGS__>(node.template getProperty<__VA_ARGS__>(#name)); \
      },                                                                                                       \
      TR_NODE_SETTER_##access(name, __VA_ARGS__)},

#define TR_NODE_KEYS(TABLE)                                                                  \
 public:                                                                                     \
  static inline const ::app::runtime_system::TRKeyRow kKeyRows[] = {TABLE(TR_NODE_ROW)};    \
  TABLE(TR_NODE_ACCESSORS)
