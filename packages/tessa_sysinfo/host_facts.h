// The host's hardware and operating-system facts, each read on request, absent when unreadable.
// On Linux from DMI (/sys/class/dmi/id), /proc/cpuinfo, /proc/meminfo, the kernel release and
// /etc/os-release, under a root directory that tests point at a tree of their own.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tessa_sysinfo::host_facts {

struct OsNumbers {
  std::int64_t major = 0, minor = 0, patch = 0;
};

class HostFacts {
 public:
  virtual ~HostFacts() = default;
  virtual std::optional<std::string> manufacturer() = 0;
  virtual std::optional<std::string> model() = 0;
  virtual std::optional<std::uint64_t> memory_bytes() = 0;
  virtual std::optional<std::string> cpu_brand() = 0;
  virtual std::optional<std::string> cpu_vendor() = 0;
  virtual std::optional<std::uint32_t> physical_cores() = 0;
  virtual std::optional<std::uint32_t> logical_cores() = 0;
  virtual OsNumbers os_numbers() = 0;
  virtual std::optional<std::string> os_build() = 0;
};

class LinuxHostFacts final : public HostFacts {
 public:
  explicit LinuxHostFacts(std::filesystem::path root = "/") : root_(std::move(root)) {}
  std::optional<std::string> manufacturer() override;
  std::optional<std::string> model() override;
  std::optional<std::uint64_t> memory_bytes() override;
  std::optional<std::string> cpu_brand() override;
  std::optional<std::string> cpu_vendor() override;
  std::optional<std::uint32_t> physical_cores() override;
  std::optional<std::uint32_t> logical_cores() override;
  OsNumbers os_numbers() override;
  std::optional<std::string> os_build() override;

 private:
  std::filesystem::path root_;
};

}  // namespace tessa_sysinfo::host_facts
