// Making a server manager for one flavour, and what the constructors return for each way that
// can fail.
#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string_view>

#include "sorvik/result.h"
#include "sorvik_ffi/server/handle.h"
#include "sorvik_runtime/sorvik_runtime_core/migration.h"
#include "sorvik_server/builder.h"
#include "sorvik_server/manager.h"

namespace sorvik_ffi_server::creation {

enum class Flavour { Desktop, KestrelSketch, Tovel };

// Why no manager was made, with the stored and known schema versions when the state store was
// written by a newer build.
struct Failure {
  sorvik_server::ServerManagerError error;
  std::optional<sorvik_runtime_core::migration::DowngradeNeeded> downgrade;

  static Failure from_builder(const sorvik_server::builder::Error& error);
};

// The versions of a state-load failure's text when a newer schema wrote the store. The builder
// keeps only the error's text, so this is where the typed cause is recovered.
std::optional<sorvik_runtime_core::migration::DowngradeNeeded> downgrade_in(std::string_view text);

using Made = std::expected<std::unique_ptr<sorvik_server_manager_t>, Failure>;

// Builds the flavour's manager; the display product's desktop flavour when the identity is it.
Made make(Flavour flavour, tessa_identity::AppInfo app_info);

// The constructors' result: on success the record goes to *server. Failures without a code of
// their own throw, for the boundary to turn into 3008.
SorvikResult to_result(Made made, sorvik_server_manager_t** server);

}  // namespace sorvik_ffi_server::creation
