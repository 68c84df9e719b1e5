// The attached displays in summary form.
#pragma once

#include <expected>
#include <memory>
#include <string>
#include <vector>

#include "platform/coregraphics/display_list.h"
#include "tessa_monitor/dpi.h"
#include "tessa_monitor/monitor.h"
#include "tessa_monitor/screen.h"
#include "tessa_sysinfo/error.h"
#include "tessa_sysinfo/monitor/vcp_query.h"

namespace tessa_sysinfo::monitor {

using vcp_query::VcpInfo;

struct MonitorInfo {
  std::string name;
  tessa_monitor::IntSize resolution;
  tessa_monitor::dpi::Dpi dpi;
  tessa_monitor::monitor::VendorInfo vendor_info;
  VcpInfo vcp_info;
};

// One entry per enumerated display, in enumeration order.
std::expected<std::vector<MonitorInfo>, InfoError> monitor_list(
    std::shared_ptr<platform::coregraphics::DisplayList> list = platform::coregraphics::system_display_list());

}  // namespace tessa_sysinfo::monitor
