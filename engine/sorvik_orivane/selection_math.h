// The controller's pure geometry, in single precision: even rounding, the cover rectangle, the
// default selection for a client, and the aspect-ratio comparison. Display sizes are the display's
// logical resolution in points.
#pragma once

#include <cstdint>

#include "sorvik_utils/client.h"
#include "sorvik_utils/geometry/rect.h"
#include "sorvik_utils/geometry/size.h"
#include "sorvik_utils/host.h"

namespace sorvik_orivane::selection_math {

using HostRect = sorvik_utils::geometry::rect::Rect<sorvik_utils::host::HostSpace>;
using HostSize = sorvik_utils::geometry::size::Size<sorvik_utils::host::HostSpace>;
using ClientSize = sorvik_utils::geometry::size::Size<sorvik_utils::client::ClientSpace>;

// The area factor above which a client that fits the display still gets the cover rectangle.
inline constexpr float kDefaultSelectionAreaFactor = 1.75f;

// Rounds half away from zero, saturates into 0 ..= 4294967295 (NaN gives 0) and raises an odd
// result to the next even number: 1439.4 → 1440. 4294967295 becomes 4294967296.
float even_round(float v);

// The smallest rectangle of the client's aspect ratio that shows the whole display, centred on
// it: bars beyond the display on two opposite sides, so its origin is negative on that axis.
HostRect fullscreen_selection_rect(std::uint64_t display_width, std::uint64_t display_height, ClientSize client);

// The client size at one client point per display point, centred (origin rounded up).
HostRect centred_selection(std::uint64_t display_width, std::uint64_t display_height, ClientSize client);

// The centred client size when it fits the display and covers at most 1/1.75 of its area (a
// comparison with NaN counts as fitting), otherwise the cover rectangle.
HostRect default_selection(std::uint64_t display_width, std::uint64_t display_height, ClientSize client);

// Equal, within the single-precision epsilon, or within 4 units in the last place.
bool aspect_ratios_equal(float a, float b);

// The selection widened or heightened on one axis to the aspect ratio `client_aspect`.
HostSize aspect_fit(HostSize selection, float client_aspect);

}  // namespace sorvik_orivane::selection_math
