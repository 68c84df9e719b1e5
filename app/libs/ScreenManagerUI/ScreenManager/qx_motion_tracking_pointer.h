// The pointer of the screen manager's 1/30 s tracking read, without waiting on the X server while
// the pointer rests. On an X connection of its own it takes the XInput2 raw motion of every device:
// after motion, and at the first read after a rest, a read asks the server and waits for the
// answer, as XQueryPointer does. Otherwise it takes the answer to the question the last read left
// on a second connection and leaves the next one: a warp, which makes no raw motion, shows one
// read late. Without XInput2 every read asks and waits. Locations are turned over the screen list
// it is given (empty: the process's, at each read). Safe from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/coregraphics/display_list.h"
#include "platform/coregraphics/pointer.h"

struct _XDisplay;
struct xcb_connection_t;

namespace app::screen_manager_ui {

class QXMotionTrackingPointer final : public platform::coregraphics::Pointer {
 public:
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
  // Asks and waits for the answer; a question still open is dropped.
  bool query();
  void ask();
  // Takes the answer to the open question if it has come.
  void takeAnswer();
  void dropQuestion();

  const std::string displayName_;
  const std::shared_ptr<platform::coregraphics::DisplayList> list_;
  std::mutex mutex_;
  _XDisplay* display_ = nullptr;      // the raw motion
  xcb_connection_t* questions_ = nullptr;  // the pointer questions
  std::uint32_t root_window_ = 0;
  int xiOpcode_ = -1;  // -1: no XInput2, every read asks and waits
  bool watching_ = false;
  std::optional<std::pair<int, int>> root_;  // the last answer, root-window pixels; none: ask
  std::optional<unsigned int> open_;         // the sequence number of the question left open
};

}  // namespace app::screen_manager_ui
