/*
 * Reads host facts from small text files under root_, parsing them anew on each call and keeping
 * no results. Single-value files go through first_line, while processor facts share the cpuinfo
 * parser, which splits the file into one map per blank-line-separated block. Missing files or
 * fields become an empty optional, except in os_numbers, which leaves zeros. Several queries have
 * a second source to fall back on when the first yields nothing.
 */
#include "tessa_sysinfo/host_facts.h"

#include <cctype>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <vector>

#include "sorvik_utils/utf8.h"

namespace tessa_sysinfo::host_facts {
namespace {

// Trailing NULs are stripped because device-tree strings end in one. A line with nothing left
// counts as absent, which lets callers try their next source.
std::optional<std::string> first_line(const std::filesystem::path& p) {
  std::ifstream in(p);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\0')) line.pop_back();
  if (line.empty()) return std::nullopt;
  return sorvik_utils::utf8::lossy(line);
}

// The npos case must be caught first: substr would throw for a string made of blanks.
std::string trim(std::string s) {
  const auto b = s.find_first_not_of(" \t");
  const auto e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

// The "key : value" records of /proc/cpuinfo, one map per processor.
std::vector<std::map<std::string, std::string>> cpuinfo(const std::filesystem::path& root) {
  std::ifstream in(root / "proc/cpuinfo");
  // Starts with one empty map so that out.back() is valid from the first line.
  std::vector<std::map<std::string, std::string>> out(1);
  std::string line;
  while (std::getline(in, line)) {
    if (trim(line).empty()) {
      // A new map is opened just when the current one has entries, so runs of blank lines add no
      // empty processors.
      if (!out.back().empty()) out.emplace_back();
      continue;
    }
    // Splitting at the first colon leaves later colons in the value.
    const auto colon = line.find(':');
    if (colon == std::string::npos) continue;
    out.back()[trim(line.substr(0, colon))] = trim(line.substr(colon + 1));
  }
  // A blank line at the end of the file, or a file that cannot be read, leaves an empty last map.
  if (out.back().empty()) out.pop_back();
  return out;
}

// Searches past the first block, since a field such as "Model" may stand in a block of its own
// after the processors.
std::optional<std::string> cpu_field(const std::filesystem::path& root, const std::string& key) {
  for (const auto& p : cpuinfo(root)) {
    if (auto it = p.find(key); it != p.end() && !it->second.empty()) return sorvik_utils::utf8::lossy(it->second);
  }
  return std::nullopt;
}

// The size check keeps a lone quote from matching itself as both ends. Escapes inside the quotes
// stay as written.
std::string unquote(std::string v) {
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

std::optional<std::string> LinuxHostFacts::manufacturer() { return first_line(root_ / "sys/class/dmi/id/sys_vendor"); }

std::optional<std::string> LinuxHostFacts::model() {
  if (auto m = first_line(root_ / "sys/class/dmi/id/product_name")) return m;
  return first_line(root_ / "proc/device-tree/model");
}

std::optional<std::uint64_t> LinuxHostFacts::memory_bytes() {
  std::ifstream in(root_ / "proc/meminfo");
  std::string key, unit;
  std::uint64_t value = 0;
  while (in >> key >> value) {
    // Consumes the rest of the line; otherwise "kB" would be taken as the next key and the
    // following number would fail to parse.
    std::getline(in, unit);
    // The kernel's kB are units of 1024 bytes: 16384 kB gives 16777216.
    if (key == "MemTotal:") return value * 1024;
  }
  return std::nullopt;
}

std::optional<std::string> LinuxHostFacts::cpu_brand() {
  if (auto b = cpu_field(root_, "model name")) return b;
  return cpu_field(root_, "Model");  // ARM boards
}

std::optional<std::string> LinuxHostFacts::cpu_vendor() { return cpu_field(root_, "vendor_id"); }

std::optional<std::uint32_t> LinuxHostFacts::physical_cores() {
  // Core ids repeat between sockets, so the pair identifies a core. Hyperthreads collapse: (0,0),
  // (0,1), (0,0), (0,1) make two cores.
  std::set<std::pair<std::string, std::string>> cores;
  for (const auto& p : cpuinfo(root_)) {
    auto phys = p.find("physical id");
    auto core = p.find("core id");
    if (phys != p.end() && core != p.end()) cores.emplace(phys->second, core->second);
  }
  if (!cores.empty()) return static_cast<std::uint32_t>(cores.size());
  // Without topology fields every logical processor is its own core.
  return logical_cores();
}

std::optional<std::uint32_t> LinuxHostFacts::logical_cores() {
  std::uint32_t n = 0;
  // Blocks without a "processor" key, such as board details, are not counted.
  for (const auto& p : cpuinfo(root_)) n += p.count("processor") ? 1 : 0;
  if (n == 0) return std::nullopt;
  return n;
}

// "6.8.0-45-generic" gives 6, 8, 0, and "6.10-rc1" gives 6, 10 with patch left at 0.
OsNumbers LinuxHostFacts::os_numbers() {
  OsNumbers out;
  const auto release = first_line(root_ / "proc/sys/kernel/osrelease");
  if (!release) return out;
  std::int64_t* parts[] = {&out.major, &out.minor, &out.patch};
  std::size_t at = 0;
  for (auto* part : parts) {
    std::size_t digits = 0;
    std::int64_t v = 0;
    // Eighteen digits stay below 10^18 and so fit a signed 64-bit value.
    while (at < release->size() && std::isdigit(static_cast<unsigned char>((*release)[at])) && digits < 18) {
      v = v * 10 + ((*release)[at++] - '0');
      ++digits;
    }
    if (digits == 0) break;
    *part = v;
    if (at >= release->size() || (*release)[at] != '.') break;
    ++at;
  }
  return out;
}

std::optional<std::string> LinuxHostFacts::os_build() {
  // The first file that opens decides the answer, even if it lacks the fields.
  for (const char* file : {"etc/os-release", "usr/lib/os-release"}) {
    std::ifstream in(root_ / file);
    if (!in) continue;
    std::map<std::string, std::string> fields;
    std::string line;
    while (std::getline(in, line)) {
      const auto eq = line.find('=');
      if (eq != std::string::npos) fields[line.substr(0, eq)] = unquote(line.substr(eq + 1));
    }
    const std::string id = fields.count("ID") ? fields["ID"] : "linux";
    // BUILD_ID wins when present. A missing VERSION_ID reads as empty and leaves the id alone;
    // "debian" with "12" gives "debian 12".
    std::string version = fields.count("BUILD_ID") ? fields["BUILD_ID"] : fields["VERSION_ID"];
    std::string build = version.empty() ? id : id + " " + version;
    return sorvik_utils::utf8::lossy(build);
  }
  return std::nullopt;
}

}  // namespace tessa_sysinfo::host_facts
