// Host facts about the compute device and the machine, asked afresh on each call on the caller's
// thread.
#pragma once

#include <memory>
#include <string>
#include <utility>

#include "platform/metal/diff_device.h"
#include "tessa_sysinfo/host_facts.h"

namespace framework::gpu {

// Whether the engine can run on `device` (the system default when null): its diff pipeline can be made.
bool canUseMetal(const std::shared_ptr<platform::metal::DiffDevice>& device = nullptr);

// The machine model and the operating-system version, each "Unknown" when not available.
std::pair<std::string, std::string> getSysInfo();
std::pair<std::string, std::string> getSysInfo(tessa_sysinfo::host_facts::HostFacts& facts);

// The device's name and its feature set, "Unknown" (both "Unknown" when the device is unusable).
std::pair<std::string, std::string> getMetalGpuInfo(const std::shared_ptr<platform::metal::DiffDevice>& device = nullptr);

}  // namespace framework::gpu
