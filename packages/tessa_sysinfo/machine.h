// The machine description: manufacturer, model, processor, memory, GPUs and displays.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/coregraphics/display_list.h"
#include "tessa_sysinfo/host_facts.h"
#include "tessa_sysinfo/monitor.h"

namespace tessa_sysinfo::machine {

enum class CpuArch : std::uint8_t { Unknown = 0, X86 = 1, X86_64 = 2, Arm = 3, Arm64 = 4 };
enum class GpuState : std::uint8_t { Unknown = 0, Online = 1, Offline = 2 };
std::string_view to_string(CpuArch a);
std::string_view to_string(GpuState s);

struct CpuInfo {
  std::string manufacturer;
  std::string name;
  CpuArch architecture = CpuArch::Unknown;
  std::uint32_t count = 0;
  std::uint32_t core_count = 0;
  std::uint32_t logical_core_count = 0;
};

struct GpuInfo {
  std::string name;
  GpuState state = GpuState::Unknown;
  std::uint32_t video_ram_bytes = 0;
};

struct MachineInfo {
  std::string manufacturer = "Unavailable";
  std::string model = "Unavailable";
  CpuInfo cpu_info;
  std::uint64_t total_memory_bytes = 0;
  std::vector<GpuInfo> gpus;
  std::vector<monitor::MonitorInfo> monitors;
};

// The architecture this program was built for.
CpuArch build_architecture();

// Never fails: unreadable facts become "Unknown" or 0; a failed display enumeration becomes an
// empty list after one error line.
MachineInfo machine_info();
MachineInfo machine_info(host_facts::HostFacts& facts, std::shared_ptr<platform::coregraphics::DisplayList> displays);

}  // namespace tessa_sysinfo::machine
