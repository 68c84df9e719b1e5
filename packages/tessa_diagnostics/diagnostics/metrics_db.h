// `MetricsDB`: the server's gauge samples as "metrics.csv" (id,timestamp,key,value, ordered by
// timestamp then id), exported beside the database and read back. The database is opened
// read-only and never changed; its path is what the server's recorder uses.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "tessa_diagnostics/diagnostic.h"

namespace tessa_diagnostics::diagnostics {

// Writes the samples of `database` into `csv` (replacing it): the header with the first row, so an
// empty database gives an empty file. The failure's text when the database cannot be read or the
// file cannot be written.
std::expected<void, std::string> export_metrics(const std::filesystem::path& database,
                                                const std::filesystem::path& csv);

class MetricsDB final : public Diagnostic {
 public:
  // None when the server's log folder is unknown.
  explicit MetricsDB(std::optional<std::filesystem::path> database) : database_(std::move(database)) {}

  std::string id() const override { return "MetricsDB"; }
  std::expected<DiagnosticOutput, Error> run(const Reporter& reporter) const override;

 private:
  std::optional<std::filesystem::path> database_;
};

}  // namespace tessa_diagnostics::diagnostics
