/*
 * Writes a JSON summary of the application, operating system and machine for the support report.
 * MachineInfo::run collects the current values and passes them to sysinfo_json, which takes
 * everything as arguments and so gives the same text for the same input. The document is first
 * written in compact form and then indented as a whole.
 */
#include "tessa_diagnostics/diagnostics/machine_info.h"

#include <fmt/core.h>

#include "sorvik_utils/json/codec.h"
#include "sorvik_utils/json/indent.h"
#include "sorvik_utils/log.h"
#include "tessa_diagnostics/internal/log_target.h"
#include "tessa_diagnostics/reporter.h"
#include "tessa_sysinfo/machine_json.h"

namespace tessa_diagnostics::diagnostics {

std::expected<std::string, std::string> sysinfo_json(const tessa_identity::AppInfo& app_info, TimePoint now,
                                                     const tessa_sysinfo::machine::MachineInfo& machine,
                                                     const tessa_sysinfo::SystemVersion& system) {
  namespace json = sorvik_utils::json;
  std::string compact;
  compact.reserve(128);
  json::Writer w(compact);
  w.begin_object();
  w.key("report_type");
  w.string("sysinfo");
  w.key("report_date");
  // Brought to nanoseconds, whatever resolution the clock's TimePoint has.
  w.string(json::codec::format_timestamp(std::chrono::time_point_cast<std::chrono::nanoseconds>(now)));
  w.key("app");
  w.begin_object();
  w.key("prefix");
  w.null();
  w.key("name");
  w.string(tessa_identity::display_name(app_info.identity.app_identity));
  w.key("version");
  // The build follows the version as one more dotted part: version 2.5 and build 17 give "2.5.17".
  w.string(fmt::format("{}.{}", app_info.version, app_info.build));
  w.end_object();
  // This object is filled with constants only; nothing from app_info enters it.
  w.key("user");
  w.begin_object();
  w.key("uuid");
  w.string("");
  w.key("name");
  w.null();
  w.key("email");
  w.null();
  w.end_object();
  w.key("os");
  w.begin_object();
  w.key("platform");
  w.string(tessa_sysinfo::to_string(system.system));
  // Platform and name carry the same text, both from system.system.
  w.key("name");
  w.string(tessa_sysinfo::to_string(system.system));
  w.key("version");
  w.string(fmt::format("{}.{}.{}", system.version.major, system.version.minor, system.version.patch));
  w.key("build");
  w.string(system.version.build);
  w.end_object();
  w.key("machine");
  json::Codec<tessa_sysinfo::machine::MachineInfo>::write(w, machine);
  w.key("variant");
  w.string(tessa_identity::to_string(app_info.identity.build_variant));
  w.end_object();
  // The single check for the whole document: the calls above report nothing themselves, so the
  // text must not be used before this point.
  if (w.error()) return std::unexpected(*w.error());
  return json::indent(compact);
}

std::expected<DiagnosticOutput, Error> MachineInfo::run(const Reporter& reporter) const {
  auto bytes = sysinfo_json(reporter.app_info(), reporter.now(), tessa_sysinfo::machine::machine_info(),
                            tessa_sysinfo::system_version());
  if (!bytes) {
    // The writer's own text goes to the log; the returned error names only the diagnostic.
    sorvik_utils::log::error(internal::kLogTarget, "failed to serialize SysInfo json: {}", bytes.error());
    return std::unexpected(Error{Diagnosis{id()}});
  }
  return DiagnosticOutput{Data{std::move(*bytes)}, "SysInfo.json"};
}

}  // namespace tessa_diagnostics::diagnostics
