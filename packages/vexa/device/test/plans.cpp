/*
 * Builds the ordered list of tests behind each plan number and judges the steps that do not depend
 * on the unit kind. For unit steps, the header's templates start a Stopwatch, make the device call
 * and hand its result here, where it becomes a timed pass or a timed error. The verify step works
 * on the machine's display list instead: it finds the screen by serial number, reads its EDID and
 * compares resolutions. Order inside a list matters, because later tests rely on what earlier ones
 * set up, such as an EDID written before the display is enabled.
 */
#include "vexa/device/test/plans.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "sorvik_utils/log.h"
#include "tessa_edid/blocks/display_id.h"
#include "vexa/device/screen_search.h"

namespace vexa::device::test {

namespace log = sorvik_utils::log;

namespace {
constexpr std::string_view kTarget = "vexa::device::test";
using K = TestErrorKind::Kind;

// Each byte gets two digits: 0, 10 and 255 give "[00, 0a, ff]".
std::string hex_list(const std::vector<std::uint8_t>& bytes) { return fmt::format("[{:02x}]", fmt::join(bytes, ", ")); }

// The width of 10 includes the "0x", so 10000 is shown as "0x00002710".
std::string serial_text(std::uint32_t serial) { return fmt::format("{:#010x}", serial); }

std::uint32_t width_of(const ScreenConfig& s) { return s.screen.horz_res; }
std::uint32_t height_of(const ScreenConfig& s) { return s.screen.vert_res; }

// The descriptor's first timing; with none in the base block, the DisplayID extension's.
std::optional<tessa_edid::blocks::GenericTiming> timing_of(const tessa_edid::Edid& edid, std::span<const std::uint8_t> bytes) {
  if (auto timing = edid.get_timing()) return timing;
  constexpr std::size_t kBlock = 128;
  // The extension sits in bytes 128 to 255, so fewer than 256 bytes cannot hold it and the subspan
  // below would run past the end. Only this first extension block is tried.
  if (bytes.size() < 2 * kBlock) return std::nullopt;
  auto extension = tessa_edid::blocks::display_id::DisplayId::parse_from_bytes(bytes.subspan(kBlock, kBlock));
  if (!extension) return std::nullopt;
  return extension->get_timing();
}
}  // namespace

// Tests hold move-only screens, so a list is built by moving each in.
template <typename... T>
std::vector<Test> tests(T&&... test) {
  // The comma fold below runs left to right, so the list keeps the argument order. An initializer
  // list would need to copy its elements, which move-only screens do not allow.
  std::vector<Test> out;
  out.reserve(sizeof...(test));
  (out.emplace_back(std::forward<T>(test)), ...);
  return out;
}

std::vector<Test> usbc_test_list_for(TestPlan plan) {
  using S = ScreenConfig;
  // A named const value is copied on each use, so it can stand in a list several times while the
  // temporaries beside it are moved in.
  const Identity any{FirmwareRequired::Any};
  switch (plan) {
    case 1:
      // The version is checked before and after the update, and the absence of a screen both
      // before the display is enabled and after the reset.
      return tests(any, FirmwareUpdate{FirmwareUpdateMode::Best}, any, NoDisplay{}, WriteEdid{S::screen_a()},
                   SetDisplay{DisplayCtrl::Enable}, FlushDisplay{S::screen_a()}, VerifyScreen{10000, S::screen_a()},
                   SoftwareReset{}, NoDisplay{}, SetLedMode{LedMode::Off});
    case 2:
    case 4:
      // Three screens in turn, each with its own serial number. The first is shown by Enable; for
      // the next two the display is already on, so Reattach follows the new EDID.
      return tests(any, any, NoDisplay{}, SetLedMode{LedMode::Flash}, WriteEdid{S::screen_a()},
                   SetDisplay{DisplayCtrl::Enable}, VerifyScreen{10000, S::screen_a()}, WriteEdid{S::screen_b()},
                   SetDisplay{DisplayCtrl::Reattach}, VerifyScreen{20000, S::screen_b()}, WriteEdid{S::screen_c()},
                   SetDisplay{DisplayCtrl::Reattach}, VerifyScreen{30000, S::screen_c()}, SoftwareReset{});
    case 3: return tests(any, FactoryData{DataSlot::Unused2}, SetLedMode{LedMode::On});
    case 5: return tests(any, FirmwareUpdate{FirmwareUpdateMode::Best}, any);
    // Plan 0 ends here too and gives an empty list.
    default: return {};
  }
}

std::vector<Test> mdp_test_list_for(TestPlan plan) {
  using S = ScreenConfig;
  const Identity any{FirmwareRequired::Any};
  const SetDisplay reattach{DisplayCtrl::Reattach};
  switch (plan) {
    case 1:
      // The serial number looked for is 0 because set_simple_screen_step gives the screen serial
      // number 0. The two must change together, or the search would look for a screen that was
      // never set.
      return tests(any, SetScreen{S::screen_a()}, reattach, FlushDisplay{S::screen_a()}, VerifyScreen{0, S::screen_a()},
                   SoftwareReset{});
    case 2:
    case 4:
      return tests(any, any, SetScreen{S::screen_a()}, reattach, FlushDisplay{S::screen_a()},
                   VerifyScreen{0, S::screen_a()}, SoftwareReset{}, SetScreen{S::screen_b()}, reattach,
                   FlushDisplay{S::screen_b()}, VerifyScreen{0, S::screen_b()}, SoftwareReset{},
                   FactoryData{DataSlot::Unused2});
    case 3:
    case 5: return tests(any);
    default: return {};
  }
}

std::vector<TestInfo> test_list_of(const std::vector<Test>& tests) {
  std::vector<TestInfo> out;
  out.reserve(tests.size());
  for (std::size_t i = 0; i < tests.size(); ++i) {
    out.push_back(TestInfo::from(tests[i]));
    // The same test can appear more than once in a plan, so the position is what tells the entries
    // apart. The cast would wrap past 255; the longest list built here has 14 entries.
    out.back().index = static_cast<std::uint8_t>(i);
  }
  return out;
}

StepResult firmware_version_result(const std::expected<FirmwareVersion, DeviceError>& version, const Stopwatch& watch) {
  if (!version) return std::unexpected(watch.error(TestErrorKind::device_error(version.error()), ""));
  // Each part has its own limit, and a lower major number does not make up for a higher minor one:
  // 10.50.50 passes, 9.51.0 fails.
  if (version->major <= 10 && version->minor <= 50 && version->revision <= 50) {
    return watch.pass(fmt::format("Firmware {}", version->to_string()));
  }
  log::error(kTarget, "Failed firmware version validation: received {}", version->to_string());
  return std::unexpected(watch.error(TestErrorKind::of(K::InvalidFirmware), "Failed firmware version validation"));
}

// Must give the same bytes on each call: check_factory_data writes one copy and
// factory_data_result builds another to compare with what was read.
std::vector<std::uint8_t> factory_test_data() {
  std::vector<std::uint8_t> data(61);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = static_cast<std::uint8_t>(i);
  return data;
}

// The write has already happened when this is called and only its outcome is passed in. The read
// comes as a function so that it runs after the wait below, and not at all if the write failed.
StepResult factory_data_result(const std::expected<void, DeviceError>& written,
                               const std::function<std::expected<std::vector<std::uint8_t>, DeviceError>()>& read,
                               Clock& clock, const Stopwatch& watch) {
  log::trace(kTarget, "test_data");
  const auto data = factory_test_data();
  if (!written) {
    log::error(kTarget, "Error setting factory data: {}", written.error().to_string());
    return std::unexpected(watch.error(TestErrorKind::device_error(written.error()), "Error setting factory slot"));
  }
  clock.sleep(std::chrono::milliseconds(50));
  log::trace(kTarget, "Wrote data: {}", hex_list(data));
  const auto back = read();
  if (!back) {
    log::error(kTarget, "Error reading factory slot: {}", back.error().to_string());
    return std::unexpected(watch.error(TestErrorKind::device_error(back.error()), "Error reading factory slot"));
  }
  log::trace(kTarget, "Read data: {}", hex_list(*back));
  // Compares length as well as content, so a reply that is cut short or padded is a mismatch even
  // if the shared bytes agree.
  if (*back == data) return watch.pass("Data matches");
  return std::unexpected(watch.error(TestErrorKind::of(K::InvalidResult),
                                     fmt::format("Data mismatch. Written: {} Read: {}", hex_list(data), hex_list(*back))));
}

StepResult simple_screen_result(const std::expected<void, DeviceError>& set, const Stopwatch& watch) {
  log::trace(kTarget, "test_set_simple_screen");
  if (!set) return std::unexpected(watch.error(TestErrorKind::device_error(set.error()), "Failed to set simple screen"));
  return watch.pass("");
}

// Fails when no screen with that serial number turns up or when its resolution differs from the
// configured one. The time reported includes the search.
StepResult test_verify_screen(const ScreenConfig& screen, std::uint32_t serial,
                              std::shared_ptr<platform::coregraphics::DisplayList> displays, Clock& clock) {
  log::trace(kTarget, "test_verify_screen");
  const Stopwatch watch(clock);
  const auto found = search_for_attached(serial, std::chrono::seconds(10), std::move(displays), clock);
  if (!found) {
    log::trace(kTarget, "Failed to find Vexa's monitor");
    return std::unexpected(
        watch.error(TestErrorKind::of(K::InvalidResult), fmt::format("Unable to find monitor: {}", serial_text(serial))));
  }
  const auto bytes = found->edid();
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // An unreadable EDID does not fail the step by itself: the display's pixel size is compared in
  // its place.
  if (auto edid = tessa_edid::Edid::parse_from_bytes(bytes); !edid) {
    log::error(kTarget, "Failed to acquire EDID: {}", edid.error().debug());
    const auto size = found->pixel_resolution();
    width = static_cast<std::uint32_t>(size.width);
    height = static_cast<std::uint32_t>(size.height);
  } else {
    log::trace(kTarget, "vexa_edid_name: {}", edid->get_name().value_or(""));
    const auto timing = timing_of(*edid, bytes);
    log::trace(kTarget, "vexa_dtl_timing: {}", timing ? tessa_edid::blocks::debug(*timing) : std::string("None"));
    // With a readable EDID but no timing, width and height stay 0 and the pixel size is not used,
    // so the comparison fails for any screen with a nonzero resolution.
    if (timing) {
      width = timing->horz_res;
      height = timing->vert_res;
    }
    if (width != width_of(screen) || height != height_of(screen)) {
      log::warn(kTarget, "Resolution mismatch. Configured: ({},{}); Found: ({},{})", width_of(screen), height_of(screen),
                width, height);
    }
  }
  // Both ways of getting the size meet here, and this comparison alone decides; the warning above
  // only records the numbers.
  if (width == width_of(screen) && height == height_of(screen)) {
    return watch.pass(fmt::format("Found monitor: {}", serial_text(serial)));
  }
  return std::unexpected(watch.error(TestErrorKind::of(K::InvalidResult), "Found monitor, resolution mismatch"));
}

}  // namespace vexa::device::test
