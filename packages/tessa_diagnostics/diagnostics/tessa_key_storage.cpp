/*
 * Asks the key store about three variants in a fixed order and gathers the exported text of those
 * that exist into one container. A variant that is absent or cannot be exported is logged and
 * passed over, so the container may be empty.
 */
#include "tessa_diagnostics/diagnostics/tessa_key_storage.h"

#include <fmt/core.h>

#include "sorvik_utils/log.h"
#include "tessa_diagnostics/internal/log_target.h"
#include "tessa_diagnostics/reporter.h"
#include "tessa_key_store/tessa_key_storage.h"

namespace tessa_diagnostics::diagnostics {

std::expected<DiagnosticOutput, Error> TessaKeyStorage::run(const Reporter& reporter) const {
  using tessa_key_store::Variant;
  const auto stem = reporter.app_info().identity.filename();
  Container stores;
  for (const Variant variant : {Variant::None, Variant::Client, Variant::Server}) {
    const auto variant_name = tessa_key_store::variant_debug_name(variant);
    // Checked before the export so that an absent store leaves a trace line and not an error.
    if (!tessa_key_store::TessaKeyStorage::exists(stem, variant)) {
      sorvik_utils::log::trace(internal::kLogTarget, "No store for variant {}, skipping.", variant_name);
      continue;
    }
    auto exported = tessa_key_store::TessaKeyStorage::export_file(stem, variant);
    if (!exported) {
      sorvik_utils::log::error(internal::kLogTarget, "Failed to export key store: {}", exported.error().to_string());
      // One store that fails to export must not cost the report the others.
      continue;
    }
    stores.entries.push_back(
        DiagnosticOutput{Data{std::move(*exported)}, fmt::format("TessaKeyStore-{}.json", variant_name)});
  }
  return DiagnosticOutput{std::move(stores), id()};
}

}  // namespace tessa_diagnostics::diagnostics
