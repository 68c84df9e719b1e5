// `tablet-sim run --mouse-drag X0,Y0:X1,Y1` (repeatable): after the pen stroke the tablet's mouse
// (absolute, in the selection's normalised points: −1 … 1, y up) goes to the first point and rests
// there, presses the left button, drags in steps to the second and releases; each drag is printed.
// The first waits 5 s, so a server that shows its frame on the connection has it on screen.
#pragma once

#include <expected>
#include <string>
#include <string_view>
#include <vector>

#include "numbered_records.h"

namespace tablet_sim {

struct MouseDrag {
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
};

// "X0,Y0:X1,Y1"; false for anything else.
bool parse_mouse_drag(std::string_view text, MouseDrag& out);

std::expected<void, std::string> send_mouse_drags(const std::vector<MouseDrag>& drags, Numbered& out);

}  // namespace tablet_sim
