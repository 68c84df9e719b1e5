/*
 * Custom-painted Qt buttons whose titles are attributed strings, recoloured from the button state
 * on each paint instead of being stored per state. Setters keep the new value and mostly just
 * request a repaint; painting then picks the colour, measures the text and centres it against
 * canonicalHeight. Painting also compares isDown() with the last painted highlight state and tells
 * the delegate when it has changed, so that notification follows a repaint, not the mouse event.
 * The last class instead leaves drawing to the widget style and only shifts the label.
 */
#include "app/libs/ConnectionOptions/Mac/connection_options_buttons.h"

#include <QPainter>
#include <QStyleOptionButton>

namespace app::connection_options {

COHighlightTintingButton::COHighlightTintingButton(QWidget* parent)
    : QAbstractButton(parent), style_(ConnectionOptions::Appearance::Style::dark()) {}

void COHighlightTintingButton::setStyle(const ConnectionOptions::Appearance::Style& style) {
  style_ = style;
  update();
}

void COHighlightTintingButton::setTitle(const QString& title) {
  setText(title);
  // The plain title is the fallback when line height matching yields no value, so a title is
  // stored either way.
  const AttributedString plain = ::app::connection_options::attributedTitle(title, font());
  attributedTitle_ = withMatchingLineHeight(fontHolderOf(this), plain, 0, log_).value_or(plain);
  update();
}

AttributedString COHighlightTintingButton::attributedTitle() const {
  return attributedTitle_.value_or(::app::connection_options::attributedTitle(text(), font()));
}

void COHighlightTintingButton::setAttributedTitle(AttributedString title) {
  attributedTitle_ = std::move(title);
  update();
}

NativeColor COHighlightTintingButton::currentTitleColor() const {
  // The tint starts from the unmodified style colour each time, so repeated paints while pressed
  // do not accumulate highlightDelta.
  return isDown() ? style_.titleColor.tinted(style_.highlightDelta, log_) : style_.titleColor;
}

void COHighlightTintingButton::setLayer(std::optional<Layer> layer) {
  layer_ = std::move(layer);
  update();
}

QSize COHighlightTintingButton::sizeHint() const { return {140, static_cast<int>(canonicalHeight)}; }

void COHighlightTintingButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (layer_) {
    painter.setRenderHint(QPainter::Antialiasing);
    // A pen stroke is centred on its path, so the rectangle shrinks by half the border to keep the
    // stroke inside the widget. With borderWidth 2 the inset is 1 and the stroke covers the
    // outermost 2 units.
    const double inset = layer_->borderWidth / 2;
    painter.setPen(QPen(toQColor(layer_->borderColor), layer_->borderWidth));
    painter.setBrush(toQColor(layer_->backgroundColor));
    painter.drawRoundedRect(QRectF(rect()).adjusted(inset, inset, -inset, -inset), layer_->cornerRadius,
                            layer_->cornerRadius);
  }
  drawContents(painter);
  const bool highlighted = isDown();
  // Repaints that leave the pressed state unchanged stop here, so the delegate hears once per
  // observed change.
  if (highlighted == internalHighlighted_) return;
  internalHighlighted_ = highlighted;
  if (auto delegate = delegate_.lock()) delegate->buttonHighlightDidChange();
}

void COHighlightTintingButton::drawContents(QPainter& painter) {
  // Storing the recoloured title also guarantees that the optional holds a value for the
  // dereferences below.
  attributedTitle_ = attributedTitle().withForegroundColor(currentTitleColor());
  const QSizeF size = attributedTitle_->boundingSize(width(), font());
  // Half the leftover height goes above the text: a title 10 units shorter than canonicalHeight
  // starts 5 units down.
  titleOrigin_ = QPointF(renderingXOffset, (canonicalHeight - size.height()) * 0.5);
  attributedTitle_->draw(painter, titleOrigin_, width(), font());
}

ConnectionOptionsButton::ConnectionOptionsButton(QWidget* parent) : COHighlightTintingButton(parent) {}

void ConnectionOptionsButton::setHomeOfficeAttributedString(std::optional<AttributedString> value) {
  homeOfficeAttributedString_ = std::move(value);
  if (!homeOfficeAttributedString_) return;
  auto matching = withMatchingLineHeight(fontHolderOf(this), *homeOfficeAttributedString_, 0, log());
  // The stored string is replaced only when matching produced something different; otherwise the
  // value as given stays.
  if (matching && *matching != *homeOfficeAttributedString_) {
    homeOfficeAttributedString_ = std::move(matching);
    update();
  }
}

void ConnectionOptionsButton::drawContents(QPainter& painter) {
  // The base call comes first because it stores the recoloured title whose height is measured
  // below.
  COHighlightTintingButton::drawContents(painter);
  if (!homeOfficeAttributedString_) return;
  const AttributedString line = homeOfficeAttributedString_->withForegroundColor(currentTitleColor());
  const double titleHeight = attributedTitle().boundingSize(width(), font()).height();
  // The second line is placed relative to the top of the title, not centred by its own height, so
  // it moves with the title when that height changes.
  line.draw(painter, QPointF(renderingXOffset, (canonicalHeight - titleHeight) * 0.5 + secondaryLabelOffsetY), width(),
            font());
}

COPopoverContentPreferenceButton::COPopoverContentPreferenceButton(QWidget* parent)
    : QAbstractButton(parent), style_(ButtonStyle::light()) {
  // Without this isChecked() would stay false and the selected colours and image would never
  // appear.
  setCheckable(true);
}

AttributedString COPopoverContentPreferenceButton::attributedTitle() const {
  return attributedTitle_.value_or(::app::connection_options::attributedTitle(text(), font()));
}

void COPopoverContentPreferenceButton::setAttributedTitle(AttributedString title) {
  attributedTitle_ = std::move(title);
  update();
}

void COPopoverContentPreferenceButton::setTitleColor(const NativeColor& color) {
  // No repaint is requested, since paintEvent itself calls this on every pass.
  attributedTitle_ = attributedTitle().withForegroundColor(color);
}

void COPopoverContentPreferenceButton::tintSecondaryImage() {
  if (secondaryImageView_)
    tintImageView(*secondaryImageView_, isChecked() ? style_.selectedTitleColor : style_.titleColor);
}

void COPopoverContentPreferenceButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), toQColor(layerBackground_));
  // Must run before the title is dereferenced below, as it fills the optional even if no title was
  // set.
  setTitleColor(isChecked() ? style_.selectedTitleColor : style_.titleColor);
  const QSizeF size = attributedTitle_->boundingSize(width(), font());
  attributedTitle_->draw(painter, QPointF(xOffset, (canonicalHeight - size.height()) * 0.5), width(), font());
  const bool highlighted = isDown();
  if (highlighted != internalHighlighted_) {
    internalHighlighted_ = highlighted;
    layerBackground_ = highlighted ? style_.backgroundColor : NativeColor::clear();
    // The background was already filled with the old colour in this pass, so a second paint is
    // needed to show the new one. That pass finds the state unchanged and requests no further
    // repaint, which ends the cycle.
    update();
    if (auto delegate = delegate_.lock()) delegate->buttonHighlightDidChange();
  }
  if (isChecked() && selectedImage_) {
    const QSizeF imageSize = selectedImage_->size();
    painter.drawImage(
        QRectF(QPointF(selectedImageLeftPadding, (canonicalHeight - imageSize.height()) * 0.5), imageSize),
        *selectedImage_);
  }
}

TitleInsetButtonCell::TitleInsetButtonCell(QWidget* parent) : QPushButton(parent) {}

// An unset dynamic property converts to 0, which leaves the label in its normal place.
double TitleInsetButtonCell::leftInset() const { return property("leftInset").toDouble(); }
double TitleInsetButtonCell::topInset() const { return property("topInset").toDouble(); }

void TitleInsetButtonCell::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QStyleOptionButton option;
  initStyleOption(&option);
  style()->drawControl(QStyle::CE_PushButtonBevel, &option, &painter, this);
  // Moving the rectangle after the bevel is drawn shifts the label alone. The casts drop
  // fractions, so an inset of 3.7 moves it by 3 pixels.
  option.rect.translate(static_cast<int>(leftInset()), static_cast<int>(topInset()));
  style()->drawControl(QStyle::CE_PushButtonLabel, &option, &painter, this);
}

}  // namespace app::connection_options
