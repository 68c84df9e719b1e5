// One display connector's I2C bus as the mDP unit sees it, and one transaction on it. The bus
// list and the transactions come from the platform's I2C buses; the clock measures each
// transaction. Copies address the same bus; nothing stays open between transactions. A bus is used
// by one thread at a time.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "platform/iokit/i2c/i2c_buses.h"
#include "vexa/clock.h"
#include "vexa/device/mdp/error.h"

namespace vexa::device::mdp::i2c {

// What the unit reaches the machine through.
struct I2CSystem {
  std::shared_ptr<platform::iokit::i2c::Buses> buses;
  std::shared_ptr<Clock> clock;

  // The machine's display connector buses and the steady clock.
  static I2CSystem native();
};

class I2CInterface {
 public:
  // No bus: every transaction fails with InvalidParameter.
  I2CInterface() = default;
  I2CInterface(I2CSystem system, platform::iokit::i2c::Bus bus);

  // Every display connector bus, in connector order; empty when there is none. A failed listing
  // is KernelError with its errno.
  static std::expected<std::vector<I2CInterface>, MdpError> find_all(const I2CSystem& system);

  // A write of `send` to `send_address`, then a read of exactly `reply.size()` bytes from
  // `reply_address` when that is not 0 (8-bit addresses). There is no reply delay on this
  // platform: a non-zero one is InvalidParameter. Failures are KernelError with their errno.
  std::expected<void, MdpError> send_request(std::uint8_t send_address, std::span<const std::uint8_t> send,
                                             std::uint8_t reply_address, std::span<std::uint8_t> reply,
                                             std::uint64_t reply_delay = 0) const;

  bool valid() const { return system_.buses != nullptr; }
  const platform::iokit::i2c::Bus& bus() const { return bus_; }
  // Where this bus was found, to look there again.
  const I2CSystem& system() const { return system_; }
  // The clock of this bus's system; the steady clock for no bus.
  Clock& clock() const;
  // How log lines name the bus: "card0-DP-1 (/dev/i2c-5)", "none" for no bus.
  std::string service() const;

 private:
  I2CSystem system_;
  platform::iokit::i2c::Bus bus_;
};

}  // namespace vexa::device::mdp::i2c
