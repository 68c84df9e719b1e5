// The debug-event marker: a 64 × 64 point window that floats over everything, takes no input or
// focus, shows on every desktop, and draws a one-device-pixel red crosshair through its centre and
// a red circle inset by 8 points. Its owner moves it to each rendered cursor event. Main thread only.
#pragma once

#include <QtWidgets/QWidget>

#include <cstdint>
#include <string>

namespace app::server_internal_menu {

class QXDebugEventView : public QWidget {
 public:
  using QWidget::QWidget;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

class QXDebugEventWindow : public QWidget {
 public:
  static constexpr int kSide = 64;

  QXDebugEventWindow();
  QXDebugEventView* contentView() const { return contentView_; }
  bool ignoresMouseEvents() const { return testAttribute(Qt::WA_TransparentForMouseEvents); }
  // Passed on only when it differs from the present value.
  void setIgnoresMouseEvents(bool ignores);
  // Centres the marker on a point of the global screen space.
  void setCenter(const QPoint& point);

 private:
  QXDebugEventView* contentView_;
};

// The constant name of a CoreGraphics event type, else "[unknown:<code>]".
std::string QXStringFromCGEventType(std::uint32_t type);

}  // namespace app::server_internal_menu
