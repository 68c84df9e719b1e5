// The end of the program when its X display goes away. Qt then calls exit(), and Xlib's default
// handler does too for any of our own connections (display streams, window state, the watches):
// a static destructor closing its connection during the first exit() ran a second one inside it,
// the exit handlers ran twice, and the heap was corrupted (an abort, or a crash). Instead the first
// to learn of the loss writes one line naming the display, lets the log and any file write of ours
// finish, and ends the process with status 1 without the exit handlers; any other thread that
// learns of it waits for that end.
#pragma once

#include <string_view>

namespace app::orivane {

inline constexpr int kDisplayLostStatus = 1;

// Once, after the QApplication exists (its platform plugin sets Xlib's handler too, which exits).
void followDisplayLoss();

// For the forwarder of Qt's messages: whether `message` is Qt's report of the broken connection,
// after which it calls exit() itself; the program then ends here instead.
void endIfQtLostTheDisplay(std::string_view message);

}  // namespace app::orivane
