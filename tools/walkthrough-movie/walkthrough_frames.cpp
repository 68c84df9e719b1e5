/*
 * Builds each frame from nothing but the steps, the time, the name and the size, so frames can be
 * drawn in any order. sceneAt turns the time into a Scene: the step, the pointer's place and the
 * results that already show. The drawing functions read that Scene and work in the units of
 * kDrawing, which the painter scales to the image. The window is painted first, then the caption,
 * then the pointer, so that the pointer lies on top.
 */
#include "tools/walkthrough-movie/walkthrough_frames.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <algorithm>
#include <cmath>

namespace tools::walkthrough_movie {

namespace {

constexpr QSizeF kDrawing(380, 200);
const QColor kAccent(0xD0, 0x1F, 0x4E);
const QColor kInk(0x26, 0x2B, 0x33);
const QColor kMuted(0x6B, 0x73, 0x80);

// Where the pointer goes in each step, and what it has done once there.
const QPointF kRest(300, 150), kPrivacy(60, 78), kLock(128, 152), kCheckbox(330, 86);

// Eases in and out: the slope is zero at both ends, and 0.25 gives 0.15625. The clamp also lets
// callers pass values beyond 1, which stay at 1.
double smooth(double x) {
  x = std::clamp(x, 0.0, 1.0);
  return x * x * (3 - 2 * x);
}

QPointF lerp(QPointF a, QPointF b, double t) { return a + (b - a) * t; }

QFont font(double pixels, bool bold = false) {
  // The size is in drawing units and grows with the painter's scale. Qt takes whole pixel sizes
  // only, hence the rounding.
  QFont f(QStringLiteral("Open Sans"));
  f.setPixelSize(static_cast<int>(std::lround(pixels)));
  f.setBold(bold);
  return f;
}

struct Scene {
  int step = 0;          // 0 open, 1 unlock, 2 allow
  double progress = 0;   // within the step, 0..1
  double movie = 0;      // within the movie, 0..1
  bool privacyOpen = false, unlocked = false, allowed = false;
  QPointF pointer;
  // Stays at -1 until the click, then runs to 1 and remains there for the rest of the step.
  double ripple = -1;    // 0..1 while a click shows
};

// The result indexes the three-entry arrays in sceneAt and drawCaption, so it must stay within
// 0..2. A title that is not known counts as step 0.
int stepOfTitle(const std::string& title) {
  if (title == "#unlock") return 1;
  if (title == "#allow") return 2;
  return 0;
}

// Needs at least one step, since it reads front() and back(), and each step's end must lie after
// its start because their difference is a divisor.
Scene sceneAt(const std::vector<WalkthroughStep>& steps, double time) {
  Scene scene;
  // The last step's end is taken as the movie's length, so the steps are expected in order of
  // time.
  const double total = steps.back().end;
  scene.movie = total > 0 ? std::clamp(time / total, 0.0, 1.0) : 0;
  const WalkthroughStep* current = &steps.front();
  for (const WalkthroughStep& step : steps) {
    // The last step in the list that has begun wins. With starts at 0, 4 and 8, time 5 picks the
    // second. In a gap between steps the earlier one holds at progress 1, and before the first
    // start the first one waits at 0.
    if (step.start <= time) current = &step;
  }
  scene.step = stepOfTitle(current->title);
  scene.progress = std::clamp((time - current->start) / (current->end - current->start), 0.0, 1.0);
  // The pointer travels for the first 55% of a step, clicks, then the step's result holds.
  const double travel = smooth(scene.progress / 0.55);
  const bool clicked = scene.progress >= 0.55;
  // The ring lasts for 12% of the step: progress 0.61 gives 0.5, and from 0.67 on the value is 1,
  // which drawPointer no longer draws.
  if (clicked) scene.ripple = std::min(1.0, (scene.progress - 0.55) / 0.12);
  // Each step sets out from where the one before arrived, so the pointer does not jump when the
  // step changes.
  const QPointF from[] = {kRest, kPrivacy, kLock};
  const QPointF to[] = {kPrivacy, kLock, kCheckbox};
  scene.pointer = lerp(from[scene.step], to[scene.step], travel);
  // Results carry over: a later step implies the earlier clicks, whatever its own progress.
  scene.privacyOpen = scene.step > 0 || clicked;
  scene.unlocked = scene.step > 1 || (scene.step == 1 && clicked);
  scene.allowed = scene.step == 2 && clicked;
  return scene;
}

void drawWindow(QPainter& p, const Scene& scene, const QString& appName) {
  const QRectF window(14, 10, 352, 160);
  p.setPen(QPen(QColor(0xC9, 0xCE, 0xD6), 1));
  p.setBrush(Qt::white);
  p.drawRoundedRect(window, 8, 8);
  // Title bar.
  p.setBrush(QColor(0xEE, 0xF0, 0xF3));
  p.setPen(Qt::NoPen);
  QPainterPath bar;
  // The inset of half a unit keeps the bar off the window's outline, which was drawn before it.
  bar.addRoundedRect(QRectF(window.x() + 0.5, window.y() + 0.5, window.width() - 1, 22), 8, 8);
  p.drawPath(bar);
  p.setPen(kInk);
  p.setFont(font(10, true));
  p.drawText(QRectF(window.x(), window.y(), window.width(), 22), Qt::AlignCenter,
             scene.privacyOpen ? QStringLiteral("Settings — Privacy") : QStringLiteral("Settings"));
  // Sidebar.
  const QString items[] = {QStringLiteral("Display"), QStringLiteral("Privacy"), QStringLiteral("Sound"),
                           QStringLiteral("Keyboard")};
  for (int i = 0; i < 4; ++i) {
    // The Privacy row covers x 22 to 106 and y 64 to 84, which contains kPrivacy. The row is not
    // computed from that point, so the two must be moved together.
    const QRectF row(window.x() + 8, window.y() + 30 + i * 24, 84, 20);
    if (i == 1 && scene.privacyOpen) {
      p.setPen(Qt::NoPen);
      p.setBrush(kAccent);
      p.drawRoundedRect(row, 5, 5);
      p.setPen(Qt::white);
    } else {
      p.setPen(kInk);
    }
    p.setFont(font(10));
    p.drawText(row.adjusted(8, 0, 0, 0), Qt::AlignVCenter | Qt::AlignLeft, items[i]);
  }
  p.setPen(QPen(QColor(0xE1, 0xE4, 0xE8), 1));
  p.drawLine(QPointF(window.x() + 100, window.y() + 23), QPointF(window.x() + 100, window.bottom() - 1));
  const QRectF content(window.x() + 112, window.y() + 30, 230, 124);
  if (!scene.privacyOpen) {
    // A general page of grey lines.
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(0xE4, 0xE7, 0xEB));
    // The lines get shorter downwards, from 200 to 112 units. The lock and the program's row
    // belong to the Privacy page, so the function ends here while that page is closed.
    for (int i = 0; i < 5; ++i) p.drawRoundedRect(QRectF(content.x(), content.y() + 6 + i * 20, 200 - i * 22, 9), 4, 4);
    return;
  }
  p.setPen(kInk);
  p.setFont(font(11, true));
  p.drawText(QRectF(content.x(), content.y(), content.width(), 18), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("Input control"));
  p.setPen(kMuted);
  p.setFont(font(9));
  p.drawText(QRectF(content.x(), content.y() + 16, content.width(), 14), Qt::AlignLeft | Qt::AlignVCenter,
             QStringLiteral("Programs that may post input:"));
  // The program's row: its picture, its name and the box to tick.
  const QRectF row(content.x(), content.y() + 36, 226, 28);
  p.setPen(QPen(QColor(0xE1, 0xE4, 0xE8), 1));
  p.setBrush(QColor(0xF7, 0xF8, 0xFA));
  p.drawRoundedRect(row, 5, 5);
  p.setPen(Qt::NoPen);
  p.setBrush(kAccent);
  p.drawRoundedRect(QRectF(row.x() + 6, row.y() + 5, 18, 18), 4, 4);
  p.setPen(kInk);
  p.setFont(font(10));
  p.drawText(QRectF(row.x() + 30, row.y(), 150, row.height()), Qt::AlignLeft | Qt::AlignVCenter, appName);
  // Centred on kCheckbox, so the pointer's tip ends in the middle of the box. Its outline stays
  // pale until the lock is open.
  const QRectF box(kCheckbox.x() - 7, kCheckbox.y() - 7, 14, 14);
  p.setPen(QPen(scene.unlocked ? kInk : QColor(0xB8, 0xBE, 0xC7), 1.2));
  p.setBrush(scene.allowed ? kAccent : Qt::white);
  p.drawRoundedRect(box, 3, 3);
  if (scene.allowed) {
    p.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.drawPolyline(QPolygonF({box.topLeft() + QPointF(3, 7.5), box.topLeft() + QPointF(6, 10.5),
                              box.topLeft() + QPointF(11, 4)}));
  }
  // The lock and its line.
  const QRectF body(kLock.x() - 6, kLock.y() - 3, 12, 9);
  // The shackle: both legs in the body when locked; raised, its right leg free, when open.
  const double lift = scene.unlocked ? 4 : 0;
  const double left = body.x() + 2, top = body.y() - 8 - lift;
  QPainterPath shackle;
  shackle.moveTo(left, body.y() - lift);
  shackle.lineTo(left, top + 4);
  // Qt measures angles counter-clockwise from three o'clock, so starting at 180 and sweeping -180
  // runs from the left leg over the top to the right one.
  shackle.arcTo(QRectF(left, top, 8, 8), 180, -180);
  shackle.lineTo(left + 8, scene.unlocked ? top + 5 : body.y());
  p.setPen(QPen(kInk, 1.6));
  p.setBrush(Qt::NoBrush);
  p.drawPath(shackle);
  p.setPen(Qt::NoPen);
  p.setBrush(scene.unlocked ? QColor(0x2E, 0x7D, 0x32) : kInk);
  // Painted after the shackle so that it covers the ends of the legs that reach it.
  p.drawRoundedRect(body, 2, 2);
  p.setPen(kMuted);
  p.setFont(font(9));
  p.drawText(QRectF(kLock.x() + 12, kLock.y() - 8, 210, 16), Qt::AlignLeft | Qt::AlignVCenter,
             scene.unlocked ? QStringLiteral("Changes are allowed.") : QStringLiteral("Click the lock to make changes."));
}

void drawPointer(QPainter& p, const Scene& scene) {
  if (scene.ripple >= 0 && scene.ripple < 1) {
    QColor ring = kAccent;
    ring.setAlphaF(static_cast<float>(0.6 * (1 - scene.ripple)));
    p.setPen(QPen(ring, 2));
    p.setBrush(Qt::NoBrush);
    // The ring widens from radius 4 to 16 while its opacity falls from 0.6 to 0. Halfway it has
    // radius 10 and opacity 0.3.
    p.drawEllipse(scene.pointer, 4 + 12 * scene.ripple, 4 + 12 * scene.ripple);
  }
  const QPointF tip = scene.pointer;
  const QPolygonF arrow({tip, tip + QPointF(0, 15), tip + QPointF(4, 11.5), tip + QPointF(7, 17.5),
                         tip + QPointF(9.5, 16.5), tip + QPointF(6.5, 10.5), tip + QPointF(11, 10.5)});
  p.setPen(QPen(Qt::white, 1.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::black);
  p.drawPolygon(arrow);
}

void drawCaption(QPainter& p, const Scene& scene, const QString& appName) {
  const QString captions[] = {QStringLiteral("Open Privacy in the settings"), QStringLiteral("Click the lock"),
                              QStringLiteral("Allow %1").arg(appName)};
  p.setPen(Qt::NoPen);
  p.setBrush(kAccent);
  p.drawEllipse(QRectF(14, 176, 16, 16));
  p.setPen(Qt::white);
  p.setFont(font(10, true));
  p.drawText(QRectF(14, 176, 16, 16), Qt::AlignCenter, QString::number(scene.step + 1));
  p.setPen(kInk);
  p.setFont(font(11, true));
  p.drawText(QRectF(36, 174, 330, 20), Qt::AlignLeft | Qt::AlignVCenter, captions[scene.step]);
  p.setPen(Qt::NoPen);
  p.setBrush(QColor(0xD5, 0xD9, 0xDF));
  p.drawRect(QRectF(0, 197, kDrawing.width(), 3));
  p.setBrush(kAccent);
  // Grows with the whole movie rather than the step, reaching the full 380 units at the last
  // step's end.
  p.drawRect(QRectF(0, 197, kDrawing.width() * scene.movie, 3));
}

}  // namespace

QImage drawWalkthroughFrame(const std::vector<WalkthroughStep>& steps, double time, const std::string& appName,
                            QSize size) {
  QImage frame(size, QImage::Format_RGB32);
  // A new QImage has uninitialised pixels, so the fill must come before any drawing.
  frame.fill(QColor(0xEC, 0xEF, 0xF2));
  // sceneAt cannot take an empty list, so the result is then the bare background.
  if (steps.empty()) return frame;
  QPainter p(&frame);
  p.setRenderHint(QPainter::Antialiasing);
  p.setRenderHint(QPainter::TextAntialiasing);
  // Each axis has its own factor: 760 × 400 doubles both, while a size of another shape stretches
  // the picture.
  p.scale(size.width() / kDrawing.width(), size.height() / kDrawing.height());
  const Scene scene = sceneAt(steps, time);
  const QString name = QString::fromStdString(appName);
  drawWindow(p, scene, name);
  drawCaption(p, scene, name);
  drawPointer(p, scene);
  return frame;
}

}  // namespace tools::walkthrough_movie
