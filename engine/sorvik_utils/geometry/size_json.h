// JSON form of geometry::size::Size: the object {"width": <f32>, "height": <f32>} (the space
// marker is not written; NaN and the infinities are written as null), also read from the array
// [width, height]. Members in any order, unknown ones skipped, missing and repeated ones refused.
#pragma once

#include "sorvik_utils/geometry/size.h"
#include "sorvik_utils/json/record.h"

namespace sorvik_utils::json::codec {

template <typename Space>
struct Codec<geometry::size::Size<Space>> {
  using Size = geometry::size::Size<Space>;
  static constexpr auto form = record<Size>("Size", member<FiniteOrNull<float>>("width", &Size::width),
                                            member<FiniteOrNull<float>>("height", &Size::height));

  static void write(Writer& w, const Size& s) { form.write(w, s); }
  static Result<Size> read(Reader& r) { return form.read(r); }
};

}  // namespace sorvik_utils::json::codec
