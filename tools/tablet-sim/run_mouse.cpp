/*
 * Reads a drag from text into a MouseDrag and plays a list of drags as mouse event records through
 * a Numbered. Parsing and sending meet only in that struct: nothing is sent while the text is
 * read. The sender paces the records with sleeps and gives up on the whole list at the first send
 * that fails.
 */
#include "run_mouse.h"

#include <charconv>
#include <cstdio>
#include <thread>

namespace tablet_sim {
namespace {

using namespace std::chrono_literals;
namespace ev = sorvik_services_shared::event;

constexpr int kDragSteps = 6;

ev::Event mouse(ev::EventType type, float x, float y) {
  ev::Event record(0, type);
  record.set_location({{x, y}, static_cast<std::uint8_t>(ev::LocationMapping::Unspecified), {}, 0.0f});
  return record;
}

// from_chars stops at the first character it cannot use, so the check on `end` is what refuses
// "1x" or an otherwise good number with a space after it.
bool parse_float(std::string_view text, float& out) {
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

bool parse_point(std::string_view text, float& x, float& y) {
  const auto comma = text.find(',');
  return comma != std::string_view::npos && parse_float(text.substr(0, comma), x) &&
         parse_float(text.substr(comma + 1), y);
}

}  // namespace

// `out` can be half written when this returns false: "0,0:1" stores x0 and y0 before the second
// point fails for want of a comma.
bool parse_mouse_drag(std::string_view text, MouseDrag& out) {
  const auto colon = text.find(':');
  return colon != std::string_view::npos && parse_point(text.substr(0, colon), out.x0, out.y0) &&
         parse_point(text.substr(colon + 1), out.x1, out.y1);
}

std::expected<void, std::string> send_mouse_drags(const std::vector<MouseDrag>& drags, Numbered& out) {
  using T = ev::EventType;
  if (!drags.empty()) std::this_thread::sleep_for(5s);
  for (const MouseDrag& drag : drags) {
    if (auto sent = out.send({mouse(T::MouseMovedType, drag.x0, drag.y0)}); !sent) return sent;
    // Long enough for a pointer resting on a window to be seen there.
    std::this_thread::sleep_for(500ms);
    if (auto sent = out.send({mouse(T::LeftMouseDownType, drag.x0, drag.y0)}); !sent) return sent;
    for (int i = 1; i <= kDragSteps; ++i) {
      // i runs from 1 to 6, so t ends at exactly 1 and the last dragged record lies on the second
      // point: from x0 = 0 to x1 = 0.6 the steps are about 0.1, 0.2 and so on up to 0.6.
      const float t = static_cast<float>(i) / kDragSteps;
      const float x = drag.x0 + (drag.x1 - drag.x0) * t, y = drag.y0 + (drag.y1 - drag.y0) * t;
      if (auto sent = out.send({mouse(T::LeftMouseDraggedType, x, y)}); !sent) return sent;
      std::this_thread::sleep_for(30ms);
    }
    if (auto sent = out.send({mouse(T::LeftMouseUpType, drag.x1, drag.y1)}); !sent) return sent;
    std::printf("mouse drag: (%g, %g) to (%g, %g)\n", drag.x0, drag.y0, drag.x1, drag.y1);
    std::fflush(stdout);
    std::this_thread::sleep_for(300ms);
  }
  return {};
}

}  // namespace tablet_sim
