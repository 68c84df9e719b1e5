/*
 * Supplies the conversions behind the test vocabulary: ready-made screens with matching EDIDs, the
 * tag and description of a test, error texts, and the step from a result to a plan status. A Test
 * is a variant, so tag and TestInfo::from visit whichever alternative it holds; a new alternative
 * does not compile until it has both a kTag and a description.
 */
#include "vexa/device/test.h"

#include <fmt/core.h>

#include <type_traits>

#include "vexa/u128_text.h"

namespace vexa::device::test {

namespace {

constexpr std::uint16_t kTestScreenWidthMm = 400;
constexpr std::uint16_t kTestScreenHeightMm = 300;

}  // namespace

Duration duration_from(std::chrono::nanoseconds elapsed) {
  // The sign is tested before the cast, since a negative count would otherwise wrap to a huge
  // unsigned number. For 1,500,000,000 ns the result is 1 second and 500,000,000 ns.
  const auto count = elapsed.count() < 0 ? 0 : static_cast<std::uint64_t>(elapsed.count());
  return {count / 1'000'000'000u, static_cast<std::uint32_t>(count % 1'000'000'000u)};
}

std::string_view debug(FirmwareRequired required) { return required == FirmwareRequired::Latest ? "Latest" : "Any"; }
std::string_view debug(FirmwareUpdateMode mode) { return mode == FirmwareUpdateMode::Current ? "Current" : "Best"; }

ScreenConfig ScreenConfig::make(std::string name, std::uint32_t serial, std::uint32_t product_code, std::uint16_t width,
                                std::uint16_t height, double refresh_rate) {
  ScreenConfig config;
  // This must run before name is moved from below, because the model name is passed as a view of
  // that string.
  config.edid = generate_default_vexa_edid(product_code, serial, name, width, height, refresh_rate, kTestScreenWidthMm,
                                           kTestScreenHeightMm);
  config.name = std::move(name);
  // Filled by position in SimpleScreen's declaration order: rate, size in millimetres, then
  // resolution. The last four share one type, so a swap would compile unnoticed.
  config.screen = {refresh_rate, kTestScreenWidthMm, kTestScreenHeightMm, width, height};
  config.serial = serial;
  config.product_code = product_code;
  return config;
}

ScreenConfig ScreenConfig::screen_a() { return make("Screen A", 10000, 500, 1024, 768, 60.0); }
ScreenConfig ScreenConfig::screen_b() { return make("Screen B", 20000, 1300, 1280, 960, 60.0); }
// Shares product code 1300 with screen B, so the serial number is what tells the two apart.
ScreenConfig ScreenConfig::screen_c() { return make("Screen C", 30000, 1300, 5120, 2880, 30.0); }

std::uint8_t tag(const Test& test) {
  // The parameter's type is a const reference, which has no members to name, so the qualifiers are
  // stripped before kTag is read.
  return std::visit([](const auto& t) { return std::remove_cvref_t<decltype(t)>::kTag; }, test);
}

TestInfo TestInfo::from(const Test& test) {
  struct Describe {
    TestInfo operator()(const Identity& t) const { return make("Identity", std::string(debug(t.required))); }
    TestInfo operator()(const FactoryData&) const { return make("Factory Data", ""); }
    TestInfo operator()(const FirmwareUpdate& t) const { return make("Firmware Update", std::string(debug(t.mode))); }
    TestInfo operator()(const NoDisplay&) const { return make("No Display", ""); }
    TestInfo operator()(const SoftwareReset&) const { return make("Software Reset", ""); }
    TestInfo operator()(const SetLedMode& t) const {
      return make("Set LED Mode", fmt::format("Mode: {}", vexa::device::debug(t.mode)));
    }
    TestInfo operator()(const WriteEdid& t) const { return make("Write EDID", t.screen.name); }
    TestInfo operator()(const SetScreen& t) const { return make("Set Screen", t.screen.name); }
    // The details stay empty although this test carries a screen and a serial, so two such tests
    // for different screens read the same.
    TestInfo operator()(const VerifyScreen&) const { return make("Verify Screen", ""); }
    TestInfo operator()(const VerifyStableScreen&) const { return make("Verify Stable Screen", ""); }
    TestInfo operator()(const SetDisplay& t) const { return make("Set Display", std::string(vexa::device::debug(t.ctrl))); }
    TestInfo operator()(const FlushDisplay&) const { return make("Flush Display", ""); }
  };
  return std::visit(Describe{}, test);
}

std::string TestErrorKind::to_string() const {
  switch (kind) {
    case Kind::InvalidFirmware: return "Invalid firmware on device";
    // A value made with of(Kind::DeviceError) has no device error inside; the text then ends after
    // the colon and space.
    case Kind::DeviceError: return "Device error: " + (device ? device->to_string() : std::string());
    case Kind::InvalidResult: return "Test result invalid";
    case Kind::Skipped: return "Test was skipped";
    case Kind::SupportFileMissing: return "Support file missing";
  }
  // Reached only when kind holds a value outside the enumerators.
  return "Test result invalid";
}

std::string TestError::to_string() const {
  // Milliseconds are rounded down: 1 s and 999,999 ns print as 1000ms.
  return fmt::format("{} Details: {} Duration: {}ms", kind.to_string(), details, u128_decimal(as_millis(duration)));
}

TestStatusState TestStatusState::from(TestResult result) {
  // Only the state inside the result decides, so a skipped or failed test counts as finished just
  // as a passed one does.
  if (result.state.kind == TestResultState::Kind::Pending) return of(Kind::Pending);
  return {Kind::Finished, std::move(result)};
}

}  // namespace vexa::device::test
