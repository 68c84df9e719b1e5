/*
 * Collects the outputs of a list of diagnostics into one zip archive. Building a report takes the
 * time once, names both the folder and the archive from it, then runs the diagnostics in the order
 * they were appended, passing each the reporter itself. Whatever a diagnostic returns is flattened
 * into archive members and committed before the next one starts. A diagnostic that fails costs its
 * own output and nothing else, while a failure to write or commit ends the report with that error.
 */
#include "tessa_diagnostics/reporter.h"

#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "sorvik_utils/log.h"
#include "tessa_diagnostics/internal/log_target.h"
#include "tessa_sysinfo/dirs.h"

namespace tessa_diagnostics {

using internal::kLogTarget;

namespace {

std::string blanks_to_dashes(std::string text) {
  std::ranges::replace(text, ' ', '-');
  return text;
}

// "%FT%H-%M-%SUTC" of the UTC calendar fields: no colon, so that it can name files.
std::string report_timestamp(TimePoint at) {
  const std::time_t seconds = std::chrono::system_clock::to_time_t(at);
  std::tm fields{};
  ::gmtime_r(&seconds, &fields);
  // The text takes 22 characters for a four-digit year, as in "2024-05-01T13-45-12UTC". The string
  // is built from the length strftime returns.
  char text[64];
  const std::size_t n = std::strftime(text, sizeof text, "%FT%H-%M-%SUTC", &fields);
  return std::string(text, n);
}

}  // namespace

std::string project_path(const tessa_identity::BundleID& bundle_id) {
  std::string out;
  // Empty parts are skipped so that no stray dot appears: "com", "My Org", "App" give
  // "com.My-Org.App", and without the qualifier "My-Org.App".
  for (const auto& part :
       {bundle_id.qualifier(), blanks_to_dashes(bundle_id.organization()), blanks_to_dashes(bundle_id.name())}) {
    if (part.empty()) continue;
    if (!out.empty()) out += '.';
    out += part;
  }
  return out;
}

std::expected<Reporter, Error> Reporter::create(tessa_identity::AppInfo app_info, Clock clock) {
  // Taken before `app_info` is moved into the reporter below.
  const auto bundle_id = app_info.identity.bundle_id();
  const auto data = tessa_sysinfo::dirs::data_dir();
  const auto cache = tessa_sysinfo::dirs::cache_dir();
  // An unknown cache folder gives this error as well, not just an unknown data folder.
  if (!data || !cache) return std::unexpected(Error{InvalidProjectIdentity{bundle_id.to_string()}});
  const auto project = project_path(bundle_id);
  return Reporter(std::move(app_info), ProjectDirs{*data / project, *cache / project}, std::move(clock));
}

Reporter& Reporter::diagnostic(const Diagnostic& diagnostic) {
  diagnostic_list_.push_back(&diagnostic);
  return *this;
}

Reporter& Reporter::diagnostics(std::span<const Diagnostic* const> diagnostics) {
  diagnostic_list_.insert(diagnostic_list_.end(), diagnostics.begin(), diagnostics.end());
  return *this;
}

std::expected<std::filesystem::path, Error> Reporter::build_report() const {
  const auto timestamp = report_timestamp(clock_());
  const auto folder = project_dirs_.application_support / "reports" / timestamp;
  std::error_code ec;
  // An existing folder is no error here, so a second report in the same second shares it and the
  // archive's name keeps the two apart.
  std::filesystem::create_directories(folder, ec);
  if (ec) return std::unexpected(Error{Io{sorvik_utils::io::IoError::from_errno(ec.value())}});

  auto archive = Archive::create(folder, fmt::format("{}_{}", app_info_.identity.filename(), timestamp), clock_);
  if (!archive) return std::unexpected(archive.error());

  for (const Diagnostic* diagnostic : diagnostic_list_) {
    const auto id = diagnostic->id();
    sorvik_utils::log::info(kLogTarget, "About to run the {} diagnostic", id);
    // The whole output is returned before anything is added, so a failing run leaves no members
    // behind.
    auto output = diagnostic->run(*this);
    if (!output) {
      sorvik_utils::log::error(kLogTarget, "The {} diagnostic failed: {}, continuing...", id,
                               output.error().to_string());
      continue;
    }
    auto added = process_output(*archive, id, output->name, std::move(output->data));
    if (!added) {
      // Keep what was added before the failure, as far as the file still takes it.
      if (auto committed = archive->commit(); !committed) {
        // This second error goes to stderr because the caller gets the one that stopped the
        // report.
        std::fprintf(stderr, "%s\n", committed.error().to_string().c_str());
      }
      return std::unexpected(added.error());
    }
    if (auto committed = archive->commit(); !committed) return std::unexpected(committed.error());
  }
  return archive->path();
}

std::expected<void, Error> Reporter::process_output(Archive& archive, std::string_view id, std::string_view path,
                                                    DiagnosticData data) const {
  if (auto* file = std::get_if<Data>(&data)) {
    // Nested entries come through here too, so a container whose files are all empty still leaves
    // its folder entry.
    if (file->bytes.empty()) {
      sorvik_utils::log::info(kLogTarget, "Skipping {}'s empty output", id);
      return {};
    }
    return archive.add_file(path, std::move(file->bytes));
  }
  if (auto added = archive.add_folder(path); !added) return added;
  for (auto& entry : std::get<Container>(data).entries) {
    auto added = process_output(archive, id, fmt::format("{}/{}", path, entry.name), std::move(entry.data));
    if (!added) return added;
  }
  return {};
}

}  // namespace tessa_diagnostics
