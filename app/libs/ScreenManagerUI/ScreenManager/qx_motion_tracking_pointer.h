// The pointer of the screen manager's 1/30 s tracking read, without a round trip to the X server
// while the pointer rests. On an X connection of its own it takes the XInput2 raw motion of every
// device and asks XQueryPointer only after motion, at the first read after a rest, and once every
// kRecheckReads reads (a warp moves the pointer without raw motion). Without XInput2 every read
// asks. Locations are turned over the screen list it is given (empty: the process's, at each
// read). Safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/coregraphics/display_list.h"
#include "platform/coregraphics/pointer.h"

struct _XDisplay;

namespace app::screen_manager_ui {

class QXMotionTrackingPointer final : public platform::coregraphics::Pointer {
 public:
  static constexpr int kRecheckReads = 30;

  // `displayName` empty: DISPLAY.
  QXMotionTrackingPointer(std::string displayName, std::shared_ptr<platform::coregraphics::DisplayList> list);
  ~QXMotionTrackingPointer() override;
  QXMotionTrackingPointer(const QXMotionTrackingPointer&) = delete;
  QXMotionTrackingPointer& operator=(const QXMotionTrackingPointer&) = delete;

  std::optional<platform::coregraphics::PointerLocation> mouse_location() override;
  // Takes no motion until the next read, so that none piles up on the connection while nobody
  // reads (the tracking timer stopped); that read asks the server afresh.
  void rest();

 private:
  bool open();
  void watchMotion(bool on);
  // Takes the events that have arrived, without waiting; true when one was raw motion.
  bool movedSinceLastRead();
  bool query();

  const std::string displayName_;
  const std::shared_ptr<platform::coregraphics::DisplayList> list_;
  std::mutex mutex_;
  _XDisplay* display_ = nullptr;
  int xiOpcode_ = -1;  // -1: no XInput2, every read asks
  bool watching_ = false;
  std::optional<std::pair<int, int>> root_;  // the last answer, root-window pixels; none: ask
  int readsSinceQuery_ = 0;
};

}  // namespace app::screen_manager_ui
