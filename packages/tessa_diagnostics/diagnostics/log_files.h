// The diagnostics that put log files into the report, each a folder entry named like its id with
// one member per file taken:
// - `Logs`: "<stem>*.log" of the identity's log folder (the user's log folder / "Tessaron" /
//   stem), modified within the last 7 days, or whose name holds "rCURRENT";
// - `Tracings`: "<stem>*.jsonl" of the same folder, the engine's daily files, unless the name's
//   date is more than 7 days before today's local date;
// - `SupportInstallerLogs`: every "*.log" of the user's log folder / organization.
// Without a log folder each warns and contributes nothing. They carry no data of their own.
#pragma once

#include "tessa_diagnostics/diagnostic.h"

namespace tessa_diagnostics::diagnostics {

class Logs final : public Diagnostic {
 public:
  std::string id() const override { return "Logs"; }
  std::expected<DiagnosticOutput, Error> run(const Reporter& reporter) const override;
};

class Tracings final : public Diagnostic {
 public:
  std::string id() const override { return "Tracings"; }
  std::expected<DiagnosticOutput, Error> run(const Reporter& reporter) const override;
};

class SupportInstallerLogs final : public Diagnostic {
 public:
  std::string id() const override { return "Support Installer Logs"; }
  std::expected<DiagnosticOutput, Error> run(const Reporter& reporter) const override;
};

}  // namespace tessa_diagnostics::diagnostics
