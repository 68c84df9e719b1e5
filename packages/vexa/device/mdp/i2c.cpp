/*
 * Wraps one connector bus and carries out single write-then-read transactions on it through the
 * shared bus system. Listing the buses gives each interface its own copy of the system, which
 * shares the bus access and clock by pointer. A transaction converts the protocol's 8-bit
 * addresses, is timed on that clock, and reports a platform failure as a KernelError.
 */
#include "vexa/device/mdp/i2c.h"

#include <fmt/core.h>

#include <chrono>

#include "sorvik_utils/log.h"

namespace vexa::device::mdp::i2c {
namespace {

constexpr std::string_view kI2cTarget = "vexa::device::mdp::i2c";
constexpr std::chrono::milliseconds kSlowCall{50};

}  // namespace

I2CSystem I2CSystem::native() { return {platform::iokit::i2c::linux_buses(), Clock::system()}; }

I2CInterface::I2CInterface(I2CSystem system, platform::iokit::i2c::Bus bus)
    : system_(std::move(system)), bus_(std::move(bus)) {}

std::expected<std::vector<I2CInterface>, MdpError> I2CInterface::find_all(const I2CSystem& system) {
  auto buses = system.buses->find_all();
  if (!buses) return std::unexpected(MdpError::kernel(buses.error()));
  std::vector<I2CInterface> found;
  found.reserve(buses->size());
  for (auto& bus : *buses) found.emplace_back(system, std::move(bus));
  return found;
}

std::expected<void, MdpError> I2CInterface::send_request(std::uint8_t send_address, std::span<const std::uint8_t> send,
                                                         std::uint8_t reply_address, std::span<std::uint8_t> reply,
                                                         std::uint64_t reply_delay) const {
  // A default-made interface has no `buses` to call, so it has to be refused before the
  // transaction.
  if (!valid() || reply_delay != 0) return std::unexpected(MdpError::of(MdpError::Kind::InvalidParameter));
  // The platform takes 7-bit addresses; no reply wanted means no reply address.
  const std::uint8_t read_address = reply.empty() ? 0 : static_cast<std::uint8_t>(reply_address >> 1);
  // Both wire addresses lose their lowest bit: 0xFA and 0xFB become 0x7D, and 0xA0 and 0xA1 become
  // 0x50.
  Clock& watch = clock();
  const auto start = watch.now();
  const auto result = system_.buses->transact(bus_, static_cast<std::uint8_t>(send_address >> 1), send,
                                              read_address, reply);
  const auto took = watch.now() - start;
  // Slowness is only logged and does not change the result. The test comes before the result
  // check, so slow failed calls are logged too.
  if (took > kSlowCall) {
    sorvik_utils::log::warn(kI2cTarget, "Long I2C call time: {:.3f} secs", std::chrono::duration<double>(took).count());
  }
  if (!result) return std::unexpected(MdpError::kernel(result.error()));
  return {};
}

Clock& I2CInterface::clock() const { return system_.clock ? *system_.clock : *Clock::system(); }

std::string I2CInterface::service() const {
  if (!valid()) return "none";
  return fmt::format("{} ({})", bus_.connector, bus_.node.string());
}

}  // namespace vexa::device::mdp::i2c
