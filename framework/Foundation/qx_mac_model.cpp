/*
 * Splits a machine identifier into family, release and revision, and uses these to pick the
 * largest external display from a property list. The constructor parses once;
 * macModelGraphicsLookup loads the family's entry on first need and keeps it, and
 * maxExternalResolution searches that entry before it falls back to a fixed size. Models named in
 * the list are parsed by the same constructor and placed with compare.
 */
#include "framework/Foundation/qx_mac_model.h"

#include <charconv>
#include <cstdlib>

#include "framework/Foundation/qx_log.h"
#include "framework/Foundation/qx_platform.h"
#include "sorvik_utils/fs/resources.h"

namespace framework::foundation {
namespace {

using platform::foundation::PlistArray;
using platform::foundation::PlistDictionary;

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// Takes the number off the front of text, so the caller goes on with what follows. When no number
// is there or it does not fit 64 bits, text stays as it was.
std::optional<std::int64_t> leading_integer(std::string_view& text) {
  std::int64_t value = 0;
  const auto [end, failed] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (failed != std::errc()) return std::nullopt;
  text.remove_prefix(static_cast<std::size_t>(end - text.data()));
  return value;
}

// Null for a missing key as well as for a value that is not a string. The pointer reaches into the
// dictionary and lives no longer than the entry.
const std::string* text_at(const PlistDictionary& dictionary, std::string_view key) {
  const auto found = dictionary.find(key);
  return found != dictionary.end() ? found->second.get<std::string>() : nullptr;
}

}  // namespace

std::optional<QXSize> resolution_from_string(std::string_view text) {
  std::size_t i = 0;
  // Each call goes on from the shared index: "3840 x 2160" gives 3840, the loop below skips " x ",
  // and the second call gives 2160. Text that does not begin with a digit gives none.
  auto number = [&]() -> std::optional<double> {
    const std::size_t start = i;
    while (i < text.size() && is_digit(text[i])) ++i;
    if (i == start) return std::nullopt;
    double value = 0;
    std::from_chars(text.data() + start, text.data() + i, value);
    return value;
  };
  const auto width = number();
  if (!width) return std::nullopt;
  while (i < text.size() && !is_digit(text[i])) ++i;
  const auto height = number();
  if (!height) return std::nullopt;
  return QXSize{*width, *height};
}

std::filesystem::path graphics_info_path() {
  return sorvik_utils::fs::resources_folder() / "QXMacModelGraphicsInfo.plist";
}

const QXMacModel& QXMacModel::currentMacModel() {
  static const QXMacModel model(QXStringForSysctlName("hw.model"));
  return model;
}

QXMacModel::QXMacModel(std::optional<std::string> identifier, std::optional<std::filesystem::path> graphics_info) :
    modelIdentifier_(std::move(identifier)), graphicsInfo_(graphics_info ? *graphics_info : graphics_info_path()) {
  if (!modelIdentifier_) {
    QXAssertionFailure("model != nil", "-[QXMacModel initWithIdentifier:]", __FILE__, __LINE__, "Model must not be nil");
    return;
  }
  std::string_view rest = *modelIdentifier_;
  std::size_t digit = 0;
  while (digit < rest.size() && !is_digit(rest[digit])) ++digit;
  // "Name12,3" splits into "Name", 12 and 3. A missing number counts as 0, so "Name" alone gives 0
  // and 0.
  modelBaseName_ = std::string(rest.substr(0, digit));
  rest.remove_prefix(digit);
  modelReleaseNumber_ = leading_integer(rest).value_or(0);
  if (rest.starts_with(',')) {
    rest.remove_prefix(1);
    modelRevisionNumber_ = leading_integer(rest).value_or(0);
  }
}

std::optional<std::string> QXMacModel::cpuModelName(const platform::foundation::SystemControls& controls) {
  return controls.string_for_name("machdep.cpu.brand_string");
}

QXMacModel::Comparison QXMacModel::compare(const QXMacModel& other) const {
  // Numbers mean something only within one family. Release outranks revision: 11,9 is Older than
  // 12,1, and 12,3 is Newer than 12,1.
  if (modelBaseName_ != other.modelBaseName_) return DifferentFamily;
  if (modelReleaseNumber_ != other.modelReleaseNumber_) return modelReleaseNumber_ < other.modelReleaseNumber_ ? Older : Newer;
  if (modelRevisionNumber_ != other.modelRevisionNumber_) {
    return modelRevisionNumber_ < other.modelRevisionNumber_ ? Older : Newer;
  }
  return Same;
}

const std::optional<PlistDictionary>& QXMacModel::macModelGraphicsLookup() const {
  if (looked_up_) return lookup_;
  // Set before the work, so a failed load is not repeated and its assertion is logged at most once
  // per instance.
  looked_up_ = true;
  std::error_code failed;
  if (!std::filesystem::exists(graphicsInfo_, failed)) {
    QXAssertionFailure("url != nil", "-[QXMacModel macModelGraphicsLookup]", __FILE__, __LINE__,
                       "QXMacModel depends on MacModels.plist existing in main bundle's resources");
    return lookup_;
  }
  auto list = platform::foundation::read_property_list_dictionary(graphicsInfo_);
  if (!list) return lookup_;
  const auto entry = list->find(modelBaseName_);
  if (entry != list->end()) {
    // Copied, since the list itself ends with this call.
    if (const auto* family = entry->second.get<PlistDictionary>()) lookup_ = *family;
  }
  return lookup_;
}

QXSize QXMacModel::maxExternalResolution() const {
  const QXSize fallback{QXMacModelFallbackMaxResolution, 1200.0};
  const auto& lookup = macModelGraphicsLookup();
  if (!lookup) return fallback;
  // An exact identifier outranks the tiers. An exception whose text gives no size falls through to
  // them.
  if (const auto found = lookup->find(QXMacModelExternalResolutionsExceptionsKey); found != lookup->end() && modelIdentifier_) {
    if (const auto* exceptions = found->second.get<PlistDictionary>()) {
      if (const auto* text = text_at(*exceptions, *modelIdentifier_)) {
        if (auto size = resolution_from_string(*text)) return *size;
      }
    }
  }
  const auto tiers_value = lookup->find(QXMacModelGraphicsTiersKey);
  const auto* tiers = tiers_value != lookup->end() ? tiers_value->second.get<PlistArray>() : nullptr;
  if (tiers == nullptr) return fallback;
  // The first tier that fits and has a readable size wins, so list order matters. Both ends are
  // inclusive and a missing end is open: between Name10,1 and Name12,1, Name11,2 fits, while
  // Name12,3 is passed over as Newer than the last.
  for (const auto& tier_value : *tiers) {
    const auto* tier = tier_value.get<PlistDictionary>();
    if (tier == nullptr) continue;
    if (const auto* first = text_at(*tier, QXMacModelFirstModelKey)) {
      // compare looks at the parsed parts alone, so these temporary models do not load the list
      // again.
      const auto order = compare(QXMacModel(*first, graphicsInfo_));
      if (order != Same && order != Newer) continue;
    }
    if (const auto* last = text_at(*tier, QXMacModelLastModelKey)) {
      const auto order = compare(QXMacModel(*last, graphicsInfo_));
      if (order == DifferentFamily || order == Newer) continue;
    }
    if (const auto* text = text_at(*tier, QXMacModelMaxExternalResolutionKey)) {
      if (auto size = resolution_from_string(*text)) return *size;
    }
  }
  return fallback;
}

bool QXMacModel::supportsResolution(QXSize size) const {
  const QXSize max = maxExternalResolution();
  // The pixel count is the measure, so one side may be exceeded: against 1920 by 1200 (2304000),
  // 2560 by 900 is equal and passes, while 2560 by 1440 (3686400) fails.
  return size.width * size.height <= max.width * max.height && (size.width <= max.width || size.height <= max.height);
}

}  // namespace framework::foundation
