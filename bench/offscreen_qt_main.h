// The whole run of a Qt Widgets benchmark program: the offscreen platform unless the caller names
// another, one QApplication, and the cases in interleaved repetitions.
#pragma once

#include <QtWidgets/QApplication>

#include <cstdlib>

#include "interleaved_repetitions.h"

inline int run_offscreen_qt_interleaved(int argc, char** argv, int repetitions) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  QApplication application(argc, argv);
  return run_interleaved(argc, argv, repetitions);
}
