/*
 * Walks a system and its nested systems and builds the dictionary to be stored, leaving out
 * whatever yields nothing. The side filter goes down the tree unchanged, while includeDefault can
 * only turn from false to true on the way, so a nested system may be written in full inside a
 * parent that is not.
 */
#include "app/libs/RuntimeSystem_v2/Storage/qx_runtime_system_storage.h"

#include <optional>

namespace app::runtime_system {
namespace {

QXPlist persistentPlistValueForProperty(const QXRuntimeProperty& property, QXRuntimePropertyTruth truth,
                                        bool includeDefault) {
  if (property.storage() == QXRuntimePropertyStorageTransient) return {};
  const auto owner = property.truth();
  const bool anySide = truth != QXRuntimePropertyTruthClient && truth != QXRuntimePropertyTruthServer;
  if (!anySide && owner != truth && owner != QXRuntimePropertyTruthPrivate) return {};
  if (!includeDefault && property.isDefault()) return {};
  // An absent result tells the caller to skip the property, so one that passed the filters but has
  // no value must return the placeholder or it would be lost.
  auto value = property.plistValue();
  return value.isAbsent() ? QXRuntimeSystem::nilPlistPlaceholder() : value;
}

std::optional<QXPlistDictionary> persistentPlistRepresentation(const QXRuntimeSystem& system,
                                                               QXRuntimePropertyTruth truth, bool includeDefault) {
  if (!includeDefault && system.isDefault()) return std::nullopt;
  // One changed object switches defaults on for this system and, through the argument passed
  // below, for the systems nested in it.
  if (!includeDefault && system.atomic()) {
    for (const auto& object : system.allObjects()) includeDefault = includeDefault || !object->isDefault();
  }
  QXPlistDictionary out;
  system.forEachChild([&](const std::string& identifier, QXRuntimeSystem* nested, QXRuntimeProperty* property) {
    if (nested) {
      if (auto form = persistentPlistRepresentation(*nested, truth, includeDefault)) out.emplace(identifier, *form);
      return;
    }
    auto value = persistentPlistValueForProperty(*property, truth, includeDefault);
    if (!value.isAbsent()) out.emplace(identifier, std::move(value));
  });
  if (out.empty()) return std::nullopt;
  return out;
}

}  // namespace

QXPlistDictionary persistentPlistRepresentationForTruth(const QXRuntimeSystem& system, QXRuntimePropertyTruth truth) {
  return persistentPlistRepresentation(system, truth, false).value_or(QXPlistDictionary{});
}

}  // namespace app::runtime_system
