/*
 * Answers system control names from uname and from text files under a root folder, or from a table
 * in the fake. LinuxSystemControls picks a source by name, reads the file anew on each call and
 * hands its text to a line scan that splits names from values. Where a file or key gives nothing,
 * some names fall back on the kernel's own fields and the others stay none.
 */
#include "platform/foundation/system_controls.h"

#include <sys/utsname.h>

#include <fstream>
#include <iterator>

namespace platform::foundation {
namespace {

std::optional<std::string> read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// The result is a view into `text`, so it must not outlive it. Blank text is answered early
// because substr would throw on npos.
std::string_view trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r\n");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r\n");
  return text.substr(first, last - first + 1);
}

// Each line's text before and after its first `separator`, trimmed; `found` says when to stop.
template <typename Found>
std::optional<std::string> scan_lines(std::string_view text, char separator, Found found) {
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // The last line may lack a newline. Without this case npos + 1 would wrap to 0 and the same
    // text would be scanned forever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    const auto at = line.find(separator);
    if (at == std::string_view::npos) continue;
    // A none from `found` moves on to the next line. The split is at the first separator, so
    // "A=b=c" gives "A" and "b=c".
    if (auto value = found(trimmed(line.substr(0, at)), trimmed(line.substr(at + 1)))) return value;
  }
  return std::nullopt;
}

// A name other than "machine" gets the kernel release.
std::optional<std::string> kernel_field(std::string_view name) {
  utsname info{};
  if (::uname(&info) != 0) return std::nullopt;
  if (name == "machine") return std::string(info.machine);
  return std::string(info.release);
}

}  // namespace

std::optional<std::string> os_release_value(std::string_view text, std::string_view key) {
  return scan_lines(text, '=', [&](std::string_view name, std::string_view value) -> std::optional<std::string> {
    if (name != key) return std::nullopt;
    // The size check keeps a lone quote from counting as both ends. '12' in quotes gives 12, and
    // mismatched quotes stay as they are.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    return std::string(value);
  });
}

std::optional<std::string> cpuinfo_model_name(std::string_view text) {
  return scan_lines(text, ':', [](std::string_view name, std::string_view value) -> std::optional<std::string> {
    if (name != "model name") return std::nullopt;
    return std::string(value);
  });
}

std::optional<std::string> LinuxSystemControls::string_for_name(std::string_view name) const {
  if (name == "hw.machine") return kernel_field("machine");
  if (name == "hw.model") {
    // The model is always answered, as on the machines the callers were written for: without a DMI
    // product name (virtual machines, containers) the hardware name stands in.
    if (auto text = read_text(root_ / "sys/class/dmi/id/product_name")) {
      // A file holding just white space counts as no product name.
      if (const auto product = trimmed(*text); !product.empty()) return std::string(product);
    }
    if (auto machine = kernel_field("machine"); machine && !machine->empty()) return machine;
    return std::string("Unknown");
  }
  if (name == "machdep.cpu.brand_string") {
    auto text = read_text(root_ / "proc/cpuinfo");
    return text ? cpuinfo_model_name(*text) : std::nullopt;
  }
  if (name == "kern.osproductversion" || name == "kern.osversion" || name == "kern.ostype") {
    auto text = read_text(root_ / "etc/os-release");
    std::optional<std::string> value;
    if (text) {
      const std::string_view key = name == "kern.ostype" ? "NAME" : name == "kern.osversion" ? "BUILD_ID" : "VERSION_ID";
      value = os_release_value(*text, key);
    }
    // The two version names fall back on the release both when the file cannot be read and when it
    // lacks the key; the type stays none.
    if (!value && name != "kern.ostype") value = kernel_field("release");
    return value;
  }
  return std::nullopt;
}

std::optional<std::string> FakeSystemControls::string_for_name(std::string_view name) const {
  // The table wins over the built-in answers below.
  if (const auto found = values_.find(name); found != values_.end()) return found->second;
  if (name == "hw.machine") return std::string(kMachine);
  // Asking again by name lets a table entry for hw.machine serve as the model too.
  if (name == "hw.model") return string_for_name("hw.machine");
  if (name == "kern.osproductversion" || name == "kern.osversion") return std::string(kRelease);
  return std::nullopt;
}

const SystemControls& system_controls() {
  // Built on the first call; C++ makes this initialisation happen once even when threads race for
  // it.
  static const LinuxSystemControls controls;
  return controls;
}

}  // namespace platform::foundation
