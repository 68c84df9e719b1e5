// The value type of one keypath as the state-store bridge caches it: the engine's type tag, the
// class a caller associates with the keypath, the struct type and, for custom types, the engine's
// type name. Immutable once made, so one info may be shared by every thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <typeinfo>

#include "sorvik/runtime.h"

namespace framework::runtime {

enum class QXCoreStateSyncStructType : std::uint64_t { Undefined = 0, Size = 1, Rect = 2 };

class QXCoreStateSyncTypeInfo {
 public:
  static std::shared_ptr<const QXCoreStateSyncTypeInfo> typeInfoWithTag(std::int32_t tag,
                                                                        const std::type_info* objectClass);
  static std::shared_ptr<const QXCoreStateSyncTypeInfo> typeInfoWithTag(std::int32_t tag,
                                                                        QXCoreStateSyncStructType structType);
  // The record's tag and, for a custom type, its name; passed through adjustedTypeInfo.
  static std::shared_ptr<const QXCoreStateSyncTypeInfo> typeInfoWithCoreType(const SorvikType& coreType);

  QXCoreStateSyncTypeInfo(std::int32_t tag, const std::type_info* objectClass, QXCoreStateSyncStructType structType,
                          std::optional<std::string> coreTypeName);

  std::int32_t sorvikType() const { return sorvikType_; }
  const std::type_info* objectClass() const { return objectClass_; }
  QXCoreStateSyncStructType structType() const { return structType_; }
  const std::optional<std::string>& coreTypeName() const { return coreTypeName_; }

  // "<QXCoreStateSyncTypeInfo: type=<tag> class=<class or nil> structType=<name>>".
  std::string description() const;

 private:
  std::int32_t sorvikType_;
  const std::type_info* objectClass_;
  QXCoreStateSyncStructType structType_;
  std::optional<std::string> coreTypeName_;
};

// "Undefined", "Size", "Rect"; empty above 2.
std::string structTypeName(QXCoreStateSyncStructType structType);

}  // namespace framework::runtime
