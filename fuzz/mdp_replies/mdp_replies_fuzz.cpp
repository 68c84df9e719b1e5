// Input: the capability byte a framed exchange runs under, then the bus's answers in order, each
// as a length byte and that many bytes (at most 127). A length byte with its top bit set asks for
// the answer's last byte to be replaced by the right check, so that mutations reach the status and
// answer readers behind the check. When the answers run out the bus stops acknowledging.
#include <cstdint>
#include <span>
#include <vector>

#include "../quiet_logs.h"
#include "../require.h"
#include "vexa/device/mdp/quillet.h"
#include "vexa/testing/fake_mdp_unit.h"

namespace {

using sorvik_fuzz::require;
using namespace vexa::device::mdp;

void script_answers(vexa::testing::SimulatedMdpBuses& sim, const platform::iokit::i2c::Bus& bus,
                    std::span<const std::uint8_t> bytes, std::uint8_t api_cap) {
  std::size_t at = 0;
  while (at < bytes.size()) {
    const std::uint8_t head = bytes[at++];
    const std::size_t length = std::min<std::size_t>(head & 0x7F, bytes.size() - at);
    std::vector<std::uint8_t> answer(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                                     bytes.begin() + static_cast<std::ptrdiff_t>(at + length));
    at += length;
    if ((head & 0x80) != 0 && !answer.empty()) {
      answer.back() = quillet::check_byte(std::span(answer).first(answer.size() - 1), api_cap);
    }
    sim.buses->script(bus, std::move(answer));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvik_fuzz::quiet_logs();
  if (size == 0) return 0;
  const std::uint8_t api_cap = data[0];
  vexa::testing::SimulatedMdpBuses sim;
  const auto bus = sim.add_bus("card0-DP-1", 5);
  script_answers(sim, bus, std::span(data + 1, size - 1), api_cap);

  QuilletDevice device{i2c::I2CInterface(sim.system(), bus)};
  const auto before = device;
  if (device.probe()) {
    require(device.state != QuilletState::NotFound, "a probe that succeeds finds a unit");
    require(device.chunk_size == ((device.api_cap & 0x18) == 0x18 ? 8 : 4), "chunk size follows the capability byte");
  } else {
    require(device.state == before.state && device.api_cap == before.api_cap && device.chunk_size == before.chunk_size,
            "a failed probe changes nothing");
  }

  // The framed exchanges run under the input's capability byte, whatever the probe found.
  device.api_cap = api_cap | 0x01;
  device.chunk_size = quillet::chunk_size_for(device.api_cap);
  const std::size_t sent_before = sim.buses->transactions().size();
  if (const auto version = device.version()) {
    require(version->status.image <= 3, "image bits are two bits");
  }
  require(sim.buses->transactions().size() - sent_before <= 5, "at most five attempts");
  (void)device.boot_version();
  (void)device.unique_id();
  std::vector<std::uint8_t> edid(12);
  (void)device.read_edid(edid);
  if (device.reboot()) {
    // A copy: transactions() returns a snapshot that ends with this statement.
    const auto last = sim.buses->transactions().back();
    require(last.read_length == 2, "a reboot reply is a status and a check");
  }
  return 0;
}
