/*
 * Draws and measures the onboarding buttons. Each button widget owns a cell: paintEvent has the
 * cell draw its background and then its title, and sizeHint rounds up the cell's size. Title,
 * shortcut, pressed and enabled state stay on the Qt control, and the cell reads them when asked;
 * colours, fonts and radii belong to the cell. A concrete button installs its cell in its
 * constructor, which must happen before any painting or measuring. The light button's look also
 * depends on the edition current when its cell is made.
 */
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_buttons.h"

#include <QtGui/QFontInfo>
#include <QtGui/QFontMetricsF>
#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include <fmt/format.h>

#include <algorithm>
#include <cmath>

#include "app/libs/InterfaceHelpers/qx_appearance_mac.h"
#include "app/libs/InterfaceHelpers/qx_hex_colors.h"
#include "framework/Foundation/qx_log_sink.h"

namespace app::server_boarding {

using interface_helpers::colorWithHexString;
using interface_helpers::QXAppearanceMac;

namespace {

// A string that does not parse gives black instead of an error.
QColor hex(std::string_view text) { return colorWithHexString(text).value_or(QColor(Qt::black)); }

// Replaces the colour's alpha, it does not multiply it: a colour at 0.2 given 0.6 ends at 0.6.
QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}

QColor whiteAlpha(double alpha) { return QColor::fromRgbF(1, 1, 1, static_cast<float>(alpha)); }

void fillRounded(QPainter& painter, const QRectF& rect, double radius, const QColor& color) {
  QPainterPath path;
  path.addRoundedRect(rect, radius, radius);
  painter.fillPath(path, color);
}

void strokeRounded(QPainter& painter, const QRectF& frame, double radius, const QColor& color) {
  QPainterPath path;
  // Callers pass the fill's radius less 1.5, which is negative for corners under 1.5.
  const double r = std::max(0.0, radius);
  // A pen of width 1 is centred on its path, so the path lies half a pixel inside: for a frame 100
  // wide it runs from 0.5 to 99.5 and the ink covers 0 to 100, with nothing outside the frame.
  path.addRoundedRect(frame.adjusted(0.5, 0.5, -0.5, -0.5), r, r);
  painter.strokePath(path, QPen(color, 1));
}

// Text hangs from the top of the rectangle, so the vertical position of a title is decided by the
// y each cell's titleRectForBounds returns.
void drawText(QPainter& painter, const QRectF& rect, const QString& text, const QFont& font, const QColor& color,
              Qt::Alignment horizontal = Qt::AlignHCenter) {
  painter.setFont(font);
  painter.setPen(color);
  painter.drawText(rect, static_cast<int>(horizontal | Qt::AlignTop), text);
}

// Maps a face name, as the cells ask for it, to the family and weight Qt needs.
struct FaceRow {
  std::string_view name;
  const char* family;
  QFont::Weight weight;
};

constexpr FaceRow kFaces[] = {
    {"OpenSans-Bold", "Open Sans", QFont::Bold},
    {"OpenSans-Semibold", "Open Sans", QFont::DemiBold},
    {"Gotham Rounded Bold", "Gotham Rounded", QFont::Bold},
    {"Gotham Rounded Medium", "Gotham Rounded", QFont::Medium},
    {"Gotham Rounded Book", "Gotham Rounded", QFont::Normal},
};

}  // namespace

// The fraction is the share of the other colour, from 0 (all color) to 1 (all other), and alpha is
// mixed too. EFEFEF with 0.05 of black gives 239 × 0.95 ≈ 227 per channel; white at alpha 0.2 with
// 0.1 of opaque white gives alpha 0.18 + 0.1 = 0.28.
QColor blendedColor(const QColor& color, double fraction, const QColor& other) {
  const auto mix = [fraction](float a, float b) { return static_cast<float>(a * (1 - fraction) + b * fraction); };
  return QColor::fromRgbF(mix(color.redF(), other.redF()), mix(color.greenF(), other.greenF()),
                          mix(color.blueF(), other.blueF()), mix(color.alphaF(), other.alphaF()));
}

// Returns a usable font in every case. An unknown name or a family that is not installed gives the
// application's default font, and loaded, if given, is set to false. The size is in pixels and
// rounded to a whole number, so 14.5 becomes 15.
QFont namedFont(std::string_view name, double size, bool* loaded) {
  const auto row = std::find_if(std::begin(kFaces), std::end(kFaces), [&](const FaceRow& r) { return r.name == name; });
  QFont font;
  bool found = false;
  if (row != std::end(kFaces)) {
    font = QFont(QString::fromLatin1(row->family));
    font.setWeight(row->weight);
    // Qt silently substitutes a missing family, so the family it really matched is compared with
    // the one asked for. Font merging is turned off on this copy only; the returned font can still
    // borrow missing glyphs from other fonts.
    QFont exact = font;
    exact.setStyleStrategy(QFont::NoFontMerging);
    found = QFontInfo(exact).family().compare(QString::fromLatin1(row->family), Qt::CaseInsensitive) == 0;
  }
  // Drops the row's weight along with its family, so a bold face falls back to the default weight.
  if (!found) font = QFont();
  font.setPixelSize(static_cast<int>(std::lround(size)));
  if (loaded != nullptr) *loaded = found;
  return font;
}

// Cells.

QXBoardingButtonCell::QXBoardingButtonCell(QAbstractButton* control, const QString& title) : control_(control) {
  // The title is stored on the control and not in the cell, so a later setText on the button shows
  // without telling the cell.
  control_->setText(title);
}

QString QXBoardingButtonCell::title() const { return control_->text(); }
QKeySequence QXBoardingButtonCell::keyEquivalent() const { return control_->shortcut(); }
bool QXBoardingButtonCell::isHighlighted() const { return control_->isDown(); }
bool QXBoardingButtonCell::isEnabled() const { return control_->isEnabled(); }

void QXBoardingButtonCell::drawWithFrame(QPainter& painter, const QRectF& frame) {
  // The background must come first, or it would cover the title.
  drawBezelWithFrame(painter, frame);
  drawInteriorWithFrame(painter, frame);
}

void QXBoardingButtonCell::drawBezelWithFrame(QPainter& painter, const QRectF& frame) {
  // The frame starts clear: a button is not opaque, so Qt has drawn what lies beneath it, and
  // clearing the shared window surface would punch a hole through that.
  drawBackground(painter, frame);
}

void QXBoardingButtonCell::drawInteriorWithFrame(QPainter& painter, const QRectF& frame) {
  drawTitle(painter, title(), titleRectForBounds(frame));
}

QRectF QXBoardingButtonCell::drawTitle(QPainter& painter, const QString& text, const QRectF& frame) {
  drawText(painter, frame, text, titleFont(), titleColor());
  // This is the rectangle passed in, not the bounds of the drawn text.
  return frame;
}

// Plain cells show no picture; the light cell overrides this.
void QXBoardingButtonCell::drawImage(QPainter&, const QImage&, const QRectF&) {}

// Adds 24 to the width and 16 to the height of the title: text 80 wide and 18 high asks for 104 ×
// 34.
QSizeF QXBoardingButtonCell::cellSize() const {
  const QFontMetricsF metrics(titleFont());
  return {metrics.horizontalAdvance(title()) + 24, metrics.height() + 16};
}

QColor QXBoardingGrayButtonCell::__titleColor() { return hex("2D2D2D"); }

QRectF QXBoardingGrayButtonCell::titleRectForBounds(const QRectF& f) const {
  // For a 100 × 30 button this is x 2, y 5, width 96, height 26.
  return {f.x() + 2, f.y() + 5, f.width() - 4, f.height() - 4};
}

QFont QXBoardingGrayButtonCell::titleFont() const { return namedFont("Gotham Rounded Medium", 12); }

void QXBoardingGrayButtonCell::drawBackground(QPainter& painter, const QRectF& frame) {
  QColor body = hex("EFEFEF");
  QColor border = hex("E0E0E0");
  // Pressing darkens body and border by the same 5 %, so the border stays visible against the
  // body.
  if (isHighlighted()) {
    body = blendedColor(body, 0.05, Qt::black);
    border = blendedColor(border, 0.05, Qt::black);
  }
  const double radius = QXAppearanceMac::defaultCornerRadius;
  fillRounded(painter, frame, radius, body);
  strokeRounded(painter, frame, radius - 1.5, border);
}

QRectF QXBoardingSolidButtonCell::titleRectForBounds(const QRectF& f) const {
  return {f.x() + 2, f.y() + 9, f.width() - 4, f.height() - 16};
}

QFont QXBoardingSolidButtonCell::titleFont() const { return namedFont("Gotham Rounded Medium", 15); }

QColor QXBoardingSolidButtonCell::titleColor() const { return isEnabled() ? QColor(Qt::white) : whiteAlpha(0.3); }

void QXBoardingSolidButtonCell::drawBackground(QPainter& painter, const QRectF& frame) {
  QColor fill = QXAppearanceMac::boardingDarkColor();
  if (isHighlighted()) fill = withAlpha(fill, 0.75);
  // Tested last, so a disabled button gets the faint white fill even if it is also held down.
  if (!isEnabled()) fill = whiteAlpha(0.2);
  fillRounded(painter, frame, QXAppearanceMac::defaultCornerRadius, fill);
}

QColor QXBoardingLinkButtonCell::__darkBackgroundColor() { return hex("353330"); }

QRectF QXBoardingLinkButtonCell::titleRectForBounds(const QRectF& f) const {
  return {f.x() + 2, f.y() + 8, f.width() - 4, f.height() - 10};
}

QFont QXBoardingLinkButtonCell::titleFont() const {
  QFont font = namedFont("Gotham Rounded Book", 16);
  // Set after the lookup, so the underline is there with the fallback font too.
  font.setUnderline(true);
  return font;
}

QColor QXBoardingLinkButtonCell::titleColor() const {
  // Without a text colour the link is white. While pressed it takes the down colour if one is set,
  // otherwise its normal colour at alpha 0.6.
  const QColor color = textColor.value_or(QColor(Qt::white));
  if (!isHighlighted()) return color;
  return downTextColor.value_or(withAlpha(color, 0.6));
}

// The edition is read once here and kept, so a later change of edition does not restyle an
// existing cell. The order of the steps below matters, because later ones overwrite the colours
// set by earlier ones.
QXBoardingLightButtonCell::QXBoardingLightButtonCell(QAbstractButton* control, const QString& title)
    : QXBoardingButtonCell(control, title), edition_(QXBoardingEdition::current()) {
  // The size also picks the height in cellSize: 14 gives the 28-high button and 15 the 38-high
  // one.
  fontSize = edition_.drawing ? 14 : 15;
  cornerRadius = edition_.drawing ? QXAppearanceMac::defaultDrennorCornerRadius : QXAppearanceMac::defaultCornerRadius;
  titleColorValue = QColor(Qt::white);
  fillColor = whiteAlpha(0.2);
  // From the default fill, before the edition's own fill.
  highlightFillColor = edition_.vexa ? blendedColor(*fillColor, 0.5, QXAppearanceMac::defaultRedColor(false))
                                     : blendedColor(*fillColor, 0.1, Qt::white);
  // At rest this edition has an outline and no fill. The pressed fill computed above stays, so
  // pressing fills the outline in.
  if (edition_.drawing) {
    bezelColor = QXAppearanceMac::defaultRedColor(true);
    fillColor.reset();
  }
  // Comes after the drawing branch, so with both flags set the button has the outline and a fill.
  if (edition_.vexa) fillColor = QXAppearanceMac::defaultRedColor(edition_.drawing);
  if (edition_.olderDrawing && !edition_.drawing && !edition_.vexa) {
    // On the older edition's red a white veil leaves white titles under 4.5:1; a dark one keeps them legible.
    fillColor = QColor::fromRgbF(0, 0, 0, 0.2f);
    highlightFillColor = QColor::fromRgbF(0, 0, 0, 0.3f);
  }
}

// The picture sits at the right end, so the title moves to the left to leave it room.
bool QXBoardingLightButtonCell::leftAlignsTitle() const { return edition_.drawing && image().has_value(); }

QRectF QXBoardingLightButtonCell::titleRectForBounds(const QRectF& f) const {
  // The text is centred by a rule of thumb from the font size and not from its metrics. A 38-high
  // button at size 15 gives 19 - 15 + 6 = 10; a 28-high one at size 14 gives 6, less 2 for the
  // drawing edition, so 4. A positive titleLineOffset moves the title down.
  double y = f.y() + std::ceil(f.height() / 2 - fontSize + 6 + titleLineOffset);
  double x = f.x() + 2;
  if (edition_.drawing || edition_.vexa) y -= 2;
  if (image()) x += 16;
  return {x, y, f.width() - 4, f.height() - 4};
}

QFont QXBoardingLightButtonCell::titleFont() const {
  const bool openSans = edition_.drawing || edition_.vexa;
  const std::string_view name = openSans ? (bold ? "OpenSans-Bold" : "OpenSans-Semibold")
                                         : (bold ? "Gotham Rounded Bold" : "Gotham Rounded Medium");
  bool loaded = false;
  QFont font = namedFont(name, fontSize, &loaded);
  // The title is still drawn, in the default font; the log line names the face that was wanted.
  if (!loaded) {
    framework::foundation::QXLogWriter().write(framework::foundation::QXLogLevel::Error,
                                               fmt::format("Cannot load font: {}", name));
  }
  return font;
}

QColor QXBoardingLightButtonCell::titleColor() const {
  const QColor color = titleColorValue.value_or(QColor(Qt::white));
  return isEnabled() ? color : withAlpha(color, 0.3);
}

QRectF QXBoardingLightButtonCell::drawTitle(QPainter& painter, const QString& text, const QRectF& frame) {
  painter.save();
  // Multiplies with the 0.3 alpha titleColor gives a disabled title: the default white ends at 0.3
  // × 0.5 = 0.15.
  if (!isEnabled()) painter.setOpacity(0.5);
  drawText(painter, frame, text, titleFont(), titleColor(), leftAlignsTitle() ? Qt::AlignLeft : Qt::AlignHCenter);
  painter.restore();
  // Drawn after the restore, with an opacity of its own, so the picture does not fade with a
  // disabled title.
  if (edition_.drawing && image()) drawImage(painter, *image(), frame);
  return frame;
}

// Placed from the control's size; the frame passed in is not used. The picture ends 16 before the
// right edge and sits one pixel below the middle: 16 × 16 on a 200 × 38 button lands at x 168, y
// 11 + 1 = 12.
void QXBoardingLightButtonCell::drawImage(QPainter& painter, const QImage& picture, const QRectF&) {
  const QSize area = control()->size();
  const double x = area.width() - picture.width() - 16;
  const double y = std::ceil(area.height() / 2.0 - picture.height() / 2.0) + 1;
  painter.save();
  painter.setOpacity(0.66);
  painter.drawImage(QPointF(x, y), picture);
  painter.restore();
}

QSizeF QXBoardingLightButtonCell::cellSize() const {
  const double tw = QFontMetricsF(titleFont()).horizontalAdvance(title());
  // Sizes from 11 up to but not including 15 give the small button, all others the large one. A
  // title 60 wide asks for 78 × 28 or 104 × 38.
  if (fontSize >= 11 && fontSize < 15) return {tw + 4 + 14, 28};
  return {tw + 4 + 40, 38};
}

// An empty colour means that part is not painted at all. Disabling halves whatever alpha the
// colour has, so the default fill goes from 0.2 to 0.1. The border is the same pressed or not.
void QXBoardingLightButtonCell::drawBackground(QPainter& painter, const QRectF& frame) {
  std::optional<QColor> fill = isHighlighted() ? highlightFillColor : fillColor;
  std::optional<QColor> border = bezelColor;
  if (!isEnabled()) {
    if (fill) fill = withAlpha(*fill, fill->alphaF() * 0.5);
    if (border) border = withAlpha(*border, border->alphaF() * 0.5);
  }
  if (fill) fillRounded(painter, frame, cornerRadius, *fill);
  if (border) strokeRounded(painter, frame, cornerRadius - 1.5, *border);
}

// Buttons.

void QXBoardingButton::installCell(std::unique_ptr<QXBoardingButtonCell> cell) {
  const QKeySequence keyEquivalent = shortcut();
  // These three settings are applied to every cell put in, whatever its constructor chose.
  cell->buttonType_ = QXBoardingButtonCell::kMomentaryChangeButton;
  cell->bordered_ = true;
  cell->imagePosition_ = QXBoardingButtonCell::kNoImage;
  // The picture is copied over before the assignment below destroys the old cell. On the first
  // call there is no old cell, and the new one keeps its own picture.
  if (cell_) cell->setImage(cell_->image());
  cell_ = std::move(cell);
  setShortcut(keyEquivalent);
  update();
}

// Rounds up so that a fractional text width is not cut short: 103.2 becomes 104. It needs an
// installed cell, as paintEvent does.
QSize QXBoardingButton::sizeHint() const {
  const QSizeF size = cell_->cellSize();
  return {static_cast<int>(std::ceil(size.width())), static_cast<int>(std::ceil(size.height()))};
}

void QXBoardingButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::TextAntialiasing);
  cell_->drawWithFrame(painter, QRectF(rect()));
}

QXBoardingGrayButton::QXBoardingGrayButton(QWidget* parent) : QXBoardingButton(parent) {
  // The cell points back at this widget without owning it, while the widget owns the cell, so the
  // two end together.
  installCell(std::make_unique<QXBoardingGrayButtonCell>(this, text()));
}

QXBoardingSolidButton::QXBoardingSolidButton(QWidget* parent) : QXBoardingButton(parent) {
  installCell(std::make_unique<QXBoardingSolidButtonCell>(this, text()));
}

QXBoardingLinkButton::QXBoardingLinkButton(QWidget* parent) : QXBoardingButton(parent) {
  installCell(std::make_unique<QXBoardingLinkButtonCell>(this, text()));
}

void QXBoardingLinkButton::setTextColor(std::optional<QColor> color) {
  linkCell().textColor = color;
  // The cell is a plain object, so Qt does not notice the change and has to be asked to repaint.
  update();
}

void QXBoardingLinkButton::setDownTextColor(std::optional<QColor> color) {
  linkCell().downTextColor = color;
  update();
}

QXBoardingLightButton::QXBoardingLightButton(QWidget* parent) : QXBoardingButton(parent) {
  installCell(std::make_unique<QXBoardingLightButtonCell>(this, text()));
}

// Defines a setter that writes one field of the cell and repaints. The widget's geometry is left
// alone, so after a change of font size, which alters the size hint, the caller has to refit the
// button, for example with sizeToFitMinWidth.
#define QX_LIGHT_SETTER(Name, field, Type)       \
  void QXBoardingLightButton::Name(Type value) { \
    lightCell().field = value;                   \
    update();                                    \
  }
QX_LIGHT_SETTER(setFontSize, fontSize, double)
QX_LIGHT_SETTER(setTitleLineOffset, titleLineOffset, double)
QX_LIGHT_SETTER(setBold, bold, bool)
QX_LIGHT_SETTER(setCornerRadius, cornerRadius, double)
QX_LIGHT_SETTER(setTitleColor, titleColorValue, std::optional<QColor>)
QX_LIGHT_SETTER(setFillColor, fillColor, std::optional<QColor>)
QX_LIGHT_SETTER(setBezelColor, bezelColor, std::optional<QColor>)
#undef QX_LIGHT_SETTER

void QXBoardingLightButton::setImage(std::optional<QImage> image) {
  lightCell().setImage(std::move(image));
  update();
}

// Changes the width and centres the button in its parent, keeping y and height. The given width is
// a minimum: with a hint of 104, a minimum of 150 and a parent 920 wide, the button gets width 150
// at x = 460 - 75 = 385. Call it after the title and font are set, since the hint depends on both.
void QXBoardingLightButton::sizeToFitMinWidth(double width) {
  const QRect remembered = geometry();
  const QSize fitted = sizeHint();
  const int w = static_cast<int>(std::ceil(std::max<double>(fitted.width(), width)));
  const int superWidth = parentWidget() != nullptr ? parentWidget()->width() : 0;
  const int x = static_cast<int>(std::ceil(superWidth / 2.0 - w / 2.0));
  setGeometry(x, remembered.y(), w, remembered.height());
}

// Swaps the colours to a red title on a white fill. The pressed fill and the border keep their
// values.
void QXBoardingLightButton::applyAlternateVexaStyle() {
  setTitleColor(QXAppearanceMac::defaultRedColor(QXBoardingEdition::current().drawing));
  // White, not white 0.85: only on white does the red title keep 4.5:1.
  setFillColor(Qt::white);
}

}  // namespace app::server_boarding
