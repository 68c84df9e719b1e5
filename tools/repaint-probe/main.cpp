// A frameless window (see-through unless --opaque) whose one child repaints a square of --side
// pixels every --interval ms with a growing ring, as the waiting ring paints itself: opaque, each
// step's ring drawn once into a pixmap and then copied over a kept copy of the ground (--draw draws
// it afresh every step instead; --xcopy renders each step's square once, keeps it on the X server
// and shows it after with one copy there, past Qt's repaint). Nothing else runs. Measured by
// scripts/idle-test.sh --program.
//
//   repaint-probe [--opaque] [--draw] [--xcopy] [--size WxH] [--side N] [--interval MS]
#include <QtCore/QTimer>
#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QWindow>
#include <QtGui/qguiapplication_platform.h>
#include <QtWidgets/QApplication>
#include <QtWidgets/QWidget>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "platform/windowing/frame_presenter.h"

namespace {

class Ring final : public QWidget {
 public:
  Ring(QWidget* parent, int side, bool draw, bool xcopy)
      : QWidget(parent), side_(side), draw_(draw), xcopy_(xcopy), ground_(side, side, QImage::Format_ARGB32_Premultiplied) {
    setAttribute(Qt::WA_OpaquePaintEvent);
    ground_.fill(QColor(0xec, 0xec, 0xec));
  }

  void step() {
    step_ = (step_ + 1) % kSteps;
    if (xcopy_ && showKept()) return;
    update(square());
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.drawImage(square().topLeft(), ground_);
    if (draw_) {
      drawRing(painter, QRectF(square()).center());
      return;
    }
    QPixmap& frame = frames_[step_];
    if (frame.isNull()) {
      frame = QPixmap(side_, side_);
      frame.fill(Qt::transparent);
      QPainter framePainter(&frame);
      drawRing(framePainter, QPointF(side_ / 2.0, side_ / 2.0));
    }
    painter.drawPixmap(square().topLeft(), frame);
  }

 private:
  static constexpr int kSteps = 100;
  void drawRing(QPainter& painter, QPointF center) const {
    painter.setRenderHint(QPainter::Antialiasing);
    const double x = step_ / (kSteps - 1.0);
    const double radius = (side_ / 2.0 - 16) * x;
    painter.setPen(QPen(QColor(0x20, 0x80, 0xff, static_cast<int>(255 * (1 - x))), 1 + 30 * x));
    painter.drawEllipse(center, radius, radius);
  }
  QRect square() const { return {(width() - side_) / 2, (height() - side_) / 2, side_, side_}; }

  // The step's square as the window shows it, rendered once and kept on the server.
  bool showKept() {
    const auto index = static_cast<std::size_t>(step_);
    QWindow* handle = window()->windowHandle();
    if (!presenter_ && handle != nullptr && handle->isExposed()) {
      const auto* x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
      if (x11 != nullptr) presenter_ = platform::windowing::x11_frame_presenter(x11->connection(), window()->winId());
    }
    if (!presenter_) return false;
    const QRect place(mapTo(window(), square().topLeft()), square().size());
    if (!presenter_->holds(index)) {
      QImage image(place.size(), QImage::Format_ARGB32_Premultiplied);
      image.fill(Qt::transparent);
      window()->render(&image, QPoint(), QRegion(place), QWidget::DrawWindowBackground | QWidget::DrawChildren);
      if (!presenter_->keep(index, {image.constBits(), image.width(), image.height(), image.bytesPerLine()})) return false;
    }
    return presenter_->show(index, place.x(), place.y());
  }

  int side_;
  bool draw_;
  bool xcopy_;
  std::unique_ptr<platform::windowing::FramePresenter> presenter_;
  int step_ = 0;
  QImage ground_;
  std::array<QPixmap, kSteps> frames_;
};

bool parseSize(const char* text, int& w, int& h) { return std::sscanf(text, "%dx%d", &w, &h) == 2 && w > 0 && h > 0; }

}  // namespace

int main(int argc, char** argv) {
  bool opaque = false;
  bool draw = false;
  bool xcopy = false;
  int width = 650, height = 400, side = 160, interval = 40;
  for (int i = 1; i < argc; ++i) {
    const bool hasValue = i + 1 < argc;
    if (std::strcmp(argv[i], "--opaque") == 0) {
      opaque = true;
    } else if (std::strcmp(argv[i], "--draw") == 0) {
      draw = true;
    } else if (std::strcmp(argv[i], "--xcopy") == 0) {
      xcopy = true;
    } else if (std::strcmp(argv[i], "--size") == 0 && hasValue && parseSize(argv[i + 1], width, height)) {
      ++i;
    } else if (std::strcmp(argv[i], "--side") == 0 && hasValue && (side = std::atoi(argv[i + 1])) > 0) {
      ++i;
    } else if (std::strcmp(argv[i], "--interval") == 0 && hasValue && (interval = std::atoi(argv[i + 1])) > 0) {
      ++i;
    } else {
      std::fprintf(stderr, "usage: %s [--opaque] [--draw] [--xcopy] [--size WxH] [--side N] [--interval MS]\n", argv[0]);
      return 2;
    }
  }
  QApplication application(argc, argv);
  QWidget window;
  window.setWindowFlags(Qt::Window | Qt::FramelessWindowHint);
  if (!opaque) {
    window.setAttribute(Qt::WA_TranslucentBackground);
    window.setAttribute(Qt::WA_NoSystemBackground);
  }
  window.resize(width, height);
  auto* ring = new Ring(&window, side, draw, xcopy);
  ring->setGeometry(window.rect());
  QTimer timer;
  QObject::connect(&timer, &QTimer::timeout, ring, &Ring::step);
  timer.start(interval);
  window.show();
  return QApplication::exec();
}
