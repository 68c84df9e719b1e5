// The product name of a display, from the EDIDs the window system reports (XRandR in place of
// the display services' information dictionaries). Nothing calls it; kept with the internal
// menu's tools. Any thread that may use the display list.
#pragma once

#include <optional>
#include <string>

#include "framework/Foundation/qx_log_sink.h"
#include "platform/coregraphics/display_list.h"

namespace app::server_internal_menu {

// The name of the display whose EDID gives `id`'s vendor and model (and its serial, when the EDID
// has one); none after an Error line when no EDID matches, it names no product, or it no longer
// reads.
std::optional<std::string> QXDisplayProductName(platform::coregraphics::DisplayList& displays,
                                                platform::coregraphics::DisplayId id,
                                                const framework::foundation::QXLogSink& log = {});

}  // namespace app::server_internal_menu
