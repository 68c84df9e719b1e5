/*
 * Builds the immutable type records that the state bridge caches per keypath, and renders them as
 * text for logs. Two factories fill in a tag with either a class or a struct type. The third
 * starts from the engine's own record and hands its result to the custom type processor, whose
 * answer is what the caller receives.
 */
#include "framework/Runtime/qx_core_state_sync_type_info.h"

#include <fmt/format.h>

#include "framework/Foundation/qx_weak_observer_repository.h"
#include "framework/Runtime/qx_core_custom_type_processor.h"

namespace framework::runtime {

std::string structTypeName(QXCoreStateSyncStructType structType) {
  switch (structType) {
    case QXCoreStateSyncStructType::Undefined: return "Undefined";
    case QXCoreStateSyncStructType::Size: return "Size";
    case QXCoreStateSyncStructType::Rect: return "Rect";
  }
  // Reached only by a value outside the enumerators, such as 3 cast to the enum.
  return "";
}

QXCoreStateSyncTypeInfo::QXCoreStateSyncTypeInfo(std::int32_t tag, const std::type_info* objectClass,
                                                 QXCoreStateSyncStructType structType,
                                                 std::optional<std::string> coreTypeName)
    : sorvikType_(tag), objectClass_(objectClass), structType_(structType), coreTypeName_(std::move(coreTypeName)) {}

std::shared_ptr<const QXCoreStateSyncTypeInfo> QXCoreStateSyncTypeInfo::typeInfoWithTag(
    std::int32_t tag, const std::type_info* objectClass) {
  return std::make_shared<const QXCoreStateSyncTypeInfo>(tag, objectClass, QXCoreStateSyncStructType::Undefined,
                                                         std::nullopt);
}

std::shared_ptr<const QXCoreStateSyncTypeInfo> QXCoreStateSyncTypeInfo::typeInfoWithTag(
    std::int32_t tag, QXCoreStateSyncStructType structType) {
  return std::make_shared<const QXCoreStateSyncTypeInfo>(tag, nullptr, structType, std::nullopt);
}

std::shared_ptr<const QXCoreStateSyncTypeInfo> QXCoreStateSyncTypeInfo::typeInfoWithCoreType(
    const SorvikType& coreType) {
  const auto tag = static_cast<std::int32_t>(coreType.tag);
  std::optional<std::string> name;
  // The name is copied into a string, so the info does not depend on the engine's record staying
  // alive. A name on any other tag is dropped.
  if (tag == SorvikTypeCustom && coreType.name != nullptr) name = coreType.name;
  return QXCoreCustomTypeProcessor::adjustedTypeInfo(std::make_shared<const QXCoreStateSyncTypeInfo>(
      tag, nullptr, QXCoreStateSyncStructType::Undefined, std::move(name)));
}

std::string QXCoreStateSyncTypeInfo::description() const {
  // The class pointer is tested first because infos made from a struct type or an engine record
  // start with none; those print "nil".
  return fmt::format("<QXCoreStateSyncTypeInfo: type={} class={} structType={}>", sorvikType_,
                     objectClass_ != nullptr ? foundation::demangledName(objectClass_->name()) : "nil",
                     structTypeName(structType_));
}

}  // namespace framework::runtime
