/*
 * Gathers the application's recent log files into one folder entry of the support report.
 * Logs::run derives a glob pattern from the application's identity, then passes it with an age
 * filter to container_from_glob, and container_output wraps the result under the diagnostic's id.
 * The cutoff is taken once from the reporter's clock, so all files are measured against the same
 * moment.
 */
#include <sys/stat.h>

#include <chrono>

#include "sorvik_utils/log.h"
#include "tessa_diagnostics/diagnostics/log_files.h"
#include "tessa_diagnostics/files.h"
#include "tessa_diagnostics/internal/log_folder.h"
#include "tessa_diagnostics/internal/log_target.h"
#include "tessa_diagnostics/reporter.h"

namespace tessa_diagnostics::diagnostics {

namespace {

constexpr std::chrono::seconds kMaxLogAge{604800};

// The modification time, none when the file cannot be examined.
std::optional<TimePoint> modified_at(const std::filesystem::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return TimePoint(std::chrono::duration_cast<TimePoint::duration>(std::chrono::seconds(st.st_mtim.tv_sec) +
                                                                   std::chrono::nanoseconds(st.st_mtim.tv_nsec)));
}

}  // namespace

std::expected<DiagnosticOutput, Error> Logs::run(const Reporter& reporter) const {
  const auto pattern = internal::identity_log_pattern(reporter.app_info().identity, ".log",
                                                      "failed to get logs directory for {}", "Using logs dir: {}");
  // Empty Data means no member, so a missing log folder does not count as a failure.
  if (!pattern) return DiagnosticOutput{Data{}, id()};
  const auto cutoff = reporter.now() - kMaxLogAge;
  const auto recent = [&](const std::filesystem::path& path, const std::string& name) {
    // The file being written to now, whatever its date.
    if (name.find("rCURRENT") != std::string::npos) return true;
    const auto modified = modified_at(path);
    // A file exactly at the cutoff is kept, and so is one whose time cannot be read. With now at
    // 10 May 12:00, a file from 3 May 11:59 is skipped and one from 12:00 is taken.
    if (modified && *modified < cutoff) {
      sorvik_utils::log::debug(internal::kLogTarget, "skipping old log file: {}", name);
      return false;
    }
    return true;
  };
  return container_output(id(), container_from_glob(*pattern, recent));
}

}  // namespace tessa_diagnostics::diagnostics
