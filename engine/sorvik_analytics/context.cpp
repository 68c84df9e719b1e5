#include "sorvik_analytics/context.h"

namespace sorvik_analytics::context {

namespace json = sorvik_utils::json;

json::Value build_context(const AnalyticsAppInfo& app, const std::string& session_id,
                          const tessa_sysinfo::SystemVersion& system,
                          const std::optional<tessa_sysinfo::machine::MachineInfo>& machine) {
  json::Object out;
  out["sessionId"] = session_id;
  out["app"] = json::Object{{"build", app.build}, {"name", app.name}, {"namespace", app.namespace_}, {"version", app.version}};
  out["os"] = json::Object{{"name", std::string(tessa_sysinfo::to_string(system.system))},
                           {"version", system.version.to_string()}};
  out["library"] = json::Object{{"name", std::string(kLibraryName)}, {"version", std::string(kLibraryVersion)}};
  if (machine) {
    out["device"] = json::Object{
        {"manufacturer", machine->manufacturer}, {"model", machine->model}, {"type", std::string(kDeviceType)}};
  }
  return out;
}

}  // namespace sorvik_analytics::context
