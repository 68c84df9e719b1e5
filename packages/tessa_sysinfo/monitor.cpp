/*
 * Flattens the enumerated displays into plain records, or wraps the enumeration's error in
 * InfoError and returns no partial list.
 */
#include "tessa_sysinfo/monitor.h"

#include "tessa_monitor/monitors.h"

namespace tessa_sysinfo::monitor {

std::expected<std::vector<MonitorInfo>, InfoError> monitor_list(
    std::shared_ptr<platform::coregraphics::DisplayList> list) {
  auto monitors = tessa_monitor::enum_monitors(std::move(list));
  if (!monitors) return std::unexpected(InfoError{monitors.error()});
  std::vector<MonitorInfo> out;
  for (const auto& m : *monitors) {
    // No VCP query is made, so vcp_info holds false and an empty map.
    out.push_back(MonitorInfo{m.name(), m.pixel_resolution(), m.dpi(), m.vendor_info(), vcp_query::monitor_vcp_info()});
  }
  return out;
}

}  // namespace tessa_sysinfo::monitor
