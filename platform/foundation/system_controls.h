// String system controls read by name, as the object layer asks for them, over Linux's sources:
// "hw.machine" uname(2)'s machine, "hw.model" the DMI product name (else uname's machine, else
// "Unknown"), "machdep.cpu.brand_string" /proc/cpuinfo's model name, "kern.osproductversion" and
// "kern.osversion" os-release's VERSION_ID and BUILD_ID (else the kernel release), "kern.ostype"
// os-release's NAME. The fake serves tests, with the same fallbacks.
// Safe from any thread.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace platform::foundation {

class SystemControls {
 public:
  virtual ~SystemControls() = default;
  // None for an unknown name or a value that cannot be read.
  virtual std::optional<std::string> string_for_name(std::string_view name) const = 0;
};

// The files it reads live under `root` ("/" for the machine itself).
class LinuxSystemControls final : public SystemControls {
 public:
  explicit LinuxSystemControls(std::filesystem::path root = "/") : root_(std::move(root)) {}
  std::optional<std::string> string_for_name(std::string_view name) const override;

 private:
  std::filesystem::path root_;
};

// Answers its table as the machine's files. A name the machine always answers (hw.machine,
// hw.model, kern.osproductversion, kern.osversion) that the table lacks is answered as a machine
// without those files would: from a kernel whose machine is kMachine and release kRelease.
class FakeSystemControls final : public SystemControls {
 public:
  static constexpr const char* kMachine = "x86_64";
  static constexpr const char* kRelease = "6.1.0";

  explicit FakeSystemControls(std::map<std::string, std::string, std::less<>> values) : values_(std::move(values)) {}
  std::optional<std::string> string_for_name(std::string_view name) const override;

 private:
  std::map<std::string, std::string, std::less<>> values_;
};

// The machine's controls, made once.
const SystemControls& system_controls();

// The value of `key` in os-release text (quotes removed); none when absent.
std::optional<std::string> os_release_value(std::string_view text, std::string_view key);
// The "model name" of /proc/cpuinfo text; none when absent.
std::optional<std::string> cpuinfo_model_name(std::string_view text);

}  // namespace platform::foundation
