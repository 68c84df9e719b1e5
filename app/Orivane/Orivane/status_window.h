// The application's own window where the desktop has no system tray: titled "Tessaron Drennor",
// the application menu in its menu bar and one status line below. It opens 360 × 120 and takes
// the height its menu bar and its word-wrapped status ask at its width, so no line is cut at any
// font size or text length. GUI thread only; the caller owns the window.
#pragma once

#include <QtCore/QString>

class QLabel;
class QMenuBar;
class QWidget;

namespace app::orivane {

class StatusWindow {
 public:
  static constexpr int kWidth = 360;
  static constexpr int kHeight = 120;

  StatusWindow();
  ~StatusWindow();
  StatusWindow(const StatusWindow&) = delete;
  StatusWindow& operator=(const StatusWindow&) = delete;

  QWidget* window() const { return window_; }
  QMenuBar* menuBar() const { return bar_; }
  QLabel* line() const { return line_; }

  void setStatus(const QString& text);
  // The window at least 360 × 120 and as high as its contents ask at its width.
  void fit();

 private:
  QWidget* window_;
  QMenuBar* bar_;
  QLabel* line_;
};

}  // namespace app::orivane
