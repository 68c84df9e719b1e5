// `OsSystemProfile`: the hardware profile of the machine as "system_profile.xml", the output of
// `lshw -xml` (its error output dropped). A program that runs past the limit is killed.
#pragma once

#include <chrono>
#include <filesystem>

#include "tessa_diagnostics/diagnostic.h"

namespace tessa_diagnostics::diagnostics {

class OsSystemProfile final : public Diagnostic {
 public:
  static constexpr std::chrono::milliseconds kDefaultLimit{60000};

  // `program` is started by this absolute path with the one argument "-xml".
  explicit OsSystemProfile(std::filesystem::path program = "/usr/bin/lshw",
                           std::chrono::milliseconds limit = kDefaultLimit) :
      program_(std::move(program)), limit_(limit) {}

  std::string id() const override { return "OsSystemProfile (system_profiler)"; }
  // Io when the program cannot be started; Diagnosis when it fails, is signalled or is killed.
  std::expected<DiagnosticOutput, Error> run(const Reporter& reporter) const override;

 private:
  std::filesystem::path program_;
  std::chrono::milliseconds limit_;
};

}  // namespace tessa_diagnostics::diagnostics
