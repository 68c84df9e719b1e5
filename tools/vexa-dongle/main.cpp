// vexa-dongle: lists the display dongle's units and shows one unit's identity.
//   vexa-dongle list [--simulate KIND]
//   vexa-dongle info [--simulate KIND] [--device PATH]
// Exit status: 0 done, 1 no unit or the unit failed, 2 usage.
#include <fmt/core.h>

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "unit_kind.h"

namespace {

constexpr std::string_view kUsage =
    "usage: vexa-dongle list [--simulate KIND]\n"
    "       vexa-dongle info [--simulate KIND] [--device PATH]\n";

struct Options {
  std::string command;
  std::optional<std::string> simulate;
  std::optional<std::string> device;
};

std::optional<Options> parse(int argc, char** argv) {
  if (argc < 2) return std::nullopt;
  Options options;
  options.command = argv[1];
  for (int i = 2; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--simulate" || arg == "--device") && i + 1 < argc) {
      (arg == "--simulate" ? options.simulate : options.device) = argv[++i];
    } else {
      return std::nullopt;
    }
  }
  return options;
}

struct KindUnits {
  std::string_view searched;
  std::vector<vexa_dongle::FoundUnit> units;
};

// The units of every kind consulted: with --simulate only the simulated kind.
std::optional<std::vector<KindUnits>> find_units(const Options& options,
                                                 const std::vector<std::unique_ptr<vexa_dongle::UnitKind>>& kinds) {
  std::vector<KindUnits> found;
  for (const auto& kind : kinds) {
    if (options.simulate && *options.simulate != kind->name()) continue;
    found.push_back({kind->searched(), kind->find(options.simulate.has_value())});
  }
  if (options.simulate && found.empty()) return std::nullopt;
  return found;
}

void print_none(const std::vector<KindUnits>& found) {
  for (const auto& kind : found) fmt::print("No unit was found {}.\n", kind.searched);
}

int list(const std::vector<KindUnits>& found) {
  for (const auto& kind : found) {
    if (kind.units.empty()) fmt::print("No unit was found {}.\n", kind.searched);
    for (const auto& unit : kind.units) fmt::print("{}\n", unit.summary);
  }
  return 0;
}

int info(const std::vector<KindUnits>& found, const std::optional<std::string>& device) {
  const vexa_dongle::FoundUnit* chosen = nullptr;
  for (const auto& kind : found) {
    for (const auto& unit : kind.units) {
      if (!chosen && (!device || unit.path == *device)) chosen = &unit;
    }
  }
  if (!chosen) {
    if (device) {
      fmt::print("No unit was found at {}.\n", *device);
    } else {
      print_none(found);
    }
    return 1;
  }
  auto identity = chosen->open();
  if (!identity) {
    fmt::print("Cannot open {}: {}\nSee \"Dongle access\" in README.md for giving your user the dongle's device nodes.\n",
               chosen->path, identity.error());
    return 1;
  }
  fmt::print("{}\n{}  Hardware ID: {}\n", chosen->summary, identity->to_string(), identity->formatted_hardware_id());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const auto options = parse(argc, argv);
  if (!options || (options->command != "list" && options->command != "info")) {
    fmt::print(stderr, "{}", kUsage);
    return 2;
  }
  const auto kinds = vexa_dongle::unit_kinds();
  const auto found = find_units(*options, kinds);
  if (!found) {
    fmt::print(stderr, "vexa-dongle: no unit kind is named {}\n{}", *options->simulate, kUsage);
    return 2;
  }
  return options->command == "list" ? list(*found) : info(*found, options->device);
}
