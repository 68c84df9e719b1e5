// The object layer's geometry functions over the double-precision records of geometry.h: point
// and size arithmetic, rounding, corners and centre, expanding and constraining rects, a point's
// distance from a rect, normalised coordinates, the text and dictionary forms, and the names of
// an edge-position bit set. Pure functions; safe from any thread. Where a rect meets plain
// numbers, the rect comes first.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "framework/Foundation/geometry.h"
#include "platform/foundation/property_list.h"

namespace framework::foundation {

using QXPosition = std::uint64_t;
inline constexpr QXPosition QXPositionNone = 0;
inline constexpr QXPosition QXPositionTop = 2;
inline constexpr QXPosition QXPositionRight = 4;
inline constexpr QXPosition QXPositionBottom = 8;
inline constexpr QXPosition QXPositionLeft = 16;

double QXDistance(CGPoint a, CGPoint b);
CGPoint QXMidPoint(CGPoint a, CGPoint b);
CGPoint QXAddPoints(CGPoint a, CGPoint b);
CGPoint QXDiffPoints(CGPoint a, CGPoint b);
CGSize QXDiffSizes(CGSize a, CGSize b);
CGPoint QXCeilPoint(CGPoint point);
CGPoint QXFloorPoint(CGPoint point);
CGRect QXCeilRect(CGRect rect);
CGRect QXFloorRect(CGRect rect);
// Each value to the nearest integer, halves away from zero.
CGRect QXRoundRect(CGRect rect);

CGPoint QXCentroidFromRect(CGRect rect);
// "Top" is the origin's edge (the smaller y).
CGPoint QXRectGetTopLeftPoint(CGRect rect);
CGPoint QXRectGetTopRightPoint(CGRect rect);
CGPoint QXRectGetBottomLeftPoint(CGRect rect);
CGPoint QXRectGetBottomRightPoint(CGRect rect);

// Grows by dx on the left and right and dy on the top and bottom; negative amounts shrink.
CGRect QXRectExpand(CGRect rect, double dx, double dy);
// 0 inside (x <= px < x + w, y <= py < y + h); else the nearest of the four corners and the
// centre. An edge's interior is never measured to.
double QXRectDistanceFromPoint(CGRect rect, CGPoint point);
// The same size moved inside the bounds; where it cannot fit, its right and bottom edges win.
CGRect QXRectConstrainInRect(CGRect rect, CGRect bounds);
// Inside the bounds grown by the margins, so the rect may overhang by up to the margin.
CGRect QXRectConstrainInRectWithMargin(CGRect rect, CGRect bounds, double marginX, double marginY);
// x from -1 (left) to 1 (right), y from -1 (bottom) to 1 (top); the point is taken relative to the
// rect's own origin, which is not used.
CGPoint QXMakeNormalizedPoint(CGRect rect, CGPoint point);
// The inverse, in the rect's coordinate space (its origin added).
CGPoint QXPointFromNomalizedPoint(CGRect rect, CGPoint normalized);

// "{x, y}", "{w, h}" and "{{x, y}, {w, h}}", each number in its shortest round-trip text.
std::string QXStringFromPoint(CGPoint point);
std::string QXStringFromSize(CGSize size);
std::string QXStringFromRect(CGRect rect);
// The records read back from those forms; all zeros when the text does not parse.
CGPoint QXPointFromString(std::string_view text);
CGSize QXSizeFromString(std::string_view text);
CGRect QXRectFromString(std::string_view text);

// {"width": w, "height": h} as reals.
platform::foundation::PlistDictionary QXDictionaryFromSize(CGSize size);
// The two values read at single precision and widened; a missing or non-numeric one reads 0.
CGSize QXSizeFromDictionary(const platform::foundation::PlistDictionary& dictionary);

// "QXPositionNone" for 0; else "(" and "QXPositionTop ", "QXPositionRight ", "QXPositionBottom ",
// "QXPositionLeft " for each bit set, then ")".
std::string QXStringFromPosition(QXPosition position);

}  // namespace framework::foundation
