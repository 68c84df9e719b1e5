/*
 * Answers questions about the compute device and the host by probing them anew, with "Unknown" in
 * place of facts that cannot be had.
 */
#include "framework/GPU/metal_info.h"

#include "tessa_sysinfo/system_version.h"

namespace framework::gpu {

namespace {
std::shared_ptr<platform::metal::DiffDevice> or_default(const std::shared_ptr<platform::metal::DiffDevice>& device) {
  return device ? device : platform::metal::system_default_device();
}
}  // namespace

// Builds a pipeline just to see whether that works and drops it again, so each call costs a full
// attempt.
bool canUseMetal(const std::shared_ptr<platform::metal::DiffDevice>& device) {
  return or_default(device)->new_diff_pipeline().has_value();
}

std::pair<std::string, std::string> getSysInfo(tessa_sysinfo::host_facts::HostFacts& facts) {
  std::string model = facts.model().value_or("Unknown");
  const auto numbers = facts.os_numbers();
  // One non-zero number or a build string is enough; 0.0.0 without a build counts as no version.
  const bool have_version = numbers.major != 0 || numbers.minor != 0 || numbers.patch != 0 || facts.os_build();
  return {std::move(model), have_version ? tessa_sysinfo::system_version(facts).to_string() : "Unknown"};
}

std::pair<std::string, std::string> getSysInfo() {
  tessa_sysinfo::host_facts::LinuxHostFacts facts;
  return getSysInfo(facts);
}

std::pair<std::string, std::string> getMetalGpuInfo(const std::shared_ptr<platform::metal::DiffDevice>& device) {
  if (!canUseMetal(device)) return {"Unknown", "Unknown"};
  return {or_default(device)->name(), "Unknown"};
}

}  // namespace framework::gpu
