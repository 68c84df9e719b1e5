// The I2C buses of the machine's display connectors (the buses that carry DDC) and one combined
// write-then-read transaction on such a bus. The Linux backend lists only DRM connectors' adapters
// under sysfs and speaks to them through i2c-dev; the recording fake answers from scripts and
// responders and keeps every transaction. Implementations are safe to call from any thread; a
// transaction holds no connection open after it returns.
#pragma once

#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <vector>

namespace platform::iokit::i2c {

using Bytes = std::vector<std::uint8_t>;

// One connector's I2C adapter: the DRM connector it belongs to ("card0-HDMI-A-1"), the adapter's
// number N and its character device (/dev/i2c-N).
struct Bus {
  std::string connector;
  int adapter = -1;
  std::filesystem::path node;

  bool operator==(const Bus&) const = default;
};

// Failures are the operating system's errno values.
using Errno = int;

class Buses {
 public:
  virtual ~Buses() = default;

  // In connector order; empty (not an error) when the machine has no display connectors.
  virtual std::expected<std::vector<Bus>, Errno> find_all() = 0;

  // One transaction: `write` to the 7-bit `write_address`, then, when `read` is not empty, a read
  // of exactly `read.size()` bytes from the 7-bit `read_address` into `read`, with a repeated start
  // between them. At least one of the two must be non-empty, and neither longer than 65535 bytes (else EINVAL).
  virtual std::expected<void, Errno> transact(const Bus& bus, std::uint8_t write_address,
                                              std::span<const std::uint8_t> write, std::uint8_t read_address,
                                              std::span<std::uint8_t> read) = 0;
};

// Where the Linux backend looks: the sysfs root (its class/drm folder lists the connectors) and the
// folder of the i2c-N device nodes. Tests point both into a fixture tree.
struct LinuxPaths {
  std::filesystem::path sysfs = "/sys";
  std::filesystem::path dev = "/dev";
};

// The connectors' `ddc` links and, for DisplayPort connectors, the AUX-channel adapters in their
// folders; each adapter once. Other I2C adapters (SMBus memory chips, sensors) are never listed, so
// never written to.
std::unique_ptr<Buses> linux_buses(LinuxPaths paths = {});

// Lists the buses it was given and answers their transactions: first from the bus's queue of
// scripted replies, then from its responder; a bus with neither (or one it was not given) answers
// ENXIO, as a bus without a device at the address does.
class RecordingBuses final : public Buses {
 public:
  struct Transaction {
    Bus bus;
    std::uint8_t write_address = 0;
    Bytes written;
    std::uint8_t read_address = 0;
    std::size_t read_length = 0;

    bool operator==(const Transaction&) const = default;
  };
  // The bytes read (fewer than asked leave the rest 0; more are cut), or an errno.
  using Reply = std::expected<Bytes, Errno>;
  using Responder = std::function<Reply(const Transaction&)>;

  // Buses are listed in the order they are added.
  void add_bus(Bus bus, Responder responder = {});
  void script(const Bus& bus, Reply reply);
  // Makes find_all fail with `code` (0: succeed again).
  void fail_find_all(Errno code);

  std::vector<Transaction> transactions() const;
  void clear_transactions();

  std::expected<std::vector<Bus>, Errno> find_all() override;
  std::expected<void, Errno> transact(const Bus& bus, std::uint8_t write_address,
                                      std::span<const std::uint8_t> write, std::uint8_t read_address,
                                      std::span<std::uint8_t> read) override;

 private:
  struct Entry {
    Bus bus;
    Responder responder;
    std::deque<Reply> scripted;
  };

  mutable std::mutex lock_;
  std::vector<Entry> entries_;
  std::vector<Transaction> transactions_;
  Errno find_error_ = 0;
};

}  // namespace platform::iokit::i2c
