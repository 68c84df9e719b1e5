// DDC/CI VCP queries of a display. None is made on this platform.
#pragma once

#include <cstdint>
#include <map>

namespace tessa_sysinfo::monitor::vcp_query {

struct VcpInfo {
  bool capabilities_success = false;
  std::map<std::uint8_t, bool> opcode_successes;  // VCP opcode → whether its query succeeded
};

inline VcpInfo monitor_vcp_info() { return {}; }

}  // namespace tessa_sysinfo::monitor::vcp_query
