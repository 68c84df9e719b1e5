/*
 * Runs one command line against dongle units and returns an exit status with the text for both
 * output streams, printing nothing itself. run() parses the arguments first, so a usage error or
 * an image file is settled before a session is made; the other commands get their units, displays,
 * firmware folder and clock from that session. Commands that open a unit move it into the open
 * call, so whatever text they need from the closed unit is taken beforehand. A failed step returns
 * early with status 1 and its message.
 */
#include "commands.h"

#include <fmt/core.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string_view>

#include "plan_run.h"
#include "vexa/device/screen_search.h"
#include "vexa/device/test/firmware_files.h"
#include "vexa/firmware.h"

namespace vexa_dongle {

namespace {

namespace device = vexa::device;
using device::VexaDeviceClosedType;
using device::VexaDeviceManager;
using device::test::FirmwareFile;

constexpr std::string_view kUsage =
    "usage: vexa-dongle list [--simulate KINDS]\n"
    "       vexa-dongle info [N] [--simulate KINDS] [--device PATH]\n"
    "       vexa-dongle firmware [--simulate KINDS]\n"
    "       vexa-dongle update [FILE-NAME] [--simulate KINDS]\n"
    "       vexa-dongle find-screen [--serial S] [--timeout SECS]\n"
    "       vexa-dongle image FILE\n"
    "       vexa-dongle test --plan P [--simulate KINDS]\n"
    "KINDS: usbc, mdp or both, comma-separated (usbc:noscreen: a USB-C unit whose screen never\n"
    "shows). N counts the units list shows, from 1. P is a factory test plan, 0 to 5.\n";

constexpr std::string_view kNoUsbc = "No unit was found over HID (vendor 0x304C).\n";
constexpr std::string_view kNoMdp = "No unit was found on the display connectors' DDC buses (I2C).\n";
constexpr std::string_view kSeeAccess =
    "See \"Dongle access\" in README.md for giving your user the dongle's device nodes.\n";
constexpr std::chrono::seconds kDefaultSearchTimeout{10};

// After parse() succeeds, `file_name` is set for image and `plan` for test; those commands rely on
// this when they dereference them.
struct Options {
  std::string command;
  std::vector<std::string> simulate;
  std::optional<std::string> device;
  std::optional<std::size_t> number;
  std::optional<std::string> file_name;
  std::optional<std::uint32_t> serial;
  std::chrono::seconds timeout = kDefaultSearchTimeout;
  std::optional<device::test::TestPlan> plan;
};

// The whole text must be the number: "12x", an empty text and a value too large for T all give
// none. An unsigned T refuses a minus sign too.
template <typename T>
std::optional<T> number_of(std::string_view text) {
  T value{};
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Splits at commas and fails on the first name not in kKindNames: "usbc,mdp" gives two kinds in
// the order written, and a repeated kind is kept twice. Without a comma, substr(0, npos) takes all
// the rest, and the loop ends there.
std::optional<std::vector<std::string>> kinds_of(std::string_view text) {
  std::vector<std::string> kinds;
  while (true) {
    const auto comma = text.find(',');
    const auto kind = std::string(text.substr(0, comma));
    if (std::ranges::find(kKindNames, kind) == kKindNames.end()) return std::nullopt;
    kinds.push_back(kind);
    if (comma == std::string_view::npos) return kinds;
    text.remove_prefix(comma + 1);
  }
}

// Options, or the usage error's text.
std::expected<Options, std::string> parse(const std::vector<std::string>& args) {
  static const std::vector<std::string_view> commands = {"list",        "info",  "firmware", "update",
                                                          "find-screen", "image", "test"};
  // An empty error text means that the usage text is shown alone.
  if (args.empty() || std::ranges::find(commands, args[0]) == commands.end()) return std::unexpected("");
  Options o;
  o.command = args[0];
  const bool search = o.command == "find-screen";
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // An option that ends the line has no value; it then matches no branch and ends in the usage
    // error at the bottom.
    const bool has_value = i + 1 < args.size();
    if (arg == "--simulate" && !search && has_value) {
      auto kinds = kinds_of(args[++i]);
      if (!kinds) return std::unexpected(fmt::format("vexa-dongle: no unit kind is named {}\n", args[i]));
      o.simulate = std::move(*kinds);
    } else if (arg == "--plan" && o.command == "test" && has_value) {
      o.plan = number_of<device::test::TestPlan>(args[++i]);
      if (!o.plan) return std::unexpected("");
    } else if (arg == "--device" && o.command == "info" && has_value) {
      o.device = args[++i];
    } else if (arg == "--serial" && search && has_value && (o.serial = number_of<std::uint32_t>(args[i + 1]))) {
      // The condition has already parsed the value at i + 1 (a bad serial falls through to the
      // usage error), so only the index is left to move.
      ++i;
    } else if (arg == "--timeout" && search && has_value) {
      const auto secs = number_of<std::uint32_t>(args[++i]);
      if (!secs) return std::unexpected("");
      o.timeout = std::chrono::seconds(*secs);
    } else if (o.command == "info" && !arg.starts_with("-") && !o.number) {
      // Units are counted from 1, so 0 is refused. A second bare argument no longer meets the
      // condition and is a usage error.
      o.number = number_of<std::size_t>(arg);
      if (!o.number || *o.number == 0) return std::unexpected("");
    } else if ((o.command == "update" || o.command == "image") && !arg.starts_with("-") && !o.file_name) {
      o.file_name = std::string(arg);
    } else {
      return std::unexpected("");
    }
  }
  if (o.command == "image" && !o.file_name) return std::unexpected("");
  if (o.command == "test" && !o.plan) return std::unexpected("");
  return o;
}

// The path that `info --device` is compared with: the HID path of a USB-C unit, the I2C bus node
// of an mDP unit. std::get throws if the variant holds neither, so a third kind would need a
// branch here.
std::string unit_path(const VexaDeviceClosedType& unit) {
  if (const auto* u = std::get_if<device::usbc::VexaDeviceUSBCClosed>(&unit)) return u->hid_info().path;
  return std::get<device::mdp::VexaDeviceMdpClosed>(unit).device().interface.bus().node.string();
}

std::string identity_text(const device::VexaDeviceOpenType& unit) {
  if (!unit.is_usbc()) return unit.display_info().value_or("");
  const auto info = unit.device_info();
  return fmt::format("{}  Hardware ID: {}\n", info.to_string(), info.formatted_hardware_id());
}

Outcome cannot_open(const std::string& path, const device::DeviceError& error) {
  return {1, "", fmt::format("Cannot open {}: {}\n{}", path, error.to_string(), kSeeAccess)};
}

// USB-C units come first, then the buses that could not be opened, then mDP units. Finding nothing
// is still status 0, unlike in `info`.
Outcome list(const Session& session) {
  Outcome outcome;
  const auto units = VexaDeviceManager::available_devices(session.environment);
  const bool any_usbc = std::ranges::any_of(units, [](const auto& u) { return u.is_usbc(); });
  if (!any_usbc) outcome.out += kNoUsbc;
  for (const auto& unit : units) {
    if (unit.is_usbc()) outcome.out += summary(unit) + "\n";
  }
  for (const auto& line : session.unopenable) outcome.out += line + "\n";
  const bool any_mdp = std::ranges::any_of(units, [](const auto& u) { return !u.is_usbc(); });
  // A bus that could not be opened may have a unit on it, so the no-unit text is left out when
  // there is such a bus.
  if (!any_mdp && session.unopenable.empty()) outcome.out += kNoMdp;
  for (const auto& unit : units) {
    if (!unit.is_usbc()) outcome.out += summary(unit) + "\n";
  }
  return outcome;
}

Outcome info(const Session& session, const Options& options) {
  auto units = VexaDeviceManager::available_devices(session.environment);
  if (units.empty()) return {1, std::string(kNoUsbc) + std::string(kNoMdp), ""};
  std::optional<std::size_t> chosen;
  for (std::size_t i = 0; i < units.size() && !chosen; ++i) {
    // A given device path decides alone and the number is ignored; with neither, the first unit is
    // taken. Unit 2 is index 1 (1 + 1 == 2).
    if (options.device ? unit_path(units[i]) == *options.device : i + 1 == options.number.value_or(1)) chosen = i;
  }
  // Without a path, no match means that a number was given, since the default of 1 matches the
  // first of a non-empty list; so `options.number` can be dereferenced.
  if (!chosen) {
    return {1, options.device ? fmt::format("No unit was found at {}.\n", *options.device)
                              : fmt::format("There are {} units; there is no unit {}.\n", units.size(), *options.number),
            ""};
  }
  const auto line = summary(units[*chosen]);
  const auto path = unit_path(units[*chosen]);
  auto opened = std::move(units[*chosen]).open();
  if (!opened) return cannot_open(path, opened.error().error);
  return {0, fmt::format("{}\n{}", line, identity_text(*opened)), ""};
}

std::string_view kind_text(const VexaDeviceClosedType& unit) { return unit.is_usbc() ? "USB-C" : "mDP"; }

// A closed unit's type without opening it: an mDP unit is MiniDisplayPort whatever its connector.
device::VexaUnitType unit_type_of(const VexaDeviceClosedType& unit) {
  return unit.is_usbc() ? device::VexaUnitType::Usbc : device::VexaUnitType::MiniDisplayPort;
}

std::string folder_text(const Session& session) {
  return session.firmware_folder ? session.firmware_folder->string() : "(the program's folder cannot be read)";
}

// An unreadable program folder gives the same empty list as a folder without matching files;
// folder_text() then tells the user which it was.
std::vector<FirmwareFile> install_files(const Session& session, device::VexaUnitType type) {
  if (!session.firmware_folder) return {};
  return device::test::find_fw_files(type, *session.firmware_folder);
}

Outcome firmware(const Session& session) {
  const auto unit = VexaDeviceManager::vexa_device(session.environment);
  if (!unit) return {1, std::string(kNoUsbc) + std::string(kNoMdp), ""};
  const auto files = install_files(session, unit_type_of(*unit));
  if (files.empty()) {
    return {1, fmt::format("No firmware found for the {} unit in {}.\n", kind_text(*unit), folder_text(session)), ""};
  }
  Outcome outcome;
  outcome.out = fmt::format("Firmware for the {} unit in {}, best first:\n", kind_text(*unit), folder_text(session));
  for (const auto& file : files) {
    outcome.out += fmt::format("  {}  {}\n", file.path.filename().string(), file.version.to_string());
  }
  return outcome;
}

// The install folder's file to flash: the named one, or the best.
std::expected<FirmwareFile, std::string> update_file(const Session& session, const std::optional<std::string>& name) {
  const auto files = install_files(session, device::VexaUnitType::Usbc);
  if (!name) {
    if (files.empty()) return std::unexpected(fmt::format("No firmware found for the USB-C unit in {}.", folder_text(session)));
    // The list is ordered best first, the same order that `firmware` prints.
    return files.front();
  }
  for (const auto& file : files) {
    // The bare file name is compared, so a name with a folder in it matches nothing.
    if (file.path.filename() == *name) return file;
  }
  return std::unexpected(fmt::format("No USB-C firmware file named {} in {} (see `vexa-dongle firmware`).", *name,
                                     folder_text(session)));
}

// Prints whole tens of percent and the end, not every row. The driver may call it from any thread.
device::ProgressCallback progress_printer(std::string& out) {
  // Held by shared_ptr because the callback outlives this function; the starting -1 lets 0% be
  // printed as well.
  struct Printed {
    std::mutex mutex;
    int tens = -1;
  };
  auto printed = std::make_shared<Printed>();
  return std::make_shared<const std::function<void(float)>>([&out, printed](float percent) {
    // 34.7 gives step 3, printed as 30%, and 39.9 then prints nothing. A jump from 20 to 50 prints
    // just 50%, and a value that goes back prints nothing. `out` is held by reference, so the
    // string must outlive the callback.
    const int tens = static_cast<int>(std::floor(percent / 10.0f));
    std::lock_guard lock(printed->mutex);
    if (tens <= printed->tens) return;
    printed->tens = tens;
    out += fmt::format("Progress: {}%\n", tens * 10);
  });
}

Outcome update(const Session& session, const Options& options) {
  auto unit = VexaDeviceManager::vexa_device(session.environment);
  if (!unit) return {1, std::string(kNoUsbc) + std::string(kNoMdp), ""};
  Outcome outcome;
  if (!unit->is_usbc()) {
    const auto path = unit_path(*unit);
    auto opened = std::move(*unit).open();
    if (!opened) return cannot_open(path, opened.error().error);
    // The mDP unit is asked all the same, with an empty argument, so that the message carries the
    // driver's own refusal. The status is 1 whatever it answers.
    const auto refused = opened->firmware_update({});
    return {1, "", fmt::format("Cannot update the mDP unit on {}: {}\n", path,
                               refused ? "no update taken" : refused.error().to_string())};
  }
  const auto file = update_file(session, options.file_name);
  if (!file) return {1, "", file.error() + "\n"};
  // Said before anything reaches the unit: only a copy of the whole flash can be written.
  std::error_code size_error;
  const auto size = std::filesystem::file_size(file->path, size_error);
  if (size_error || size != device::usbc::flash::get_total_size()) {
    return {1, "",
            fmt::format("Refusing {}: it holds {} bytes, not the {} bytes of a whole flash image; nothing was sent.\n",
                        file->path.filename().string(), size_error ? 0 : size, device::usbc::flash::get_total_size())};
  }
  const auto& closed = std::get<device::usbc::VexaDeviceUSBCClosed>(*unit);
  // The same unit is built again from its HID info and environment, now with a progress callback
  // that writes to `outcome.out`. `outcome` is declared before it and so outlives it.
  VexaDeviceClosedType printing(
      device::usbc::VexaDeviceUSBCClosed(closed.hid_info(), progress_printer(outcome.out), closed.environment()));
  const auto path = closed.hid_info().path;
  auto opened = std::move(printing).open();
  if (!opened) return cannot_open(path, opened.error().error);
  outcome.out += fmt::format("Updating the USB-C unit at {} with {} ({})\n", path, file->path.filename().string(),
                             file->version.to_string());
  // On failure the unit is not reset, and the progress lines gathered so far are still returned
  // with the error.
  if (auto updated = opened->firmware_update(file->path); !updated) {
    outcome.status = 1;
    outcome.err = fmt::format("The update failed: {}\n", updated.error().to_string());
    return outcome;
  }
  outcome.out += "Resetting the unit\n";
  // The reset uses up the open unit and gives back another; the identity printed below is read
  // from that one, so it shows the unit after the reset.
  auto reset = std::move(*opened).sw_reset();
  if (!reset) {
    outcome.status = 1;
    outcome.err = fmt::format("The unit did not come back after the reset: {}\n", reset.error().to_string());
    return outcome;
  }
  outcome.out += identity_text(*reset);
  return outcome;
}

Outcome find_screen(const Session& session, const Options& options) {
  const auto found = device::search_for_attached(options.serial, options.timeout, session.displays, *session.clock);
  if (!found) return {1, "", found.error() + "\n"};
  const auto vendor = found->vendor_info();
  return {0,
          fmt::format("Found {}: make {}, product {}, serial {}{}\n", found->name(), vendor.vendor_id, vendor.product_id,
                      vendor.serial, device::monitor_is_vexa(*found) ? "" : " (not a product the tool knows)"),
          ""};
}

// One factory test plan on the first unit: a line per test, then the report as JSON.
Outcome test(const Session& session, const Options& options) {
  auto unit = VexaDeviceManager::vexa_device(session.environment);
  if (!unit) return {1, std::string(kNoUsbc) + std::string(kNoMdp), ""};
  const auto path = unit_path(*unit);
  auto opened = std::move(*unit).open();
  if (!opened) return cannot_open(path, opened.error().error);
  const device::test::TestContext context{session.displays, session.firmware_folder.value_or("")};
  auto run = run_plan(std::move(*opened), *options.plan, context, *session.clock);
  // The report's overall result alone decides the status; the test lines and the JSON are returned
  // either way.
  const bool ok = run.report.result == "OK";
  return {ok ? 0 : 1, run.lines + tessa_reporting::vexa::to_json(run.report) + "\n", ""};
}

// What a firmware image file holds; reads the file only.
Outcome image(const std::string& path) {
  namespace fw = vexa::firmware;
  auto opened = fw::open(path);
  if (!opened) return {1, "", fmt::format("Cannot read {}: {}\n", path, opened.error().to_string())};
  const auto v = (*opened)->version();
  const auto version = fmt::format("Version: {}.{}.{}, Build {}\n", v.major, v.minor, v.revision, v.build);
  // The cast gives null for anything but a plain image set. Whatever is left is taken as an
  // enciphered container by an unchecked static_cast, so a further image type would need its own
  // branch before it.
  if (const auto* set = dynamic_cast<const fw::decrypted::DecryptedFirmware*>(opened->get())) {
    auto holds = [](const fw::decrypted::Image& i) { return i.integrity_holds() ? "passes" : "fails"; };
    return {0,
            fmt::format("Plain image set\n{}Image 1:{}\nImage 2:{}\nImage 1 integrity sum: {}\n"
                        "Image 2 integrity sum: {}\n",
                        version, set->img1.info.to_string(), set->img2.info.to_string(), holds(set->img1),
                        holds(set->img2)),
            ""};
  }
  const auto& container = static_cast<const fw::encrypted::EncryptedFirmware&>(**opened);
  const auto& unit = container.header.unit_type;
  std::string unit_type;
  for (auto c : unit) {
    // Zero bytes are left out, printable ASCII is kept and other bytes are shown in hex: 41 00 1B
    // becomes A\x1B. This keeps control characters in the file from reaching the terminal.
    if (c != 0) unit_type += (c >= 0x20 && c < 0x7f) ? std::string(1, static_cast<char>(c)) : fmt::format("\\x{:02X}", c);
  }
  return {0,
          fmt::format("Enciphered container\n{}Unit type: {}\nIntegrity: CRC only (proves neither integrity nor "
                      "origin)\n",
                      version, unit_type),
          ""};
}

}  // namespace

// The order matters: image needs only its file, so it runs before the session factory is called.
// parse() admits seven commands and six are tested for here, so the last return can only be
// find-screen.
Outcome run(const std::vector<std::string>& args, const SessionFactory& sessions) {
  const auto options = parse(args);
  if (!options) return {2, "", options.error() + std::string(kUsage)};
  if (options->command == "image") return image(*options->file_name);
  const Session session = sessions(options->simulate);
  if (options->command == "list") return list(session);
  if (options->command == "info") return info(session, *options);
  if (options->command == "firmware") return firmware(session);
  if (options->command == "update") return update(session, *options);
  if (options->command == "test") return test(session, *options);
  return find_screen(session, *options);
}

}  // namespace vexa_dongle
