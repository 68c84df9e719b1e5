// The mouse location in global coordinates with the origin at the bottom left of the primary
// display, as screen frames are given (ns_screen.h, pointer_location_from_root). Safe to call from
// any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace platform::coregraphics {

struct PointerLocation {
  double x = 0.0;
  double y = 0.0;
  bool operator==(const PointerLocation&) const = default;
};

class Pointer {
 public:
  virtual ~Pointer() = default;
  // Nothing when the window system cannot say.
  virtual std::optional<PointerLocation> mouse_location() = 0;
};

class DisplayList;

// XQueryPointer on the X display named by DISPLAY, over the process's screen list. One shared
// instance.
std::shared_ptr<Pointer> system_pointer();
// XQueryPointer on `display_name` (empty: DISPLAY), turned over the displays of `list`.
std::shared_ptr<Pointer> x11_pointer(std::string display_name, std::shared_ptr<DisplayList> list);

// A pointer that stays where the test puts it, given in the answer's own space.
class ScriptedPointer final : public Pointer {
 public:
  explicit ScriptedPointer(std::optional<PointerLocation> location = std::nullopt) : location_(location) {}
  std::optional<PointerLocation> mouse_location() override;
  void move_to(std::optional<PointerLocation> location);

 private:
  std::mutex mutex_;
  std::optional<PointerLocation> location_;
};

// A pointer the test puts at root-window pixels, as XQueryPointer reports them, answered through
// the real pointer's turn over the process's screen list (ns_screen.h).
class ScriptedRootPointer final : public Pointer {
 public:
  std::optional<PointerLocation> mouse_location() override;
  void move_to_root(double x, double y);

 private:
  std::mutex mutex_;
  std::optional<std::pair<double, double>> root_;
};

}  // namespace platform::coregraphics
