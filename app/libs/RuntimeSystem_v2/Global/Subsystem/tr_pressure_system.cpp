/*
 * Picks the active pressure curve by a stored index, either from a repository of curves or as the
 * single custom curve. Both objects are read through loadOnce and written through keepAndWrite,
 * which share the cached pointers and log failures instead of returning them. The index is not
 * cached here: it is read through its getter on each call, so it can change while the decoded
 * curves stay the same.
 */
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_pressure_system.h"

#include <fmt/format.h>

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_key_resets.h"

namespace app::runtime_system {

using framework::foundation::QXLogLevel;

namespace {

// The failure text is parsed at run time because of fmt::runtime, so a malformed one compiles and
// throws only when an error is being logged. It needs one {} for the error's description.
template <typename Entity>
void loadOnce(const TRPressureSystem& node, std::shared_ptr<Entity>& cache, std::string_view key,
              std::string_view failure) {
  if (cache) return;
  platform::foundation::QXError error;
  cache = node.core()->objectForKeyPath<Entity>(node.coreKeyPathForKey(key), &error);
  if (!cache) node.log().write(QXLogLevel::Error, fmt::format(fmt::runtime(failure), error.description));
}

template <typename Entity>
void keepAndWrite(const TRPressureSystem& node, std::shared_ptr<Entity>& cache, std::shared_ptr<Entity> value,
                  std::string_view key, std::string_view failure) {
  // The cache changes before the write, so a null value empties it and the next getter call goes
  // back to the store.
  cache = std::move(value);
  platform::foundation::QXError error;
  const bool written = cache ? node.core()->setObject(*cache, node.coreKeyPathForKey(key), &error) : false;
  // With a null value nothing is written and the stored object stays as it was; this error gives
  // the log line its reason.
  if (!cache) error = {"QXCoreStateSync", 0, "nil is not an entity"};
  if (!written) node.log().write(QXLogLevel::Error, fmt::format(fmt::runtime(failure), error.description));
}

}  // namespace

std::shared_ptr<QXCurveRepository> TRPressureSystem::pressureCurveRepository() {
  loadOnce(*this, repository_, "pressureCurveRepository", "Failed to fetch pressure curve repo: {}");
  return repository_;
}

void TRPressureSystem::setPressureCurveRepository(std::shared_ptr<QXCurveRepository> repository) {
  keepAndWrite(*this, repository_, std::move(repository), "pressureCurveRepository", "Failed to set curve repository: {}");
}

std::shared_ptr<TRRuntimePressureCurve> TRPressureSystem::customPressureCurve() {
  loadOnce(*this, custom_, "customPressureCurve", "Failed to fetch custom pressure curve: {}");
  return custom_;
}

void TRPressureSystem::setCustomPressureCurve(std::shared_ptr<TRRuntimePressureCurve> curve) {
  keepAndWrite(*this, custom_, std::move(curve), "customPressureCurve", "Failed to set custom curve: {}");
}

std::shared_ptr<TRRuntimePressureCurve> TRPressureSystem::activePressureCurve() {
  const std::int32_t index = activePressureCurveIndex();
  // Tested before the range check below, which would otherwise turn -1 into the first curve.
  if (index == kTRCustomPressureCurveIndex) return customPressureCurve();
  const auto repository = pressureCurveRepository();
  if (!repository) return nullptr;
  // With three curves, index 2 gives the last one, while 3 or -2 falls back to the first.
  if (index < 0 || static_cast<std::size_t>(index) >= repository->count()) return repository->firstObject();
  return repository->objectAtIndex(static_cast<std::size_t>(index));
}

// Writes only the index. A missing repository counts as not found, and a curve that is not found
// is not saved as the custom one: customPressureCurve() goes on answering with the curve it had.
void TRPressureSystem::setActivePressureCurve(const TRRuntimePressureCurve& curve) {
  const auto repository = pressureCurveRepository();
  const std::size_t position = repository ? repository->indexOfObject(curve) : kTRNotFound;
  // Not found keeps its low 32 bits: -1, the custom curve.
  setActivePressureCurveIndex(static_cast<std::int32_t>(static_cast<std::uint32_t>(position)));
}

void TRPressureSystem::resetToDefault() {
  // Makes the next customPressureCurve() decode the stored curve again; the cached repository is
  // kept.
  custom_.reset();
  resetNodeKeysInOrder(*this, {"smoothingFactor", "smoothingEnabled", "lastRawPressure", "lastSmoothedPressure",
                               "activePressureCurveIndex"});
}

void TRPressureSystem::resetPropertyToDefault(std::string_view name) {
  QXCoreStateSystem::resetPropertyToDefault(name);
  // Without this the getter would go on returning the curve decoded before the reset.
  if (name == "customPressureCurve") custom_.reset();
}

}  // namespace app::runtime_system
