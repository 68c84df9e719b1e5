/*
 * Draws and runs a toggle button whose look depends on three states: pressed, active and enabled.
 * The widget keeps the image, the action and a cell; each repaint hands the cell the current
 * state, and the cell picks the colours, lays out image and title and paints them. A click goes
 * through sendAction, which the active state stops.
 */
#include "app/libs/ServerBoardingUI_v2/VexaPanes/Settings/vx_settings_button.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include "app/libs/InterfaceHelpers/qx_appearance_mac.h"
#include "app/libs/InterfaceHelpers/qx_hex_colors.h"
#include "app/libs/InterfaceHelpers/qx_views.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_buttons.h"
#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_edition.h"

namespace app::server_boarding::vexa_panes {

using interface_helpers::QXAppearanceMac;

namespace {
QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(static_cast<float>(alpha));
  return color;
}
}  // namespace

VXSettingsButtonCell::VXSettingsButtonCell() {
  const bool vexa = QXBoardingEdition::current().vexa;
  const QColor red = QXAppearanceMac::defaultRedColor();
  // Gray stands in should the hex text not parse.
  regularFillColor = vexa ? interface_helpers::colorWithHexString("B8B8B8").value_or(Qt::gray) : withAlpha(Qt::white, 0.2);
  regularContentColor = Qt::white;
  activeFillColor = vexa ? withAlpha(red, 0.4) : withAlpha(Qt::white, 0.7);
  activeContentColor = red;
  // Derived from regularFillColor, so it must come after it: 30 % toward white turns a channel of
  // 184 into about 205.
  highlightFillColor = blendedColor(regularFillColor, 0.3, Qt::white);
  highlightContentColor = Qt::white;
}

QColor VXSettingsButtonCell::disabledVariantOfColor(const QColor& color) { return blendedColor(color, 0.6, Qt::white); }

QColor VXSettingsButtonCell::fillColor(bool highlighted, bool enabled) const {
  // Pressing wins over active, so an active button still shows the highlight while held down,
  // though its click sends nothing.
  const QColor color = highlighted ? highlightFillColor : active ? activeFillColor : regularFillColor;
  return enabled ? color : disabledVariantOfColor(color);
}

QColor VXSettingsButtonCell::contentColor(bool highlighted, bool enabled) const {
  const QColor color = highlighted ? highlightContentColor : active ? activeContentColor : regularContentColor;
  return enabled ? color : disabledVariantOfColor(color);
}

QRectF VXSettingsButtonCell::imageRect(const QRectF& frame) {
  // A 130 × 110 frame leaves 110 × 90 inside; the image gets the 60 from y 10 to 70, the title the
  // 30 below.
  const QRectF inner = frame.adjusted(10, 10, -10, -10);
  return {inner.x(), inner.y(), inner.width(), inner.height() * 2 / 3};
}

QRectF VXSettingsButtonCell::titleRect(const QRectF& frame) {
  const QRectF inner = frame.adjusted(10, 10, -10, -10);
  const QRectF image = imageRect(frame);
  return {inner.x(), image.bottom(), inner.width(), inner.height() / 3};
}

void VXSettingsButtonCell::draw(QPainter& painter, const QRectF& frame, const QString& title,
                                const std::optional<QImage>& image, bool highlighted, bool enabled) const {
  painter.save();
  // Source mode replaces the pixels; painting transparent in the normal mode would leave the old
  // ones, and they would show at the rounded corners.
  painter.setCompositionMode(QPainter::CompositionMode_Source);
  painter.fillRect(frame, Qt::transparent);
  painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath bezel;
  bezel.addRoundedRect(frame, 5, 5);
  painter.fillPath(bezel, fillColor(highlighted, enabled));

  const QColor content = contentColor(highlighted, enabled);
  painter.setPen(content);
  painter.setFont(namedFont("OpenSans-Bold", 14));
  painter.drawText(titleRect(frame), Qt::AlignCenter, title);
  if (image && !image->isNull()) {
    // Tinting at each draw lets one image follow the title's colour through all states.
    const QImage tinted = interface_helpers::imageTintedWithColor(*image, content);
    const QRectF area = imageRect(frame);
    // Scaled down proportionally, never up.
    QSizeF size = tinted.size();
    // In an area of 110 × 60, an image of 220 × 60 becomes 110 × 30 and is centred, while one of
    // 40 × 40 keeps its size.
    if (size.width() > area.width() || size.height() > area.height()) size.scale(area.size(), Qt::KeepAspectRatio);
    painter.drawImage(QRectF(area.center() - QPointF(size.width() / 2, size.height() / 2), size), tinted);
  }
  painter.restore();
}

VXSettingsButton::VXSettingsButton(QWidget* parent) : QAbstractButton(parent) {
  QObject::connect(this, &QAbstractButton::clicked, this, [this] { (void)sendAction(); });
}

void VXSettingsButton::setActive(bool active) {
  cell_.active = active;
  update();
}

void VXSettingsButton::setImage(std::optional<QImage> image) {
  image_ = std::move(image);
  update();
}

bool VXSettingsButton::sendAction() {
  if (cell_.active) return false;
  // An inactive button returns true even with no action set.
  if (action_) action_();
  return true;
}

void VXSettingsButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  cell_.draw(painter, QRectF(rect()), text(), image_, isDown(), isEnabled());
}

}  // namespace app::server_boarding::vexa_panes
