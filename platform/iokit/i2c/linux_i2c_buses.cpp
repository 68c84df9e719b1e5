/*
 * Finds the I2C adapters behind the DRM connectors in sysfs and runs single transactions on them
 * through the I2C_RDWR ioctl. find_all gathers the connector folder names, sorts them in natural
 * order, then collects each one's adapter numbers, and a set shared by the connectors drops
 * repeats. The Bus it returns carries the device node path, which is what transact opens, so a
 * transaction needs no earlier state from the object. The object holds nothing but its two root
 * paths, and each call works on its own locals.
 */
#include <fcntl.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <optional>
#include <regex>
#include <set>
#include <string_view>
#include <system_error>

#include "platform/iokit/i2c/i2c_buses.h"

namespace platform::iokit::i2c {
namespace {

namespace fs = std::filesystem;

// "i2c-7" → 7.
std::optional<int> adapter_number(const std::string& name) {
  // The whole name must match, so "i2c-7-mux" gives nullopt. Six digits at most keep the value
  // within int, so stoi cannot throw out_of_range.
  static const std::regex pattern("^i2c-([0-9]{1,6})$");
  std::smatch match;
  if (!std::regex_match(name, match, pattern)) return std::nullopt;
  return std::stoi(match[1].str());
}

// isdigit is undefined for negative values other than EOF, which a plain char may hold; hence the
// cast.
bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }

// The run of digits at `pos` without its leading zeros; `pos` moves past the run.
std::string_view number_at(std::string_view s, std::size_t& pos) {
  const std::size_t start = pos;
  while (pos < s.size() && is_digit(s[pos])) ++pos;
  // One digit stays, so "000" gives "0" and "007" gives "7".
  std::string_view run = s.substr(start, pos - start);
  while (run.size() > 1 && run.front() == '0') run.remove_prefix(1);
  return run;
}

// Connector folders sort as a person reads them: card0-DP-2 before card0-DP-10.
bool natural_less(std::string_view a, std::string_view b) {
  std::size_t i = 0;
  std::size_t j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      const auto na = number_at(a, i);
      const auto nb = number_at(b, j);
      // Without leading zeros the longer run is the larger number: "2" against "10" is decided by
      // 1 < 2. At equal length text order is numeric order, so no run is converted and none can
      // overflow.
      if (na.size() != nb.size()) return na.size() < nb.size();
      if (na != nb) return na < nb;
    } else {
      if (a[i] != b[j]) return a[i] < b[j];
      ++i;
      ++j;
    }
  }
  // One name is used up here; the one with less left sorts first, so card0-DP-1 comes before
  // card0-DP-1-1.
  return a.size() - i < b.size() - j;
}

class LinuxBuses final : public Buses {
 public:
  explicit LinuxBuses(LinuxPaths paths) : paths_(std::move(paths)) {}

  std::expected<std::vector<Bus>, Errno> find_all() override {
    static const std::regex connector_pattern("^card[0-9]+-.+$");
    static const std::regex displayport_pattern("^card[0-9]+-DP-.+$");
    const fs::path drm = paths_.sysfs / "class" / "drm";
    std::error_code ec;
    fs::directory_iterator it(drm, ec);
    // Any other failure, such as a folder that may not be read, goes to the caller as its errno
    // value.
    if (ec) {
      // A machine without a graphics driver has no class/drm folder: nothing to list.
      if (ec == std::errc::no_such_file_or_directory) return std::vector<Bus>{};
      return std::unexpected(ec.value());
    }
    std::vector<std::string> connectors;
    for (const auto& entry : it) {
      const std::string name = entry.path().filename().string();
      if (std::regex_match(name, connector_pattern)) connectors.push_back(name);
    }
    std::sort(connectors.begin(), connectors.end(), natural_less);

    std::vector<Bus> buses;
    // Spans all connectors: an adapter reachable from two of them is listed under the one that
    // sorts first.
    std::set<int> seen;
    const auto keep = [&](const std::string& connector, int adapter) {
      if (seen.insert(adapter).second) {
        buses.push_back(Bus{connector, adapter, paths_.dev / ("i2c-" + std::to_string(adapter))});
      }
    };
    for (const auto& connector : connectors) {
      const fs::path folder = drm / connector;
      std::error_code link_error;
      // Just the last component of the link's target is used, so the target need not exist. A
      // connector without a ddc link sets link_error and adds nothing here.
      const fs::path ddc = fs::read_symlink(folder / "ddc", link_error);
      if (!link_error) {
        if (const auto n = adapter_number(ddc.filename().string())) keep(connector, *n);
      }
      if (!std::regex_match(connector, displayport_pattern)) continue;
      std::vector<int> aux;
      std::error_code list_error;
      // A folder that cannot be opened yields an end iterator, so the loop body does not run.
      for (const auto& entry : fs::directory_iterator(folder, list_error)) {
        if (const auto n = adapter_number(entry.path().filename().string())) aux.push_back(*n);
      }
      // Directory order is unspecified; sorting keeps the list the same from call to call.
      std::sort(aux.begin(), aux.end());
      for (const int n : aux) keep(connector, n);
    }
    return buses;
  }

  std::expected<void, Errno> transact(const Bus& bus, std::uint8_t write_address, std::span<const std::uint8_t> write,
                                      std::uint8_t read_address, std::span<std::uint8_t> read) override {
    i2c_msg messages[2]{};
    __u32 count = 0;
    if (!write.empty()) {
      // The kernel only reads from a write message's buffer.
      messages[count++] = i2c_msg{write_address, 0, static_cast<__u16>(write.size()),
                                  const_cast<std::uint8_t*>(write.data())};
    }
    if (!read.empty()) {
      messages[count++] = i2c_msg{read_address, I2C_M_RD, static_cast<__u16>(read.size()), read.data()};
    }
    // Comes before the open, so a length cut by the casts above (0x10000 becomes 0) does not reach
    // the kernel.
    if (count == 0 || write.size() > 0xFFFF || read.size() > 0xFFFF) return std::unexpected(EINVAL);

    const int fd = ::open(bus.node.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return std::unexpected(errno);
    i2c_rdwr_ioctl_data request{messages, count};
    const int sent = ::ioctl(fd, I2C_RDWR, &request);
    // Saved at once, because close may overwrite errno.
    const int send_error = errno;
    ::close(fd);
    if (sent < 0) return std::unexpected(send_error);
    // The kernel reports how many messages went through; fewer than all is a failed transfer.
    if (static_cast<__u32>(sent) != count) return std::unexpected(EIO);
    return {};
  }

 private:
  LinuxPaths paths_;
};

}  // namespace

std::unique_ptr<Buses> linux_buses(LinuxPaths paths) { return std::make_unique<LinuxBuses>(std::move(paths)); }

}  // namespace platform::iokit::i2c
