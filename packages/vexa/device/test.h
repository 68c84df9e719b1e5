// vexa::device::test: the factory test harness's vocabulary. The tests a plan is made of, the
// description shown for each, the results and errors a run produces, and the three screens the
// display tests write and look for. Plain values; nothing here talks to a unit.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "tessa_edid/edid.h"
#include "tessa_reporting/vexa.h"
#include "vexa/device.h"
#include "vexa/device/error.h"
#include "vexa/device/simple_screen.h"

namespace vexa::device::test {

// Elapsed time: whole seconds and nanoseconds, as the report carries it.
using Duration = tessa_reporting::vexa::Duration;
Duration duration_from(std::chrono::nanoseconds elapsed);  // negative gives zero
__extension__ typedef unsigned __int128 Millis;
// Rounded down; never overflows.
inline Millis as_millis(Duration d) { return static_cast<Millis>(d.secs) * 1000u + d.nanos / 1'000'000u; }

enum class FirmwareRequired : std::uint8_t { Any = 0, Latest = 1 };
enum class FirmwareUpdateMode : std::uint8_t { Best = 0, Current = 1 };
std::string_view debug(FirmwareRequired required);
std::string_view debug(FirmwareUpdateMode mode);

// One display mode that a test writes to a unit or looks for on the machine.
struct ScreenConfig {
  tessa_edid::Edid edid;
  std::string name;
  SimpleScreen screen;
  std::uint32_t serial = 0;
  std::uint32_t product_code = 0;

  // 400 x 300 mm, the descriptor of generate_default_vexa_edid with the name as model name.
  static ScreenConfig make(std::string name, std::uint32_t serial, std::uint32_t product_code, std::uint16_t width,
                           std::uint16_t height, double refresh_rate);
  static ScreenConfig screen_a();  // "Screen A", 10000, 500, 1024 x 768 @ 60
  static ScreenConfig screen_b();  // "Screen B", 20000, 1300, 1280 x 960 @ 60
  static ScreenConfig screen_c();  // "Screen C", 30000, 1300, 5120 x 2880 @ 30 (timing in DisplayID)
};

// The tests, each with the tag byte it travels under.
struct Identity {
  static constexpr std::uint8_t kTag = 0;
  FirmwareRequired required = FirmwareRequired::Any;
};
struct FactoryData {
  static constexpr std::uint8_t kTag = 2;
  DataSlot slot = DataSlot::FactoryTestStatus;
};
struct FirmwareUpdate {
  static constexpr std::uint8_t kTag = 4;
  FirmwareUpdateMode mode = FirmwareUpdateMode::Best;
};
struct NoDisplay {
  static constexpr std::uint8_t kTag = 5;
};
struct SoftwareReset {
  static constexpr std::uint8_t kTag = 6;
};
struct SetLedMode {
  static constexpr std::uint8_t kTag = 7;
  LedMode mode = LedMode::On;
};
struct WriteEdid {
  static constexpr std::uint8_t kTag = 8;
  ScreenConfig screen;
};
struct SetScreen {
  static constexpr std::uint8_t kTag = 9;
  ScreenConfig screen;
};
// `serial` is the EDID serial number the screen sought on the machine must carry.
struct VerifyScreen {
  static constexpr std::uint8_t kTag = 10;
  std::uint32_t serial = 0;
  ScreenConfig screen;
};
struct VerifyStableScreen {
  static constexpr std::uint8_t kTag = 11;
  std::uint32_t serial = 0;
  ScreenConfig screen;
};
struct SetDisplay {
  static constexpr std::uint8_t kTag = 12;
  DisplayCtrl ctrl = DisplayCtrl::Enable;
};
struct FlushDisplay {
  static constexpr std::uint8_t kTag = 13;
  ScreenConfig screen;
};

using Test = std::variant<Identity, FactoryData, FirmwareUpdate, NoDisplay, SoftwareReset, SetLedMode, WriteEdid,
                          SetScreen, VerifyScreen, VerifyStableScreen, SetDisplay, FlushDisplay>;

std::uint8_t tag(const Test& test);

// How a plan shows one test.
struct TestInfo {
  std::string name;
  std::string details;
  std::uint8_t index = 1;  // the plan sets the test's position

  static TestInfo make(std::string name, std::string details) { return {std::move(name), std::move(details), 1}; }
  // "Set LED Mode" / "Mode: Off", "Write EDID" / "Screen B", ...
  static TestInfo from(const Test& test);
  friend bool operator==(const TestInfo&, const TestInfo&) = default;
};

struct TestErrorKind {
  enum class Kind : std::uint8_t { InvalidFirmware, DeviceError, InvalidResult, Skipped, SupportFileMissing };
  Kind kind = Kind::InvalidResult;
  std::optional<vexa::device::DeviceError> device;  // for DeviceError

  static TestErrorKind of(Kind kind) { return {kind, std::nullopt}; }
  static TestErrorKind device_error(vexa::device::DeviceError error) { return {Kind::DeviceError, std::move(error)}; }
  // "Invalid firmware on device", "Device error: Communication error", ...
  std::string to_string() const;
  friend bool operator==(const TestErrorKind&, const TestErrorKind&) = default;
};

struct TestError {
  std::string details;
  TestErrorKind kind;
  Duration duration;

  // "<kind> Details: <details> Duration: <ms>ms".
  std::string to_string() const;
  friend bool operator==(const TestError&, const TestError&) = default;
};

// What a passing test returns.
struct TestResultInfo {
  std::string message;
  Duration duration;
};

struct TestResultState {
  enum class Kind : std::uint8_t { Pending, Running, Skipped, Passed, Failed };
  Kind kind = Kind::Pending;
  std::optional<TestError> error;  // for Failed

  static TestResultState of(Kind kind) { return {kind, std::nullopt}; }
  static TestResultState failed(TestError error) { return {Kind::Failed, std::move(error)}; }
  friend bool operator==(const TestResultState&, const TestResultState&) = default;
};

struct TestResult {
  TestInfo info;
  std::string message;
  TestResultState state;
  Duration duration;
  friend bool operator==(const TestResult&, const TestResult&) = default;
};

// Where a test of a plan stands.
struct TestStatusState {
  enum class Kind : std::uint8_t { Pending, Running, Finished };
  Kind kind = Kind::Pending;
  std::optional<TestResult> result;  // for Finished

  static TestStatusState of(Kind kind) { return {kind, std::nullopt}; }
  // A pending result gives Pending (its texts dropped), any other Finished with it.
  static TestStatusState from(TestResult result);
  friend bool operator==(const TestStatusState&, const TestStatusState&) = default;
};

}  // namespace vexa::device::test
