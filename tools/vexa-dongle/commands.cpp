#include "commands.h"

#include <fmt/core.h>

#include <optional>
#include <string_view>

namespace vexa_dongle {

namespace {

constexpr std::string_view kUsage =
    "usage: vexa-dongle list [--simulate KIND]\n"
    "       vexa-dongle info [--simulate KIND] [--device PATH]\n";

struct Options {
  std::string command;
  std::optional<std::string> simulate;
  std::optional<std::string> device;
};

std::optional<Options> parse(const std::vector<std::string>& args) {
  if (args.empty() || (args[0] != "list" && args[0] != "info")) return std::nullopt;
  Options options;
  options.command = args[0];
  for (std::size_t i = 1; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    const bool takes_value = arg == "--simulate" || (arg == "--device" && options.command == "info");
    if (!takes_value || i + 1 >= args.size()) return std::nullopt;
    (arg == "--simulate" ? options.simulate : options.device) = args[++i];
  }
  return options;
}

struct KindUnits {
  std::string_view searched;
  std::vector<FoundUnit> units;
};

std::string none_found(const std::vector<KindUnits>& found) {
  std::string text;
  for (const auto& kind : found) text += fmt::format("No unit was found {}.\n", kind.searched);
  return text;
}

Outcome list(const std::vector<KindUnits>& found) {
  Outcome outcome;
  for (const auto& kind : found) {
    if (kind.units.empty()) outcome.out += fmt::format("No unit was found {}.\n", kind.searched);
    for (const auto& unit : kind.units) outcome.out += unit.summary + "\n";
  }
  return outcome;
}

Outcome info(const std::vector<KindUnits>& found, const std::optional<std::string>& device) {
  const FoundUnit* chosen = nullptr;
  for (const auto& kind : found) {
    for (const auto& unit : kind.units) {
      if (!chosen && (!device || unit.path == *device)) chosen = &unit;
    }
  }
  if (!chosen) return {1, device ? fmt::format("No unit was found at {}.\n", *device) : none_found(found), ""};
  std::expected<std::string, std::string> text = std::unexpected(std::string());
  if (chosen->describe) {
    text = chosen->describe();
  } else if (auto identity = chosen->open()) {
    text = fmt::format("{}  Hardware ID: {}\n", identity->to_string(), identity->formatted_hardware_id());
  } else {
    text = std::unexpected(identity.error());
  }
  if (!text) {
    return {1, "",
            fmt::format("Cannot open {}: {}\nSee \"Dongle access\" in README.md for giving your user the dongle's "
                        "device nodes.\n",
                        chosen->path, text.error())};
  }
  return {0, fmt::format("{}\n{}", chosen->summary, *text), ""};
}

}  // namespace

Outcome run(const std::vector<std::string>& args, const std::vector<std::unique_ptr<UnitKind>>& kinds) {
  const auto options = parse(args);
  if (!options) return {2, "", std::string(kUsage)};
  std::vector<KindUnits> found;
  for (const auto& kind : kinds) {
    if (options->simulate && *options->simulate != kind->name()) continue;
    found.push_back({kind->searched(), kind->find(options->simulate.has_value())});
  }
  if (options->simulate && found.empty()) {
    return {2, "", fmt::format("vexa-dongle: no unit kind is named {}\n{}", *options->simulate, kUsage)};
  }
  return options->command == "list" ? list(found) : info(found, options->device);
}

}  // namespace vexa_dongle
