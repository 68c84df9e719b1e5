// The renderer's side of the event poster: posts events and remembers which modifier keys and
// mouse buttons it has pressed and not yet released, so that a gesture that fails midway, or a
// renderer released mid-gesture, lets go of them. Used on the input service's thread only.
#pragma once

#include <expected>
#include <memory>
#include <set>

#include "platform/coregraphics/event_poster.h"
#include "sorvik_input/renderer_error.h"

namespace sorvik_input::os::mac {

namespace cg = platform::coregraphics;

class Tap {
 public:
  explicit Tap(std::unique_ptr<cg::EventPoster> poster) : poster_(std::move(poster)) {}
  ~Tap() { release_held(); }
  Tap(const Tap&) = delete;
  Tap& operator=(const Tap&) = delete;

  // Os with the poster's text when the event could not be posted.
  std::expected<void, RendererError> post(const cg::PostedEvent& event);
  // Button ups and key ups for everything still pressed, buttons first; failures are ignored.
  void release_held();
  bool holds_anything() const { return !keys_.empty() || !buttons_.empty(); }

 private:
  std::unique_ptr<cg::EventPoster> poster_;
  std::set<std::uint16_t> keys_;
  // Button number with the location of its press, so the release lands where the drag is.
  struct Held {
    cg::MouseButtonNumber button;
    std::int64_t button_number;
    double x, y;
    bool operator<(const Held& o) const { return button < o.button; }
  };
  std::set<Held> buttons_;
};

}  // namespace sorvik_input::os::mac
