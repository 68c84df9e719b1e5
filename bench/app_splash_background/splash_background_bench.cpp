// A 650 × 400 onboarding window's background under the waiting ring: each step repaints the
// ring's part (about 120 × 120 at the centre). The content view's repaint (QWidget::render of the
// part), the clipped antialiased rounded fill each step used to draw, and a bare
// QPainter::drawImage of the same part from a picture of the whole background.
#include <benchmark/benchmark.h>

#include <QtGui/QImage>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>
#include <QtGui/QRegion>

#include "../offscreen_qt_main.h"
#include "app/libs/ServerBoardingUI_v2/SplashWindow/qx_splash_content_view.h"

namespace {

using app::server_boarding::QXSplashContentView;

const QSize kWindow(650, 400);
const QRect kPart(265, 140, 120, 120);
const QColor kGray(236, 236, 236);

QImage target() {
  QImage image(kWindow, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::black);
  return image;
}

void BM_ContentViewPart(benchmark::State& state) {
  QXSplashContentView view;
  view.resize(kWindow);
  view.setBackgroundColor(kGray);
  QImage image = target();
  view.render(&image, kPart.topLeft(), QRegion(kPart), QWidget::RenderFlags());  // composed once
  for (auto _ : state) {
    view.render(&image, kPart.topLeft(), QRegion(kPart), QWidget::RenderFlags());
    benchmark::DoNotOptimize(image.constBits());
  }
}

void BM_RoundedFillPart(benchmark::State& state) {
  QImage image = target();
  for (auto _ : state) {
    QPainter painter(&image);
    painter.setClipRect(kPart);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(QRect(QPoint(), kWindow), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(QPoint(), kWindow), QXSplashContentView::kDefaultCornerRadius,
                         QXSplashContentView::kDefaultCornerRadius);
    painter.fillPath(shape, kGray);
    painter.end();
    benchmark::DoNotOptimize(image.constBits());
  }
}

void BM_BarePartBlit(benchmark::State& state) {
  QImage picture(kWindow, QImage::Format_ARGB32_Premultiplied);
  picture.fill(kGray);
  QImage image = target();
  for (auto _ : state) {
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(kPart, picture, kPart);
    painter.end();
    benchmark::DoNotOptimize(image.constBits());
  }
}

BENCHMARK(BM_ContentViewPart)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_RoundedFillPart)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_BarePartBlit)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) { return run_offscreen_qt_interleaved(argc, argv, 5); }
