// The mouse location in global coordinates with the origin at the bottom left of the primary
// display, as screen frames are given (see display_screen.h). Safe to call from any thread.
#pragma once

#include <memory>
#include <mutex>
#include <optional>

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

// XQueryPointer on the X display named by DISPLAY. One shared instance.
std::shared_ptr<Pointer> system_pointer();

// A pointer that stays where the test puts it.
class ScriptedPointer final : public Pointer {
 public:
  explicit ScriptedPointer(std::optional<PointerLocation> location = std::nullopt) : location_(location) {}
  std::optional<PointerLocation> mouse_location() override;
  void move_to(std::optional<PointerLocation> location);

 private:
  std::mutex mutex_;
  std::optional<PointerLocation> location_;
};

}  // namespace platform::coregraphics
