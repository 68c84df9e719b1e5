// The end of the program when its X display goes away. Qt's connection and each of our threads'
// own Xlib connections (display streams, the frontmost-application and keyboard watches) learn of
// it at once, and both Qt and Xlib's default then call exit() from their own threads, running the
// static destructors while the other threads are still in Xlib: heap corruption and an abort.
// Instead the first to learn of it writes one line naming the display, lets the log and any file
// write of ours finish, and ends the process with status 1 without the exit handlers; any other
// thread that learns of it waits for that end.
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
