// JSON form of geometry::point::Point: the object {"x": <f32>, "y": <f32>} (the space marker is
// not written; NaN and the infinities are written as null), also read from the array [x, y].
#pragma once

#include "sorvik_utils/geometry/point.h"
#include "sorvik_utils/json/record.h"

namespace sorvik_utils::json::codec {

// Object form: unknown members are skipped, "x" and "y" are required ("missing field `x`").
// Array form: exactly two elements ("invalid length 1, expected struct Point with 2 elements",
// "trailing characters" for more). Other values: "invalid type: <found>, expected struct Point".
// Member names are always strings in JSON text, so the member-name failure ("expected field
// identifier") cannot arise.
template <typename Space>
struct Codec<geometry::point::Point<Space>> {
  using Point = geometry::point::Point<Space>;
  static constexpr auto form =
      record<Point>("Point", member<FiniteOrNull<float>>("x", &Point::x), member<FiniteOrNull<float>>("y", &Point::y));

  static void write(Writer& w, const Point& p) { form.write(w, p); }
  static Result<Point> read(Reader& r) { return form.read(r); }
};

}  // namespace sorvik_utils::json::codec
