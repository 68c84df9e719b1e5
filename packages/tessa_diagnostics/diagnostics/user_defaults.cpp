/*
 * Loads the bytes of the application's property list, parses them and encodes the tree again as
 * XML for the report. Missing or empty data gives a successful, empty container. A failure to
 * load, parse or encode ends the run with a Diagnosis.
 */
#include "tessa_diagnostics/diagnostics/user_defaults.h"

#include <fmt/core.h>

#include "sorvik_utils/log.h"
#include "tessa_diagnostics/internal/log_target.h"
#include "tessa_diagnostics/reporter.h"
#include "tessa_prefs/plist_bytes.h"
#include "tessa_prefs/project_prefs.h"
#include "tessa_sysinfo/dirs.h"

namespace tessa_diagnostics::diagnostics {

std::expected<DiagnosticOutput, Error> UserDefaults::run(const Reporter& reporter) const {
  const auto bundle_id = reporter.app_info().bundle_id.to_string();
  // Shared by the three steps that can fail, so their errors differ only in the cause at the end.
  const auto failed = [&](const tessa_prefs::PrefsError& error) {
    return std::unexpected(Error{Diagnosis{fmt::format(
        "Failed to serialize {}: {}", fmt::format("persistent domain for {}", bundle_id), error.message())}});
  };
  Container children;
  const auto folder = tessa_sysinfo::dirs::config_dir();
  // Without a config folder an empty string stands in for the file, so both cases take the
  // not-found branch below.
  auto bytes = folder ? tessa_prefs::load_bytes(*folder / (bundle_id + ".plist")) : std::string();
  if (!bytes) return failed(bytes.error());
  if (bytes->empty()) {
    sorvik_utils::log::warn(internal::kLogTarget, "NSUserDefaults persistent domain not found for {}", bundle_id);
  } else {
    auto tree = tessa_prefs::parse(*bytes, tessa_prefs::PrefsFormat::Plist);
    if (!tree) return failed(tree.error());
    // encode receives a bare pointer into `tree`, which therefore has to outlive the call.
    auto xml = tessa_prefs::encode(static_cast<plist_t>(tree->get()), tessa_prefs::PrefsFormat::PlistXml);
    if (!xml) return failed(xml.error());
    children.entries.push_back(DiagnosticOutput{Data{std::move(*xml)}, bundle_id + ".plist"});
  }
  if (children.entries.empty()) {
    sorvik_utils::log::info(internal::kLogTarget, "No user defaults data collected; returning empty diagnostic.");
  }
  return DiagnosticOutput{std::move(children), id()};
}

}  // namespace tessa_diagnostics::diagnostics
