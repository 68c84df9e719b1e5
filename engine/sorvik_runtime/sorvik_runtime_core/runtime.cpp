/*
 * Brings a store's recorded schema version up to the one the code expects, or refuses to. The
 * number is read, compared and then advanced one step at a time. An error ends the sequence at
 * once and leaves the steps already recorded in place.
 */
#include "sorvik_runtime/sorvik_runtime_core/runtime.h"

#include "sorvik_utils/log.h"

namespace sorvik_runtime_core::runtime {
namespace {
constexpr std::string_view kRuntimeTarget = "sorvik_runtime_core::runtime";
constexpr auto kRuntimePersistent = store::StorageKind::Persistent;
}  // namespace

std::expected<void, migration::Error> gate_and_step(store::StateStore& store, std::uint32_t current_version,
                                                    std::string_view type_name, const MigrateStep& migrate) {
  auto& inner = *store.inner();
  std::uint32_t version = current_version;
  if (auto stored = inner.db(kRuntimePersistent).value_for_key<std::uint32_t>(kVersionKey); stored) {
    version = *stored;
  } else if (stored.error().is_invalid_keypath()) {
    // A store without a version key is taken to be at the current version, so no step runs for it.
    if (auto written = inner.set_value_for_key(kVersionKey, current_version, kRuntimePersistent); !written) {
      return std::unexpected(migration::Error(std::move(written.error())));
    }
  } else {
    // Other read errors stop here, so a version that cannot be read is not overwritten.
    return std::unexpected(migration::Error(std::move(stored.error())));
  }

  if (version > current_version) {
    return std::unexpected(migration::Error(migration::DowngradeNeeded{version, current_version}));
  }
  while (version < current_version) {
    if (auto stepped = migrate(store, version); !stepped) return std::unexpected(std::move(stepped.error()));
    sorvik_utils::log::info(kRuntimeTarget, "successfully migrated {} from v{} to v{}", type_name, version, version + 1);
    // Recorded after each step so that a retry resumes at the failed one: going from 1 to 3, a
    // failure in the step from 2 leaves 2 stored.
    if (auto written = inner.set_value_for_key(kVersionKey, version + 1, kRuntimePersistent); !written) {
      return std::unexpected(migration::Error(std::move(written.error())));
    }
    ++version;
  }
  return {};
}

}  // namespace sorvik_runtime_core::runtime
