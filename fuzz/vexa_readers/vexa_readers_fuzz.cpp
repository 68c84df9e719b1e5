/*
 * Tries the input on the device readers in two ways. First the bytes go directly to the parsers
 * for versions, screens and factory slots, and each success is checked against the length it
 * needs. Then a simulated USB-C unit returns the same bytes for its raw answers, so the driver's
 * own path from discovery through opening to its queries meets them as well.
 */
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "../quiet_logs.h"
#include "../require.h"
#include "vexa/device/factory_slot.h"
#include "vexa/device/info.h"
#include "vexa/device/simple_screen.h"
#include "vexa/device/usbc.h"
#include "vexa/testing/fake_usbc_unit.h"

namespace {

using sorvik_fuzz::require;
using namespace vexa::device;

void check_readers(std::span<const std::uint8_t> bytes) {
  if (auto v = FirmwareVersion::from_bytes_usbc(bytes)) {
    require(bytes.size() >= 4 && v->git_sha1 == 0, "four-byte version needs four bytes");
  }
  if (FirmwareVersion::from_bytes_ddc_vcp(bytes)) require(bytes.size() >= 11, "eleven-byte version needs eleven bytes");
  const std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  // Text that parses as a version is also formatted again, to exercise to_string on unusual
  // values.
  if (auto v = FirmwareVersion::from_str(text)) (void)v->to_string();
  if (auto screen = SimpleScreen::from_bytes(bytes)) {
    require(bytes.size() >= 12, "screen needs twelve bytes");
    (void)screen->debug();
  }
  for (bool full_length : {false, true}) {
    if (auto content = factory_slot::factory_slot_vec(bytes, full_length)) {
      // The content has to be a view into the input, not a copy: it may not start before the first
      // byte or end after the last.
      require(content->data() >= bytes.data() && content->data() + content->size() <= bytes.data() + bytes.size(),
              "slot content lies inside the area");
      require(!content->empty(), "slot content is never empty");
    }
  }
}

// The same bytes as every answer the fake gives: identity, EDID pages and factory slots.
void check_unit_answers(std::span<const std::uint8_t> bytes) {
  auto sim = vexa::testing::SimulatedUsbc::one_unit();
  const std::vector<std::uint8_t> answer(bytes.begin(), bytes.end());
  // The request byte is ignored, so each raw request gets the same answer. The lambda captures
  // answer by reference, and answer must therefore outlive the calls made through the opened unit.
  sim.units[0]->raw_answer = [&](std::uint8_t) { return std::optional(answer); };
  // The simulation has one unit, so at(0) finds it, and would throw if discovery returned nothing.
  auto found = usbc::available_devices(sim.environment);
  auto opened = std::move(found.at(0)).open();
  // The driver reads all 64 bytes of its buffer, whatever the answer's length: any answer opens.
  require(opened.has_value(), "any identity answer opens the unit");
  (void)opened->display_info();
  (void)opened->firmware_version();
  if (auto edid = opened->get_edid()) (void)edid->to_string();
  // Refusing the slot is acceptable. Only content that is returned has its size checked.
  for (auto slot : {DataSlot::FactoryTestStatus, DataSlot::Unused2}) {
    if (auto content = opened->factory_slot(slot)) require(content->size() <= 61, "slot content fits a slot");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvik_fuzz::quiet_logs();
  const std::span<const std::uint8_t> bytes(data, size);
  check_readers(bytes);
  check_unit_answers(bytes);
  return 0;
}
