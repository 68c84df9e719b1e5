// The frames of a walkthrough movie: a plain settings window drawn with QPainter in which a pointer
// opens the input-privacy page ("#open"), clicks the lock ("#unlock") and ticks the program's box
// ("#allow"), under a caption of the step and a line of the movie's progress, so that no two frames
// are alike. Needs a QGuiApplication (text).
#pragma once

#include <QtGui/QImage>

#include <string>
#include <vector>

#include "tools/walkthrough-movie/walkthrough_steps.h"

namespace tools::walkthrough_movie {

// The frame at `time` seconds, in a 380 × 200 drawing scaled to `size`.
QImage drawWalkthroughFrame(const std::vector<WalkthroughStep>& steps, double time, const std::string& appName,
                            QSize size);

}  // namespace tools::walkthrough_movie
