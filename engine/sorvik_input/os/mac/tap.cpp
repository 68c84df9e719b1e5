/*
 * Sends events to the poster and keeps the sets of held buttons and keys in step with what was
 * actually posted. release_held plays the matching releases from those sets, on request or when
 * the Tap is destroyed.
 */
#include "sorvik_input/os/mac/tap.h"

#include <utility>

namespace sorvik_input::os::mac {
namespace {

bool is_down(cg::MouseEventKind k) {
  return k == cg::MouseEventKind::LeftMouseDown || k == cg::MouseEventKind::RightMouseDown ||
         k == cg::MouseEventKind::OtherMouseDown;
}
bool is_up(cg::MouseEventKind k) {
  return k == cg::MouseEventKind::LeftMouseUp || k == cg::MouseEventKind::RightMouseUp ||
         k == cg::MouseEventKind::OtherMouseUp;
}
cg::MouseEventKind up_of(cg::MouseButtonNumber button) {
  if (button == 0) return cg::MouseEventKind::LeftMouseUp;
  if (button == 1) return cg::MouseEventKind::RightMouseUp;
  return cg::MouseEventKind::OtherMouseUp;
}

}  // namespace

std::expected<void, RendererError> Tap::post(const cg::PostedEvent& event) {
  // Posting comes first, so a failed press is not recorded and a failed release stays recorded as
  // held.
  if (auto posted = poster_->post(event); !posted) {
    return std::unexpected(RendererError{RendererError::Os{posted.error().message}});
  }
  if (const auto* m = std::get_if<cg::PostedMouse>(&event)) {
    Held held{m->button, m->button_number, m->x, m->y};
    if (is_down(m->kind)) buttons_.insert(held);
    if (is_up(m->kind)) buttons_.erase(held);
    // Follows the pointer while a button is held. Set elements cannot be changed in place, hence
    // the erase and insert; Held is ordered by button alone, so the lookup works at any position.
    // Pressed at (10, 10) and dragged to (40, 25), the button is later released at (40, 25).
    if (auto it = buttons_.find(held); it != buttons_.end() && !is_up(m->kind)) {
      auto moved = *it;
      moved.x = m->x;
      moved.y = m->y;
      buttons_.erase(it);
      buttons_.insert(moved);
    }
  } else if (const auto* k = std::get_if<cg::PostedKey>(&event)) {
    if (k->down) {
      keys_.insert(k->mac_key_code);
    } else {
      keys_.erase(k->mac_key_code);
    }
  }
  return {};
}

void Tap::release_held() {
  // The set is emptied before anything is posted, so a second call does not repeat the releases,
  // even those that failed.
  for (const auto& b : std::set<Held>(std::exchange(buttons_, {}))) {
    (void)poster_->post(cg::PostedMouse{up_of(b.button), b.button, b.x, b.y, 1, b.button_number});
  }
  for (auto key : std::set<std::uint16_t>(std::exchange(keys_, {}))) {
    (void)poster_->post(cg::PostedKey{key, false});
  }
}

}  // namespace sorvik_input::os::mac
