// The text forms of points, sizes and rects that value properties store: "{x, y}", "{w, h}" and
// "{{x, y}, {w, h}}", each number in its shortest round-trip text; a text that does not hold
// enough numbers reads as zeros. Stands in until the object layer's own geometry string functions
// are available to this package. Pure functions.
#pragma once

#include <string>
#include <string_view>

#include "framework/Foundation/geometry.h"

namespace app::runtime_system::internal {

std::string stringFromPoint(framework::foundation::CGPoint point);
std::string stringFromSize(framework::foundation::CGSize size);
std::string stringFromRect(framework::foundation::CGRect rect);
framework::foundation::CGPoint pointFromString(std::string_view text);
framework::foundation::CGSize sizeFromString(std::string_view text);
framework::foundation::CGRect rectFromString(std::string_view text);

}  // namespace app::runtime_system::internal
