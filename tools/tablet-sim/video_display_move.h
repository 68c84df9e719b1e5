// `tablet-sim video --display-product --move left|right`: two seconds after the video starts (the
// server may still be remaking the display before that), the tablet asks the server to place the
// product display beside the selected screen, as the product's client does: stream type 3
// {"direction": 0 (left) or 1 (right), "alignment": 2 (bottom edges flush)}.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "sorvik_net/session/session.h"

namespace tablet_sim {

// "left" → 0, "right" → 1; none for anything else.
std::optional<std::uint64_t> display_move_direction(std::string_view word);
std::string display_move_text(std::uint64_t direction);
// False when the session is closed.
bool send_display_product_move(const sorvik_net::session::EventSender& sender, std::uint64_t direction);
// Sends the move after `delay` on a thread of its own, unless stopped first (its destruction stops
// it); a send after the session ended fails quietly.
std::jthread send_display_product_move_later(sorvik_net::session::EventSender sender, std::uint64_t direction,
                                             std::chrono::milliseconds delay = std::chrono::seconds(2));

}  // namespace tablet_sim
