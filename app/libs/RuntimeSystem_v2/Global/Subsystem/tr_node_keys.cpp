/*
 * Supplies the two texts a key row needs for listings: a readable name for its store kind, and the
 * bare class name that declaredTypeName falls back on when the type is none of the plain ones.
 */
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_node_keys.h"

#include "framework/Foundation/qx_weak_observer_repository.h"

namespace app::runtime_system {

std::string_view storeAccessName(QXStoreKind kind) {
  switch (kind) {
    case QXStoreKind::Text: return "string";
    case QXStoreKind::Entity: return "entity";
    case QXStoreKind::Bool: return "Boolean";
    case QXStoreKind::Float: return "32-bit float";
    case QXStoreKind::Signed: return "signed 32-bit";
    case QXStoreKind::Unsigned: return "unsigned 32-bit";
    case QXStoreKind::Size: return "size";
    case QXStoreKind::Rect: return "rect";
    // toRow gives monostate for these two kinds, so no value passes through such a row.
    case QXStoreKind::Double:
    case QXStoreKind::Unsupported: break;
  }
  return "none";
}

namespace tr_keys_internal {

// Keeps what follows the last "::", so "a::b::Foo" gives "Foo"; a name without "::" comes back
// whole.
std::string entityClassName(const std::type_info& type) {
  std::string name = framework::foundation::demangledName(type.name());
  const auto last = name.rfind("::");
  return last == std::string::npos ? name : name.substr(last + 2);
}

}  // namespace tr_keys_internal

}  // namespace app::runtime_system
