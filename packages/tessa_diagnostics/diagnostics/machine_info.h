// `MachineInfo`: the machine, operating-system, application and display summary "SysInfo.json",
// one indented JSON object. Carries no data of its own.
#pragma once

#include <string>

#include "tessa_diagnostics/archive.h"
#include "tessa_diagnostics/diagnostic.h"
#include "tessa_identity/app_info.h"
#include "tessa_sysinfo/machine.h"
#include "tessa_sysinfo/system_version.h"

namespace tessa_diagnostics::diagnostics {

// The document for `app_info` at `now` (UTC) with the given machine and system; the writer's
// failure text when it cannot be written.
std::expected<std::string, std::string> sysinfo_json(const tessa_identity::AppInfo& app_info, TimePoint now,
                                                     const tessa_sysinfo::machine::MachineInfo& machine,
                                                     const tessa_sysinfo::SystemVersion& system);

class MachineInfo final : public Diagnostic {
 public:
  std::string id() const override { return "MachineInfo (tessa-sysinfo)"; }
  // The machine as tessa_sysinfo reads it now; the reporter's clock for the date.
  std::expected<DiagnosticOutput, Error> run(const Reporter& reporter) const override;
};

}  // namespace tessa_diagnostics::diagnostics
