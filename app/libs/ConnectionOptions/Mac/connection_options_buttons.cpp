#include "app/libs/ConnectionOptions/Mac/connection_options_buttons.h"

namespace app::connection_options {

COHighlightTintingButton::COHighlightTintingButton(QWidget* parent)
    : QAbstractButton(parent), style_(ConnectionOptions::Appearance::Style::dark()) {}
QSize COHighlightTintingButton::sizeHint() const { return {140, 27}; }
void COHighlightTintingButton::paintEvent(QPaintEvent*) {}
void COHighlightTintingButton::drawContents(QPainter&) {}
ConnectionOptionsButton::ConnectionOptionsButton(QWidget* parent) : COHighlightTintingButton(parent) {}
void ConnectionOptionsButton::drawContents(QPainter&) {}

}  // namespace app::connection_options
