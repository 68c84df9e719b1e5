// `UserDefaults`: the application's persistent defaults, "<bundle id>.plist" of the user's
// preferences folder as the user-defaults stand-in keeps it, as an XML property list in the folder
// entry "UserDefaults" (empty when there are none). Not part of the framework's report.
#pragma once

#include "tessa_diagnostics/diagnostic.h"

namespace tessa_diagnostics::diagnostics {

class UserDefaults final : public Diagnostic {
 public:
  std::string id() const override { return "UserDefaults"; }
  // Diagnosis "Failed to serialize persistent domain for <bundle id>: ..." when the file cannot
  // be read or written again.
  std::expected<DiagnosticOutput, Error> run(const Reporter& reporter) const override;
};

}  // namespace tessa_diagnostics::diagnostics
