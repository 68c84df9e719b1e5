/*
 * Converts displays and the list of them between JSON and shared objects, with two degrees of
 * equality. The narrow comparison covers what identifies a display, and the full one adds its
 * placement and mirroring. The repository's searches and comparisons look at values, not at
 * pointers.
 */
#include "app/libs/RuntimeSystem_v2/Global/Entity/tr_runtime_screen.h"

#include "framework/Runtime/qx_core_custom_type_processor.h"

namespace app::runtime_system {

using framework::runtime::QXCoreCustomTypeProcessor;
using sorvik_utils::json::Value;
namespace ej = entity_json;

TRRuntimeScreen::TRRuntimeScreen(const Value& json)
    : displayID(ej::readU32(json, "display_id")),
      localizedName(ej::readText(json, "localized_name")),
      frame(QXCoreCustomTypeProcessor::rectForJSON(ej::memberOrNull(json, "frame"))),
      vendor(ej::readU32(json, "vendor")),
      isMirrored(ej::readBool(json, "is_mirrored")) {}

// The member names must stay those the constructor reads, or a stored screen would lose fields.
Value TRRuntimeScreen::coreJSONObject() const {
  return ej::Object{{"display_id", std::uint64_t{displayID}},
                    {"localized_name", ej::textOrEmpty(localizedName)},
                    {"frame", QXCoreCustomTypeProcessor::JSONForRect(frame)},
                    {"vendor", std::uint64_t{vendor}},
                    {"is_mirrored", isMirrored}};
}

// A display moved from x 0 to x 1920 still matches here but is unequal under ==. Two absent names
// match.
bool TRRuntimeScreen::isEqualToScreenProperty(const TRRuntimeScreen& other) const {
  return displayID == other.displayID && localizedName == other.localizedName && vendor == other.vendor;
}

TRScreensRepository::TRScreensRepository(const Value& json) {
  auto screens = ej::readList(&json, ej::objectEntity<TRRuntimeScreen>);
  if (screens) screens_ = std::move(*screens);
}

Value TRScreensRepository::coreJSONObject() const {
  // Each pointer is dereferenced, so the list must hold no null screens.
  return ej::writeList(screens_, [](const ScreenPtr& screen) { return screen->coreJSONObject(); });
}

std::size_t TRScreensRepository::indexOfObject(const TRRuntimeScreen& screen) const {
  return ej::indexOfEqual(screens_, screen);
}

void TRScreensRepository::setObject(ScreenPtr screen, std::size_t index) { ej::setAt(screens_, std::move(screen), index); }

// Order counts: the same screens in another order are unequal.
bool operator==(const TRScreensRepository& a, const TRScreensRepository& b) {
  return ej::elementsEqual(a.screens_, b.screens_);
}

}  // namespace app::runtime_system
