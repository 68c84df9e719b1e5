// The running operating system's family and version.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "tessa_sysinfo/host_facts.h"

namespace tessa_sysinfo {

enum class System : std::uint8_t { Windows = 0, macOS = 1, iOS = 2, Linux = 3 };
std::string_view to_string(System s);

struct Version {
  std::string build;  // at most 20 bytes
  std::int64_t major = 0, minor = 0, patch = 0;
  std::string to_string() const;  // "6.1.0 (debian 12)"
};

struct SystemVersion {
  Version version;
  System system = System::Linux;
  std::string to_string() const;  // "Linux 6.1.0 (debian 12)"
};

// On Linux: the kernel release numbers, the distribution's id and version as the build, `Linux`.
SystemVersion system_version();
SystemVersion system_version(host_facts::HostFacts& facts);

}  // namespace tessa_sysinfo
