// JSON form of the machine description, keys as the field names, in declaration order. Include
// only where JSON is written.
#pragma once

#include <nlohmann/json.hpp>

#include "tessa_monitor/monitor_json.h"
#include "tessa_sysinfo/machine.h"

namespace tessa_sysinfo::monitor::vcp_query {
inline void to_json(nlohmann::ordered_json& j, const VcpInfo& v) {
  nlohmann::ordered_json ops = nlohmann::ordered_json::object();
  for (const auto& [op, ok] : v.opcode_successes) ops[std::to_string(op)] = ok;
  j = nlohmann::ordered_json{{"capabilities_success", v.capabilities_success}, {"opcode_successes", ops}};
}
}  // namespace tessa_sysinfo::monitor::vcp_query

namespace tessa_sysinfo::monitor {
inline void to_json(nlohmann::ordered_json& j, const MonitorInfo& m) {
  j = nlohmann::ordered_json{
      {"name", m.name},
      {"resolution", {{"width", m.resolution.width}, {"height", m.resolution.height}}},
      {"dpi", {{"computed", {{"width", m.dpi.computed.width}, {"height", m.dpi.computed.height}}}}},
      {"vendor_info", m.vendor_info},
      {"vcp_info", m.vcp_info}};
}
}  // namespace tessa_sysinfo::monitor

namespace tessa_sysinfo::machine {
inline void to_json(nlohmann::ordered_json& j, const CpuInfo& c) {
  j = nlohmann::ordered_json{{"manufacturer", c.manufacturer}, {"name", c.name},
                             {"architecture", std::string(to_string(c.architecture))}, {"count", c.count},
                             {"core_count", c.core_count}, {"logical_core_count", c.logical_core_count}};
}
inline void to_json(nlohmann::ordered_json& j, const GpuInfo& g) {
  j = nlohmann::ordered_json{{"name", g.name}, {"state", std::string(to_string(g.state))},
                             {"video_ram_bytes", g.video_ram_bytes}};
}
inline void to_json(nlohmann::ordered_json& j, const MachineInfo& m) {
  j = nlohmann::ordered_json{{"manufacturer", m.manufacturer}, {"model", m.model}, {"cpu_info", m.cpu_info},
                             {"total_memory_bytes", m.total_memory_bytes}, {"gpus", m.gpus}, {"monitors", m.monitors}};
}
}  // namespace tessa_sysinfo::machine
