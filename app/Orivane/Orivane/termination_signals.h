// SIGTERM and SIGINT end the program at any moment, the way Quit does: the handler only writes a
// byte to a pipe; the main thread reads it, runs the quit path, closes every dialog still shown
// (their modal loops would otherwise hold the program) and ends the event loops. A program that
// still runs a few seconds later is ended with status 0 all the same, once its file writes end.
#pragma once

#include <chrono>
#include <functional>

class QApplication;

namespace app::orivane {

inline constexpr std::chrono::milliseconds kTerminationGrace{4000};

// Installs the handlers; `quit` is the application's quit path (it may refuse: a signal ends the
// program anyway).
void followTerminationSignals(QApplication& application, std::function<void()> quit);

// Whether a signal asked the program to end: then the main event loop is not entered.
bool terminationRequested();

}  // namespace app::orivane
