/*
 * Assembles the version record from the kernel's numbers and the build text, which is left empty
 * when unreadable and cut to 20 bytes.
 */
#include "tessa_sysinfo/system_version.h"

#include <fmt/format.h>

namespace tessa_sysinfo {

std::string_view to_string(System s) {
  switch (s) {
    case System::Windows: return "Windows";
    case System::macOS: return "macOS";
    case System::iOS: return "iOS";
    case System::Linux: break;
  }
  return "Linux";
}

std::string Version::to_string() const { return fmt::format("{}.{}.{} ({})", major, minor, patch, build); }

std::string SystemVersion::to_string() const {
  return fmt::format("{} {}", tessa_sysinfo::to_string(system), version.to_string());
}

SystemVersion system_version(host_facts::HostFacts& facts) {
  const auto n = facts.os_numbers();
  std::string build = facts.os_build().value_or("");
  if (build.size() > 20) {
    // Moves back over UTF-8 continuation bytes so that no character is split. With a three-byte
    // character at bytes 19 to 21, cut goes from 20 to 19 and drops it whole.
    std::size_t cut = 20;
    while (cut > 0 && (static_cast<unsigned char>(build[cut]) & 0xC0) == 0x80) --cut;
    build.resize(cut);
  }
  return SystemVersion{Version{std::move(build), n.major, n.minor, n.patch}, System::Linux};
}

SystemVersion system_version() {
  host_facts::LinuxHostFacts facts;
  return system_version(facts);
}

}  // namespace tessa_sysinfo
