// `tablet-sim video --display-product`: before the video starts, the tablet tells the server's
// display-product service (channel 9) what its screen is, as the product's client does: stream
// type 1 {"size": "{W, H}", "scale", "refresh": 60, "physical_size": "{0, 0}"} from --size and
// --scale. The server then makes the tablet its extended display, and the video shows that display.
#pragma once

#include "sorvik_net/session/session.h"
#include "video.h"

namespace tablet_sim {

// The init message's JSON text.
std::string display_product_init_text(const VideoOptions& options);
// False when the session is closed.
bool send_display_product_init(const sorvik_net::session::RunningSession& session, const VideoOptions& options);

}  // namespace tablet_sim
