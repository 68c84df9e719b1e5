/*
 * Checks the small view helpers by what they draw and how they lay out. The drawing tests send a
 * widget through render(), which leaves unpainted pixels transparent, and then read single pixels
 * or, through inkedRows(), whole rows. The other tests compare geometry, label text or image
 * contents directly and need no window on screen.
 */
#include <gtest/gtest.h>

#include <QtGui/QGuiApplication>
#include <QtGui/QPainter>
#include <QtGui/QScreen>
#include <QtWidgets/QBoxLayout>

#include <memory>
#include <vector>

#include "app/libs/InterfaceHelpers/qx_type_scale.h"
#include "app/libs/InterfaceHelpers/qx_views.h"

namespace app::interface_helpers {
namespace {

// Paints at `ratio` device pixels per logical one, so a 10x1 widget at ratio 2 becomes a 20x2
// image. The ratio has to be set before rendering for the painter to scale. DrawWindowBackground
// is left out of the flags, as the widget's background would otherwise fill the transparent pixels
// that the alpha checks look for.
QImage render(QWidget& widget, qreal ratio) {
  QImage image(widget.size() * ratio, QImage::Format_ARGB32_Premultiplied);
  image.setDevicePixelRatio(ratio);
  image.fill(Qt::transparent);
  widget.render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
  return image;
}

// Compares channel by channel, alpha included; the wide default tolerance leaves room for the
// blended pixels of an antialiased stroke.
bool near(QColor a, QColor b, int tolerance = 40) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance &&
         std::abs(a.blue() - b.blue()) <= tolerance && std::abs(a.alpha() - b.alpha()) <= tolerance;
}

TEST(Views, OrCircleStrokesItsInsetOval) {
  QXOrCircleView view;
  view.resize(40, 20);
  const QImage image = render(view, 1);
  const QColor divider = QXHairlineDividerView::defaultColor();
  // On the oval: the ends of its axes, at x 2 and 38, y 2 and 18.
  for (const QPoint p : {QPoint(2, 10), QPoint(37, 10), QPoint(20, 2), QPoint(20, 17)}) {
    // Packs the point into one number for the failure message: (37, 10) reads 3710.
    SCOPED_TRACE(p.x() * 100 + p.y());
    EXPECT_TRUE(near(image.pixelColor(p), divider)) << image.pixelColor(p).name(QColor::HexArgb).toStdString();
  }
  // Off it: the centre and the corners outside the inset.
  for (const QPoint p : {QPoint(20, 10), QPoint(0, 0), QPoint(39, 19), QPoint(4, 3)}) {
    SCOPED_TRACE(p.x() * 100 + p.y());
    // The point (4, 3) lies within the inset rectangle but outside the oval, so a filled rectangle
    // would fail here, and the centre shows that the oval is stroked, not filled.
    EXPECT_EQ(image.pixelColor(p).alpha(), 0);
  }
}

TEST(Views, DividerFillsItsBounds) {
  QXHairlineDividerView view;
  view.resize(10, 1);
  const QImage image = render(view, 2);
  EXPECT_EQ(image.size(), QSize(20, 2));
  EXPECT_EQ(image.pixelColor(0, 0).rgba(), QXHairlineDividerView::defaultColor().rgba());
  EXPECT_EQ(image.pixelColor(19, 1).rgba(), QXHairlineDividerView::defaultColor().rgba());
}

TEST(Views, LineHeightLabelLeavesEmptyTextAlone) {
  QXLineHeightTextField empty;
  empty.setMaximumLineHeight(20);
  empty.setTextColor(Qt::red);
  EXPECT_EQ(empty.text(), QString());
  EXPECT_EQ(empty.textFormat(), Qt::PlainText);

  // Text with markup characters has to be escaped inside the generated HTML, while stringValue()
  // still gives back the raw string. The blue channel 90 is 5a in the colour's hex form.
  QXLineHeightTextField field(QStringLiteral("a <b> & c"));
  field.setMaximumLineHeight(20);
  field.setTextColor(QColor(255, 0, 90));
  EXPECT_EQ(field.textFormat(), Qt::RichText);
  EXPECT_TRUE(field.text().contains(QStringLiteral("line-height:20px")));
  EXPECT_TRUE(field.text().contains(QStringLiteral("color:#ff005a")));
  EXPECT_TRUE(field.text().contains(QStringLiteral("a &lt;b&gt; &amp; c")));
  EXPECT_EQ(field.stringValue(), QStringLiteral("a <b> & c"));
}

// Rows of `image` holding ink (any pixel not transparent), top to bottom.
std::vector<bool> inkedRows(const QImage& image) {
  std::vector<bool> rows(static_cast<std::size_t>(image.height()), false);
  for (int y = 0; y < image.height(); ++y) {
    // Stops at the first inked pixel of a row, as one is enough to mark it.
    for (int x = 0; x < image.width() && !rows[static_cast<std::size_t>(y)]; ++x) {
      rows[static_cast<std::size_t>(y)] = image.pixelColor(x, y).alpha() > 0;
    }
  }
  return rows;
}

// Titles and subtitles at their capped line heights, one line and wrapped to two: laid out at the
// height the text asks for, the last line's descenders ("y", "p", "g") are drawn whole, clear of
// the label's bottom row, while the lines keep the capped distance. The font is set after the text,
// as the panes do.
TEST(Views, LineHeightLabelKeepsTheLastLinesDescent) {
  struct Case {
    const char* name;
    QFont font;
    double lineHeight;
  };
  for (const Case& c : {Case{"title", QXTypeScale::titleFont(), 36}, Case{"subtitle", QXTypeScale::subtitleFont(), 20},
                        Case{"tight", QXTypeScale::titleFont(), 26}}) {
    SCOPED_TRACE(c.name);
    const auto laidOut = [&](const QString& text, int width) {
      auto field = std::make_unique<QXLineHeightTextField>(text);
      field->setWordWrap(true);
      field->setMaximumLineHeight(c.lineHeight);
      field->setTextColor(Qt::black);
      field->setFont(c.font);
      // The height is asked for only after text, line height and font are set, since it depends on
      // all three.
      field->resize(width, field->heightForWidth(width));
      return field;
    };
    const QString text = QStringLiteral("Let us set up your display gypsy");
    const auto one = laidOut(text, 2000);
    // Two thirds of the one-line width forces a wrap yet leaves room for two lines: a text 300
    // pixels wide gets 200, or 400 over both lines.
    const auto two = laidOut(text, QFontMetrics(c.font).horizontalAdvance(text) * 2 / 3);
    for (const QXLineHeightTextField* field : {one.get(), two.get()}) {
      SCOPED_TRACE(field->width());
      const std::vector<bool> rows = inkedRows(render(const_cast<QXLineHeightTextField&>(*field), 1));
      ASSERT_GE(rows.size(), 3U);
      EXPECT_FALSE(rows.back()) << "the descenders run into the bottom edge at height " << rows.size();
    }
    // The second line still lies the capped height below the first.
    EXPECT_NEAR(two->height() - one->height(), c.lineHeight, 1);
  }
}

TEST(Views, PinnedViewFillsItsView) {
  QWidget view;
  auto* pinned = new QWidget;
  QBoxLayout* layout = pinToView(pinned);
  EXPECT_EQ(layout->contentsMargins(), QMargins(0, 0, 0, 0));
  EXPECT_EQ(layout->spacing(), 0);
  EXPECT_EQ(view.layout(), nullptr) << "returned, not installed";
  // Installing the layout also makes `pinned` a child of `view`, which then owns and deletes it.
  view.setLayout(layout);
  view.resize(120, 80);
  // The view is never shown, so the layout is run by hand instead of waiting for an event.
  layout->activate();
  EXPECT_EQ(pinned->geometry(), QRect(0, 0, 120, 80));
}

TEST(Views, TintColoursOnlyOpaquePixels) {
  QImage image(4, 2, QImage::Format_ARGB32_Premultiplied);
  image.fill(Qt::transparent);
  {
    // The inner scope ends the painter before the image is read; only the left two of the four
    // columns become red.
    QPainter painter(&image);
    painter.fillRect(0, 0, 2, 2, Qt::red);
  }
  const QImage tinted = imageTintedWithColor(image, QColor(Qt::blue));
  EXPECT_EQ(tinted.pixelColor(0, 0), QColor(Qt::blue));
  EXPECT_EQ(tinted.pixelColor(3, 1).alpha(), 0);
  EXPECT_EQ(image.pixelColor(0, 0), QColor(Qt::red)) << "the original is left alone";
  const QImage untouched = imageTintedWithColor(image, std::nullopt);
  EXPECT_EQ(untouched, image);
}

TEST(Views, CloneLayerCoversTheImageView) {
  QWidget parent;
  QLabel imageView(&parent);
  imageView.setGeometry(10, 20, 30, 40);
  QPixmap picture(30, 40);
  picture.fill(Qt::green);
  imageView.setPixmap(picture);
  // The clone becomes a child of `parent`, which deletes it.
  QLabel* clone = makeCloneLayer(imageView);
  EXPECT_EQ(clone->parentWidget(), &parent);
  EXPECT_EQ(clone->geometry(), QRect(10, 20, 30, 40));
  EXPECT_EQ(clone->pixmap().toImage().pixelColor(5, 5), QColor(Qt::green));
}

TEST(Views, FirstScreenFrame) {
  EXPECT_EQ(QXFirstScreenFrame({}), QRect(0, 0, 0, 0));
  const auto screens = QGuiApplication::screens();
  ASSERT_FALSE(screens.isEmpty());
  EXPECT_EQ(QXFirstScreenFrame(), screens.front()->geometry());
}

}  // namespace
}  // namespace app::interface_helpers
