/*
 * Turns per-app property-list dictionaries into rendering settings for pan, pinch, rotation and
 * pen, and turns such settings back into dictionaries. Loading checks each app's keys and stores
 * the raw dictionaries under lower-cased identifiers; a lookup lower-cases the wanted identifier
 * the same way and parses the match only then, so each lookup parses afresh. An app without an
 * entry gets the defaults set by the constructor. Parsing lays the given values over those same
 * defaults, and the compact written form leaves out values equal to them, so constructor, reader
 * and writer must agree on what a default is.
 */
#include "app/libs/Event/OrivaneRendering/qx_rendering_config.h"

#include <fmt/format.h>

#include <algorithm>
#include <initializer_list>

#include "app/libs/InterfaceHelpers/qx_resources.h"
#include "app/libs/Keyboard/Common/qx_key_code.h"
#include "sorvik_utils/unicode_case.h"

namespace app::event_rendering {
namespace {

using framework::foundation::QXLogLevel;
using framework::foundation::QXLogSink;
using framework::foundation::QXLogWriter;
using platform::foundation::PlistDictionary;
using platform::foundation::PlistValue;

// Serves both as the constructor's pinch modifier and as the fallback for an unreadable modifier
// name, so the two cases give the same key.
constexpr std::uint32_t kAlt = keyboard::kQXOptionFlag;

// Null means either that the key is missing or that its value is not a dictionary; callers treat
// both as an absent section.
const PlistDictionary* dictionaryAt(const PlistDictionary& dictionary, std::string_view key) {
  const auto found = dictionary.find(key);
  return found == dictionary.end() ? nullptr : found->second.get<PlistDictionary>();
}

const PlistValue* valueAt(const PlistDictionary& dictionary, std::string_view key) {
  const auto found = dictionary.find(key);
  return found == dictionary.end() ? nullptr : &found->second;
}

// Keeps two failures apart: a missing key gives nullopt, while a value of another type gives an
// empty string. A type stored as a number therefore reaches the parsers as "", which matches no
// name and takes their logged fallback.
std::optional<std::string> textAt(const PlistDictionary& dictionary, std::string_view key) {
  const PlistValue* value = valueAt(dictionary, key);
  if (!value) return std::nullopt;
  if (const auto* text = value->get<std::string>()) return *text;
  return std::string();
}

// The keys of `dictionary` outside `allowed`, as "(a, b)"; empty when none.
std::string invalidKeys(const PlistDictionary& dictionary, std::initializer_list<std::string_view> allowed) {
  std::vector<std::string> extra;
  for (const auto& [key, value] : dictionary)
    if (std::find(allowed.begin(), allowed.end(), key) == allowed.end()) extra.push_back(key);
  if (extra.empty()) return {};
  return fmt::format("({})", fmt::join(extra, ", "));
}

// A null dictionary passes silently, since every section is optional. `what` carries its own
// trailing space: "panArray " with a stray key foo reports "panArray invalid keys: (foo)", and the
// top level passes an empty prefix.
void checkKeys(const PlistDictionary* dictionary, std::initializer_list<std::string_view> allowed,
               std::string_view what, const QXLogWriter& log) {
  if (!dictionary) return;
  const std::string extra = invalidKeys(*dictionary, allowed);
  if (!extra.empty()) log.assertion("invalidKeys.count == 0", fmt::format("{}invalid keys: {}", what, extra));
}

// Overwrites only the fields whose keys are present, so `config` must already hold its defaults. A
// present value that cannot be converted becomes 0 rather than the default: a missing multiplier
// stays 1, an unconvertible one ends up 0.
void readGesture(const PlistDictionary& d, QXGestureConfig& config, const QXLogSink& sink) {
  if (d.contains("type")) config.type = QXGestureTypeFromString(textAt(d, "type"), sink);
  if (const auto* v = valueAt(d, "frameRate"))
    config.frameRate = static_cast<std::uint64_t>(platform::foundation::integer_value(*v).value_or(0));
  if (const auto* v = valueAt(d, "multiplier")) config.multiplier = platform::foundation::double_value(*v).value_or(0);
}

// A missing key leaves the field as it was, whereas a present value that does not convert to a
// boolean sets it to false.
void readFlag(const PlistDictionary& d, std::string_view key, bool& field) {
  if (const auto* v = valueAt(d, key)) field = platform::foundation::bool_value(*v).value_or(false);
}

// The values tested here are the defaults to be left out when not verbose. With a trackpad type,
// frame rate 0 and multiplier 1.5, only the multiplier is written. Changing a default in the
// constructor means changing its test here too, or a reread dictionary would yield another value.
void writeGesture(PlistDictionary& out, const QXGestureConfig& config, bool verbose) {
  if (verbose || config.type != QXGestureType::QXGestureTrackpadType) out["type"] = QXStringFromGestureType(config.type);
  if (verbose || config.frameRate != 0) out["frameRate"] = static_cast<std::int64_t>(config.frameRate);
  if (verbose || config.multiplier != 1) out["multiplier"] = config.multiplier;
}

// Drops a section whose values were all defaults, so the compact form holds no empty dictionaries;
// verbose output keeps it.
void putIfAny(PlistDictionary& out, const char* key, PlistDictionary sub, bool verbose) {
  if (verbose || !sub.empty()) out[key] = std::move(sub);
}

}  // namespace

QXRenderingConfig::QXRenderingConfig() {
  panConfig.multiplier = 1;
  pinchConfig.multiplier = 1;
  pinchConfig.legacyModifierKey = kAlt;
}

// Starts from a constructed config, so an absent section or key keeps its default. Unknown keys
// are ignored without a message here; they are reported by the check made when the table is
// loaded.
QXRenderingConfig QXRenderingConfig::initWithHumanConfigDictionary(const PlistDictionary& d, const QXLogSink& sink) {
  QXRenderingConfig config;
  config.debugLabel = textAt(d, "debugLabel").value_or("");
  if (const auto* pan = dictionaryAt(d, "pan")) {
    readGesture(*pan, config.panConfig, sink);
    readFlag(*pan, "silentPanBegin", config.panConfig.silentPanBegin);
    readFlag(*pan, "disableMomentumScrolling", config.panConfig.disableMomentumScrolling);
    readFlag(*pan, "disableBeginEndGestureEvents", config.panConfig.disableBeginEndGestureEvents);
  }
  if (const auto* pinch = dictionaryAt(d, "pinch")) {
    readGesture(*pinch, config.pinchConfig, sink);
    // Checked after the section is read because the type comes from the dictionary; the space-key
    // type is accepted for pan but not for pinch.
    if (config.pinchConfig.type == QXGestureType::QXGestureSpaceKeyPanType)
      QXLogWriter(sink).assertion("self.pinchConfig.type != QXGestureSpaceKeyPanType", "");
    // The presence test keeps the constructor's modifier when the key is missing and spares the
    // parser a nil value, which it would report as an assertion.
    if (pinch->contains("modifier")) config.pinchConfig.legacyModifierKey = QXModifierKeyFromString(textAt(*pinch, "modifier"), sink);
  }
  if (const auto* rotation = dictionaryAt(d, "rotation")) {
    if (rotation->contains("type")) config.rotationConfig.type = QXGestureTypeFromString(textAt(*rotation, "type"), sink);
    if (const auto* v = valueAt(*rotation, "threshold"))
      config.rotationConfig.threshold = static_cast<std::uint64_t>(platform::foundation::integer_value(*v).value_or(0));
  }
  // Read even when missing: a missing rate is 0.
  const PlistDictionary* pen = dictionaryAt(d, "pen");
  const PlistValue* rate = pen ? valueAt(*pen, "clockRate") : nullptr;
  // Unlike the other sections, this assigns in every case: a missing pen section, one that is not
  // a dictionary and an unconvertible rate all give 0.
  config.penConfig.clockRate = rate ? platform::foundation::integer_value(*rate).value_or(0) : 0;
  return config;
}

// The label is written even when empty. Other values appear only if they differ from their
// defaults or `verbose` is set, so a default config yields a dictionary with nothing but
// "debugLabel".
PlistDictionary QXRenderingConfig::humanConfigDictionaryVerbose(bool verbose) const {
  PlistDictionary out;
  out["debugLabel"] = debugLabel;
  PlistDictionary pan;
  writeGesture(pan, panConfig, verbose);
  if (verbose || panConfig.silentPanBegin) pan["silentPanBegin"] = panConfig.silentPanBegin;
  if (verbose || panConfig.disableMomentumScrolling) pan["disableMomentumScrolling"] = panConfig.disableMomentumScrolling;
  if (verbose || panConfig.disableBeginEndGestureEvents)
    pan["disableBeginEndGestureEvents"] = panConfig.disableBeginEndGestureEvents;
  putIfAny(out, "pan", std::move(pan), verbose);
  PlistDictionary pinch;
  writeGesture(pinch, pinchConfig, verbose);
  putIfAny(out, "pinch", std::move(pinch), verbose);
  PlistDictionary rotation;
  if (verbose || rotationConfig.type != QXGestureType::QXGestureTrackpadType)
    rotation["type"] = QXStringFromGestureType(rotationConfig.type);
  if (verbose || rotationConfig.threshold != 0) rotation["threshold"] = static_cast<std::int64_t>(rotationConfig.threshold);
  putIfAny(out, "rotation", std::move(rotation), verbose);
  PlistDictionary pen;
  if (verbose || penConfig.clockRate != 0) pen["clockRate"] = penConfig.clockRate;
  putIfAny(out, "pen", std::move(pen), verbose);
  return out;
}

std::filesystem::path QXRenderingConfig::defaultsResourcePath() {
  return app::interface_helpers::resourcesDirectory() / "QXRenderingConfigDefaults.plist";
}

// An unreadable file is reported and gives an empty table, so later lookups fall through to the
// default config.
QXAppsConfig QXRenderingConfig::loadAppsConfig(const std::filesystem::path& path, const QXLogSink& sink) {
  const auto read = platform::foundation::read_property_list_dictionary(path);
  if (!read) {
    QXLogWriter(sink).assertion("dict != nil", "Failed to load " + path.string());
    return {};
  }
  QXAppsConfig table;
  for (const auto& [identifier, entry] : *read) {
    const auto* dictionary = entry.get<PlistDictionary>();
    // An entry that is not a dictionary is kept as an empty one. Its app still counts as found,
    // and gets constructor defaults with an empty label instead of "Default".
    const PlistDictionary config = dictionary ? *dictionary : PlistDictionary{};
    __validateAppConfig(config, sink);
    // Identifiers differing only in case share one key here, and the one visited last replaces the
    // earlier.
    table[sorvik_utils::unicode_case::to_lowercase(identifier)] = config;
  }
  return table;
}

const QXAppsConfig& QXRenderingConfig::allAppsConfig() {
  // Loaded on the first call and kept for the life of the process, so later changes to the file
  // are not seen. The language makes this initialisation happen once even when threads race to it.
  static const QXAppsConfig table = loadAppsConfig(defaultsResourcePath());
  return table;
}

QXRenderingConfig QXRenderingConfig::renderingConfigForAppWithBundleIndentifier(const std::optional<std::string>& identifier) {
  return renderingConfigForAppWithBundleIndentifier(identifier, allAppsConfig(), {});
}

QXRenderingConfig QXRenderingConfig::renderingConfigForAppWithBundleIndentifier(const std::optional<std::string>& identifier,
                                                                              const QXAppsConfig& table,
                                                                              const QXLogSink& sink) {
  if (identifier) {
    // Keys in `table` must be lower-case, as the loader makes them; a table built by hand with
    // "Com.Example.App" as key would never match.
    const auto found = table.find(sorvik_utils::unicode_case::to_lowercase(*identifier));
    if (found != table.end()) {
      QXLogWriter(sink).write(QXLogLevel::Info, "Using per-app-config : " + *identifier);
      const auto* dictionary = found->second.get<PlistDictionary>();
      return initWithHumanConfigDictionary(dictionary ? *dictionary : PlistDictionary{}, sink);
    }
  }
  return defaultRenderingConfig();
}

// Switches pan and pinch only; rotation and pen keep what the constructor gives them.
QXRenderingConfig QXRenderingConfig::legacyRenderingConfig() {
  QXRenderingConfig config;
  config.debugLabel = "Legacy";
  config.panConfig.type = QXGestureType::QXGestureLegacyType;
  config.pinchConfig.type = QXGestureType::QXGestureLegacyType;
  return config;
}

QXRenderingConfig QXRenderingConfig::defaultRenderingConfig() {
  QXRenderingConfig config;
  config.debugLabel = "Default";
  return config;
}

// Works on the raw dictionary because parsing drops unknown keys without trace: a misspelt
// "multiplyer" would otherwise just leave the multiplier at 1. It only reports and changes nothing
// in the dictionary.
void QXRenderingConfig::__validateAppConfig(const PlistDictionary& d, const QXLogSink& sink) {
  const QXLogWriter log(sink);
  checkKeys(&d, {"pan", "pinch", "rotation", "pen", "debugLabel"}, "", log);
  checkKeys(dictionaryAt(d, "pan"),
            {"type", "frameRate", "multiplier", "silentPanBegin", "disableMomentumScrolling",
             "disableBeginEndGestureEvents"},
            "panArray ", log);
  checkKeys(dictionaryAt(d, "pinch"),
            {"type", "frameRate", "multiplier", "silentPanBegin", "disableMomentumScrolling",
             "disableBeginEndGestureEvents", "modifier"},
            "pinchArray ", log);
  checkKeys(dictionaryAt(d, "pen"), {"clockRate"}, "penArray ", log);
  checkKeys(dictionaryAt(d, "rotation"),
            {"type", "frameRate", "multiplier", "silentPanBegin", "disableMomentumScrolling",
             "disableBeginEndGestureEvents", "threshold"},
            "rotationArray ", log);
}

// Matching is exact and case-sensitive. Nil is reported first, then goes on as empty text, so it
// also logs the parse error and ends as trackpad; "Legacy" with a capital ends there too.
QXGestureType QXGestureTypeFromString(const std::optional<std::string>& value, const QXLogSink& sink) {
  const QXLogWriter log(sink);
  if (!value) log.assertion("value", "value is nil");
  const std::string text = value.value_or("");
  if (text == "legacy") return QXGestureType::QXGestureLegacyType;
  if (text == "trackpad") return QXGestureType::QXGestureTrackpadType;
  if (text == "spaceKey") return QXGestureType::QXGestureSpaceKeyPanType;
  log.write(QXLogLevel::Error, "Cannot parse GestureType: `" + text + "`");
  return QXGestureType::QXGestureTrackpadType;
}

// Follows the gesture parser's pattern, with alt as the result for nil or unknown names.
std::uint32_t QXModifierKeyFromString(const std::optional<std::string>& value, const QXLogSink& sink) {
  const QXLogWriter log(sink);
  if (!value) log.assertion("value", "value is nil");
  const std::string text = value.value_or("");
  if (text == "shift") return keyboard::kQXShiftFlag;
  if (text == "control") return keyboard::kQXControlFlag;
  if (text == "alt") return keyboard::kQXOptionFlag;
  if (text == "command") return keyboard::kQXCommandFlag;
  log.write(QXLogLevel::Error, "Cannot parse modifier key type: `" + text + "`");
  return kAlt;
}

std::string QXStringFromGestureType(QXGestureType type) {
  switch (type) {
    case QXGestureType::QXGestureTrackpadType: return "trackpad";
    case QXGestureType::QXGestureLegacyType: return "legacy";
    case QXGestureType::QXGestureSpaceKeyPanType: return "spaceKey";
  }
  // Reached only by a value outside the enumerators, such as one cast from an integer. The gesture
  // parser does not know this text and would read it back as trackpad, with an error logged.
  return "[unknown]";
}

}  // namespace app::event_rendering
