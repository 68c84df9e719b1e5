// QXEmailInputView: a framed field for an e-mail address with a faint placeholder, a follow-up
// question that fades in once something is typed, and a sign-up button enabled only for a
// plausible address. It stores and sends the address nowhere. Main thread only.
#pragma once

#include <QtCore/QPointer>
#include <QtGui/QColor>
#include <QtWidgets/QComboBox>
#include <QtWidgets/QLabel>
#include <QtWidgets/QLineEdit>
#include <QtWidgets/QPushButton>
#include <QtWidgets/QWidget>

#include <string_view>

#include "app/libs/ServerBoardingUI_v2/TessaronPanes/qx_tessaron_panes.h"

namespace app::server_boarding::connect_panes {

class QXEmailInputView final : public QWidget {
 public:
  static constexpr double kPlaceholderAlpha = 0.25;
  static constexpr double kPlaceholderDuration = 0.07;
  static constexpr double kQuestionDuration = 1.0;

  // `animateViews` none: the program's.
  explicit QXEmailInputView(QWidget* parent = nullptr, tessaron_panes::QXAnimateViews animateViews = {});

  static QColor highlightColor();
  // At least six characters holding "@" and "."; nothing more is checked.
  static bool isEmailValid(std::string_view text);

  // For callers that set the text themselves.
  void didChange() { setupUIAnimate(true); }

  QLineEdit* textField() const { return textField_; }
  QLabel* placeholderTextField() const { return placeholderTextField_; }
  QPushButton* signUpButton() const { return signUpButton_; }
  QPushButton* betaButton() const { return betaButton_; }
  QComboBox* questionPopUpButton() const { return questionPopUpButton_; }
  QLineEdit* otherTextField() const { return otherTextField_; }

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;

 private:
  void setupUIAnimate(bool animated);

  tessaron_panes::QXAnimateViews animateViews_;
  QPointer<QLineEdit> textField_;
  QPointer<QLabel> placeholderTextField_;
  QPointer<QPushButton> signUpButton_;
  QPointer<QPushButton> betaButton_;
  QPointer<QComboBox> questionPopUpButton_;
  QPointer<QLineEdit> otherTextField_;
};

}  // namespace app::server_boarding::connect_panes
