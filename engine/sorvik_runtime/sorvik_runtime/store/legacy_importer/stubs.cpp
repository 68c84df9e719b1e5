// Placeholder bodies until the legacy import lands.
#include "sorvik_runtime/sorvik_runtime/store/legacy_importer.h"
namespace sorvik_runtime::store::legacy_importer {
std::expected<void, Error> import_legacy_statesync_storage(const std::filesystem::path&, GlobalState&) {
  return {};
}
std::expected<void, Error> import_legacy_secret(const std::filesystem::path&, GlobalState&) {
  return {};
}
}  // namespace sorvik_runtime::store::legacy_importer
