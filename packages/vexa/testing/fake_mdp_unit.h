// A display-connector dongle unit for tests: it answers the management protocol on a recording I2C
// bus from the protocol's byte layouts (probe signature and capability byte, version answers, unique
// id, EDID and factory memory), and can be told to answer statuses, damage its replies, fail
// transactions, go silent or stay away after a reboot. Every request it decodes is kept. Used by one
// test thread at a time (the bus calls it on the caller's thread).
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/iokit/i2c/i2c_buses.h"
#include "vexa/device/mdp/constants.h"
#include "vexa/device/mdp/i2c.h"
#include "vexa/testing/virtual_clock.h"

namespace vexa::testing {

using device::mdp::constants::MgmtOp;

class FakeMdpUnit : public std::enable_shared_from_this<FakeMdpUnit> {
 public:
  using Bytes = std::vector<std::uint8_t>;
  using RecordingBuses = platform::iokit::i2c::RecordingBuses;

  // One request as the unit read it.
  struct Request {
    MgmtOp op = MgmtOp::Probe;
    Bytes payload;
    bool framed = false;
    bool operator==(const Request&) const = default;
  };

  FakeMdpUnit();

  // The probe answer.
  std::string signature = "VexaHw10";
  // Framed, 8-byte chunks, a status byte on every reply.
  std::uint8_t api_cap = 0x99;

  std::array<std::uint8_t, 20> version{};
  std::array<std::uint8_t, 20> alt_version{};
  std::array<std::uint8_t, 8> boot_version{};
  std::array<std::uint8_t, 16> unique{};
  std::array<std::uint8_t, 256> edid{};     // what the unit presents
  std::vector<std::uint8_t> factory;        // 16 slots of 64 bytes
  std::uint32_t edid_stores = 0;
  std::uint32_t factory_stores = 0;

  // Statuses the next framed replies to `op` carry instead of done (0xA5), in order.
  std::map<MgmtOp, std::deque<std::uint8_t>> statuses;
  // Ops answered with "not supported" (0xA8) every time.
  std::vector<MgmtOp> unsupported;
  // The next this many framed replies carry a wrong check byte.
  int damaged_replies = 0;
  // The next this many transactions of `op` fail on the bus (no acknowledge).
  std::map<MgmtOp, int> failing;
  // EDID writes are acknowledged but not kept.
  bool ignores_edid_writes = false;
  // No transaction gets an acknowledge any more.
  bool silent = false;
  // After a reboot, this many probe requests go unanswered before the unit is back (one probe of
  // the driver makes up to three requests).
  int probes_while_rebooting = 0;
  // Called for each hot-plug request with its first payload byte (0 on, 1 off, 2 reattach), and
  // for each reboot of either image.
  std::function<void(std::uint8_t mode)> on_hotplug;
  std::function<void()> on_reboot;

  std::vector<Request> requests;
  // Requests of `op`, in order.
  std::vector<Request> requests_of(MgmtOp op) const;

  // Answers transactions on the bus it is added to; holds the unit.
  RecordingBuses::Responder responder();

  // Sets the 20-byte version answer's fields (the status byte last).
  static std::array<std::uint8_t, 20> version_answer(std::uint8_t major, std::uint8_t minor, std::uint8_t revision,
                                                     std::uint32_t build, std::uint32_t git_sha1,
                                                     std::string_view hardware_revision, std::uint8_t status);

 private:
  RecordingBuses::Reply answer(const RecordingBuses::Transaction& t);
  RecordingBuses::Reply answer_edid_memory(const RecordingBuses::Transaction& t);
  // The answer bytes of a request, or the status to answer instead.
  std::optional<Bytes> perform(const Request& request, std::uint8_t& status);
  bool framed_for(MgmtOp op) const;

  int away_probes_ = 0;
};

// Display connector buses on a recording fake and a virtual clock, with fake units where a test puts
// them.
struct SimulatedMdpBuses {
  std::shared_ptr<platform::iokit::i2c::RecordingBuses> buses = std::make_shared<platform::iokit::i2c::RecordingBuses>();
  std::shared_ptr<VirtualClock> clock = std::make_shared<VirtualClock>();

  // A bus of the connector with adapter `adapter` (node /dev/i2c-<adapter>), answered by `unit`
  // when there is one, else by nothing.
  platform::iokit::i2c::Bus add_bus(std::string connector, int adapter, std::shared_ptr<FakeMdpUnit> unit = nullptr);
  device::mdp::i2c::I2CSystem system() const { return {buses, clock}; }
};

}  // namespace vexa::testing
