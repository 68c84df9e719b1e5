// `Reporter`: holds the application's information and an ordered list of diagnostics, runs them
// one after another on the calling thread and writes what each returns into a new archive
// "<stem>_<T>.zip" in the folder reports/<T> of the application-support folder, T the start in UTC
// ("2024-05-01T13-45-12UTC"). A failing diagnostic is logged and left out.
#pragma once

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "tessa_diagnostics/archive.h"
#include "tessa_diagnostics/diagnostic.h"
#include "tessa_diagnostics/error.h"
#include "tessa_identity/app_info.h"
#include "tessa_tracing/clock.h"

namespace tessa_diagnostics {

// The application's per-user folders, named by the project path: qualifier, organization and name
// of its bundle identifier (blanks as "-", no variant, so every build variant shares them).
struct ProjectDirs {
  std::filesystem::path application_support;  // the data folder / project path
  std::filesystem::path cache;                // the cache folder / project path
};

// "q.o.n": the non-empty components joined by ".".
std::string project_path(const tessa_identity::BundleID& bundle_id);

class Reporter {
 public:
  // `new`: the folders for the identity's bundle identifier; InvalidProjectIdentity with its full
  // text when the user's data folder is unknown. `clock` gives the report's start and the members'
  // times, and what the age rules of the log diagnostics count from.
  static std::expected<Reporter, Error> create(tessa_identity::AppInfo app_info,
                                               Clock clock = tessa_tracing::system_now);

  // Appends to the list; the diagnostics must outlive the reporter.
  Reporter& diagnostic(const Diagnostic& diagnostic);
  Reporter& diagnostics(std::span<const Diagnostic* const> diagnostics);

  // A new report each call; the archive's full path. A second report in the same second gets its
  // own archive ("-2" before ".zip"). When writing a member fails the report stops with that error,
  // the members committed before it staying in the file.
  std::expected<std::filesystem::path, Error> build_report() const;

  // Adds `data` under `path`: a container as its folder entry, then its entries at "<path>/<name>";
  // empty data as nothing (logged with the diagnostic's `id`).
  std::expected<void, Error> process_output(Archive& archive, std::string_view id, std::string_view path,
                                            DiagnosticData data) const;

  const tessa_identity::AppInfo& app_info() const { return app_info_; }
  const ProjectDirs& project_dirs() const { return project_dirs_; }
  TimePoint now() const { return clock_(); }

 private:
  Reporter(tessa_identity::AppInfo app_info, ProjectDirs dirs, Clock clock) :
        app_info_(std::move(app_info)), project_dirs_(std::move(dirs)), clock_(std::move(clock)) {}

  tessa_identity::AppInfo app_info_;
  ProjectDirs project_dirs_;
  std::vector<const Diagnostic*> diagnostic_list_;
  Clock clock_;
};

}  // namespace tessa_diagnostics
