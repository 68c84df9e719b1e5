/*
 * Maps the machine description to JSON through constant tables, each pairing a key with a pointer
 * to the struct member it comes from. Every write below hands its value to the table for that
 * type. The keys are string literals apart from the C++ names, so renaming a struct field leaves
 * the output unchanged, while editing a literal changes it for whoever reads it.
 */
#include "tessa_sysinfo/machine_json.h"

#include "sorvik_utils/json/record.h"
#include "tessa_monitor/monitor_json.h"

namespace sorvik_utils::json::codec {
namespace {

using namespace tessa_sysinfo::machine;
using tessa_sysinfo::monitor::MonitorInfo;
using tessa_sysinfo::monitor::VcpInfo;

// The tables follow the order of the struct declarations, which the header promises for the
// output, so a new field belongs at its matching place here.
constexpr auto kVcpInfo = record<VcpInfo>("VcpInfo", member("capabilities_success", &VcpInfo::capabilities_success),
                                          member("opcode_successes", &VcpInfo::opcode_successes));

constexpr auto kMonitorInfo = record<MonitorInfo>("MonitorInfo", member("name", &MonitorInfo::name),
                                                  member("resolution", &MonitorInfo::resolution), member("dpi", &MonitorInfo::dpi),
                                                  member("vendor_info", &MonitorInfo::vendor_info), member("vcp_info", &MonitorInfo::vcp_info));

constexpr auto kCpuInfo = record<CpuInfo>("CpuInfo", member("manufacturer", &CpuInfo::manufacturer), member("name", &CpuInfo::name),
                                          member("architecture", &CpuInfo::architecture), member("count", &CpuInfo::count),
                                          member("core_count", &CpuInfo::core_count),
                                          member("logical_core_count", &CpuInfo::logical_core_count));

constexpr auto kGpuInfo = record<GpuInfo>("GpuInfo", member("name", &GpuInfo::name), member("state", &GpuInfo::state),
                                          member("video_ram_bytes", &GpuInfo::video_ram_bytes));

constexpr auto kMachineInfo = record<MachineInfo>(
    "MachineInfo", member("manufacturer", &MachineInfo::manufacturer), member("model", &MachineInfo::model),
    member("cpu_info", &MachineInfo::cpu_info), member("total_memory_bytes", &MachineInfo::total_memory_bytes),
    member("gpus", &MachineInfo::gpus), member("monitors", &MachineInfo::monitors));

}  // namespace

// Members of an explicit specialization are defined without a template prefix. The short type
// names come from the unnamed namespace above, whose names are visible in the enclosing one.
void Codec<VcpInfo>::write(Writer& w, const VcpInfo& v) { kVcpInfo.write(w, v); }
void Codec<MonitorInfo>::write(Writer& w, const MonitorInfo& v) { kMonitorInfo.write(w, v); }
void Codec<CpuInfo>::write(Writer& w, const CpuInfo& v) { kCpuInfo.write(w, v); }
void Codec<GpuInfo>::write(Writer& w, const GpuInfo& v) { kGpuInfo.write(w, v); }
void Codec<MachineInfo>::write(Writer& w, const MachineInfo& v) { kMachineInfo.write(w, v); }

}  // namespace sorvik_utils::json::codec
