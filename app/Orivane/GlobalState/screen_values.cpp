/*
 * Turns the display values into text in two ways: a readable line for a rectangle, and strict JSON
 * for points, rectangles and screens. The codecs defined here pass both write and read to one
 * constexpr record per type, so keys and their order are stated once for both directions. A
 * screen's `frame` is itself a rectangle with its own codec.
 */
#include "app/Orivane/GlobalState/screen_values.h"

#include "sorvik_utils/json/float_text.h"
#include "sorvik_utils/json/record.h"

namespace app::orivane {

std::string description(const StateSyncRect& rect) {
  using sorvik_utils::json::float_text::f64;
  // Widening shows the float's rounding: 0.1f comes out as 0.10000000149011612, not 0.1.
  return "(" + f64(rect.x) + ", " + f64(rect.y) + ", " + f64(rect.width) + ", " + f64(rect.height) + ")";
}

}  // namespace app::orivane

namespace sorvik_utils::json::codec {

namespace {

using app::orivane::ServerScreen;
using app::orivane::StateSyncPoint;
using app::orivane::StateSyncRect;

// Keyed forms only: a keyed reader of the application never takes the array of the members.
constexpr RecordRules kScreenValuesObjectOnly{.array_form = false, .write_by_name = false};

constexpr auto kPoint = record<StateSyncPoint>("StateSyncPoint", kScreenValuesObjectOnly, member("x", &StateSyncPoint::x),
                                               member("y", &StateSyncPoint::y));

constexpr auto kRect = record<StateSyncRect>("StateSyncRect", kScreenValuesObjectOnly, member("x", &StateSyncRect::x),
                                             member("y", &StateSyncRect::y), member("width", &StateSyncRect::width),
                                             member("height", &StateSyncRect::height));

// The keys are the stored names, not the C++ ones (`display_id` for `displayId`). Their order
// matters too: the display list test expects a re-encoded list to match the store's bytes.
constexpr auto kScreen = record<ServerScreen>(
    "ServerScreen", kScreenValuesObjectOnly, member("display_id", &ServerScreen::displayId),
    member("localized_name", &ServerScreen::localizedName), member("frame", &ServerScreen::frame),
    member("vendor", &ServerScreen::vendor), member("is_mirrored", &ServerScreen::isMirrored));

}  // namespace

void Codec<StateSyncPoint>::write(Writer& w, const StateSyncPoint& v) { kPoint.write(w, v); }
Result<StateSyncPoint> Codec<StateSyncPoint>::read(Reader& r) { return kPoint.read(r); }
void Codec<StateSyncRect>::write(Writer& w, const StateSyncRect& v) { kRect.write(w, v); }
Result<StateSyncRect> Codec<StateSyncRect>::read(Reader& r) { return kRect.read(r); }
void Codec<ServerScreen>::write(Writer& w, const ServerScreen& v) { kScreen.write(w, v); }
Result<ServerScreen> Codec<ServerScreen>::read(Reader& r) { return kScreen.read(r); }

}  // namespace sorvik_utils::json::codec
