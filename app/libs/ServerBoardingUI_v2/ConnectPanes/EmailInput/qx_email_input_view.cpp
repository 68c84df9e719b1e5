/*
 * Lays out an e-mail field with its question and buttons at fixed places, and derives their look
 * from the field's text alone. Each text change leads to setupUIAnimate(), which sets the fades
 * and the enabled states together; the constructor calls it once without animation so the first
 * paint already fits the empty field.
 */
#include "app/libs/ServerBoardingUI_v2/ConnectPanes/EmailInput/qx_email_input_view.h"

#include <QtGui/QPainter>
#include <QtGui/QPainterPath>

#include "app/libs/ServerBoardingUI_v2/TessaronPanes/qx_pane_views.h"

namespace app::server_boarding::connect_panes {

using tessaron_panes::animateAlpha;
using tessaron_panes::setAlpha;

QXEmailInputView::QXEmailInputView(QWidget* parent, tessaron_panes::QXAnimateViews animateViews)
    : QWidget(parent), animateViews_(std::move(animateViews)) {
  // Settled before the text signal is connected, because setupUIAnimate() calls it without a test.
  if (!animateViews_) animateViews_ = tessaron_panes::QXPaneEnvironment{}.resolved().animateViews;
  setObjectName("QXEmailInputView");
  resize(360, 120);
  textField_ = new QLineEdit(this);
  textField_->setObjectName("textField");
  textField_->setFrame(false);
  textField_->setGeometry(12, 10, 336, 24);
  placeholderTextField_ = new QLabel(this);
  placeholderTextField_->setObjectName("placeholderTextField");
  placeholderTextField_->setGeometry(14, 10, 330, 24);
  // The placeholder lies on top of the field, so clicks must pass through it to reach the text.
  placeholderTextField_->setAttribute(Qt::WA_TransparentForMouseEvents);
  signUpButton_ = new QPushButton(this);
  signUpButton_->setObjectName("signUpButton");
  signUpButton_->setGeometry(260, 80, 90, 28);
  betaButton_ = new QPushButton(this);
  betaButton_->setObjectName("betaButton");
  betaButton_->setGeometry(160, 80, 90, 28);
  questionPopUpButton_ = new QComboBox(this);
  questionPopUpButton_->setObjectName("questionPopUpButton");
  questionPopUpButton_->setGeometry(12, 44, 200, 26);
  otherTextField_ = new QLineEdit(this);
  otherTextField_->setObjectName("otherTextField");
  otherTextField_->setGeometry(220, 44, 128, 26);
  QObject::connect(textField_, &QLineEdit::textChanged, this, [this] { setupUIAnimate(true); });
  setupUIAnimate(false);
}

QColor QXEmailInputView::highlightColor() { return QColor::fromRgbF(0.333F, 0.538F, 0.999F, 0.8F); }

bool QXEmailInputView::isEmailValid(std::string_view text) {
  // Counted in characters, not bytes, as the field shows them.
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())).size() >= 6 &&
         text.find('@') != std::string_view::npos && text.find('.') != std::string_view::npos;
}

void QXEmailInputView::setupUIAnimate(bool animated) {
  const QString text = textField_->text();
  const double placeholder = text.isEmpty() ? kPlaceholderAlpha : 0;
  const double question = text.isEmpty() ? 0 : 1;
  if (animated) {
    // The animation may run after the view is destroyed; the guarded pointer is then null and the
    // step does nothing.
    QPointer<QXEmailInputView> self = this;
    animateViews_(kPlaceholderDuration, 0, [self, placeholder] {
      if (self) animateAlpha(self->placeholderTextField_, placeholder);
    }, nullptr);
    animateViews_(kQuestionDuration, 0, [self, question] {
      if (!self) return;
      animateAlpha(self->questionPopUpButton_, question);
      animateAlpha(self->otherTextField_, question);
    }, nullptr);
  } else {
    setAlpha(placeholderTextField_, placeholder);
    setAlpha(questionPopUpButton_, question);
    setAlpha(otherTextField_, question);
  }
  // Takes effect at once, without waiting for the fade: an invisible widget would otherwise still
  // accept input.
  questionPopUpButton_->setEnabled(!text.isEmpty());
  otherTextField_->setEnabled(!text.isEmpty());
  signUpButton_->setEnabled(isEmailValid(text.toStdString()));
}

void QXEmailInputView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath frame;
  // The pen is 4 wide and centred on the path, so an inset of 2 keeps the whole stroke inside: on
  // a width of 360 it covers 0 to 4 and 356 to 360.
  frame.addRoundedRect(QRectF(rect()).adjusted(2, 2, -2, -2), 5, 5);
  painter.fillPath(frame, Qt::white);
  painter.setPen(QPen(highlightColor(), 4));
  painter.drawPath(frame);
}

// A click on the frame or the space around the children still puts the cursor in the address
// field.
void QXEmailInputView::mousePressEvent(QMouseEvent*) { textField_->setFocus(Qt::MouseFocusReason); }

}  // namespace app::server_boarding::connect_panes
