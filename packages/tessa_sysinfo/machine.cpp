/*
 * Builds one machine description from host facts and the display list, putting "Unknown" or 0 in
 * place of a fact that cannot be read. The two-argument form does the work; the other supplies the
 * real Linux facts and the system's displays, so a caller can also pass its own. A display failure
 * costs only the monitor list, since the error is logged and the record is still returned.
 */
#include "tessa_sysinfo/machine.h"

#include "sorvik_utils/log.h"

namespace tessa_sysinfo::machine {

// Unknown leaves the switch for the last line, which also answers a value outside the enumeration.
// The JSON codec writes these names.
std::string_view to_string(CpuArch a) {
  switch (a) {
    case CpuArch::X86: return "X86";
    case CpuArch::X86_64: return "X86_64";
    case CpuArch::Arm: return "Arm";
    case CpuArch::Arm64: return "Arm64";
    case CpuArch::Unknown: break;
  }
  return "Unknown";
}

std::string_view to_string(GpuState s) {
  switch (s) {
    case GpuState::Online: return "Online";
    case GpuState::Offline: return "Offline";
    case GpuState::Unknown: break;
  }
  return "Unknown";
}

// Decided at compile time, not by asking the processor: a 32-bit x86 build on a 64-bit processor
// reports X86.
CpuArch build_architecture() {
#if defined(__x86_64__)
  return CpuArch::X86_64;
#elif defined(__i386__)
  return CpuArch::X86;
#elif defined(__aarch64__)
  return CpuArch::Arm64;
#elif defined(__arm__)
  return CpuArch::Arm;
#else
  return CpuArch::Unknown;
#endif
}

MachineInfo machine_info(host_facts::HostFacts& facts, std::shared_ptr<platform::coregraphics::DisplayList> displays) {
  MachineInfo info;
  const auto model = facts.model();
  info.model = model.value_or("Unknown");
  info.total_memory_bytes = facts.memory_bytes().value_or(0);
  CpuInfo& cpu = info.cpu_info;
  cpu.name = facts.cpu_brand().value_or(model.value_or("Unknown"));
  // A vendor read from the host wins. Otherwise the name is searched, case-sensitively and in this
  // order; it may be the model standing in for a missing brand.
  if (auto vendor = facts.cpu_vendor()) {
    cpu.manufacturer = *vendor;
  } else if (cpu.name.find("Apple") != std::string::npos) {
    cpu.manufacturer = "Apple";
  } else if (cpu.name.find("Intel") != std::string::npos) {
    cpu.manufacturer = "Intel";
  } else if (cpu.name.find("AMD") != std::string::npos) {
    cpu.manufacturer = "AMD";
  } else {
    cpu.manufacturer = "Unknown";
  }
  cpu.core_count = facts.physical_cores().value_or(0);
  cpu.logical_core_count = facts.logical_cores().value_or(0);
  cpu.count = 1;
  cpu.architecture = build_architecture();
  if (auto monitors = monitor::monitor_list(std::move(displays))) {
    info.monitors = std::move(*monitors);
  } else {
    sorvik_utils::log::error("tessa_sysinfo::machine", "Error querying monitors: {}", monitors.error().to_string());
  }
  info.manufacturer = facts.manufacturer().value_or("Unknown");
  return info;
}

MachineInfo machine_info() {
  host_facts::LinuxHostFacts facts;
  return machine_info(facts, platform::coregraphics::system_display_list());
}

}  // namespace tessa_sysinfo::machine
