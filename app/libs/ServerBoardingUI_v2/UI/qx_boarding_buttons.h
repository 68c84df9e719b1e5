// The onboarding's drawn buttons: gray, solid, link and the configurable light button. Each button
// only installs its cell; the cell does all the drawing with QPainter, in the button's (top-down)
// coordinates. Main thread only.
#pragma once

#include <QtCore/QRectF>
#include <QtCore/QSizeF>
#include <QtGui/QColor>
#include <QtGui/QFont>
#include <QtGui/QImage>
#include <QtGui/QKeySequence>
#include <QtWidgets/QAbstractButton>

#include <memory>
#include <optional>
#include <string_view>

#include "app/libs/ServerBoardingUI_v2/UI/qx_boarding_edition.h"

class QPainter;

namespace app::server_boarding {

// `color` moved `fraction` of the way to `other`, alpha included.
QColor blendedColor(const QColor& color, double fraction, const QColor& other);
// The font of that face name at `size` points; the system font of the size when it does not load
// (`loaded` tells which).
QFont namedFont(std::string_view name, double size, bool* loaded = nullptr);

class QXBoardingButtonCell {
 public:
  static constexpr int kMomentaryChangeButton = 5;
  static constexpr int kNoImage = 0;

  virtual ~QXBoardingButtonCell() = default;

  int buttonType() const { return buttonType_; }
  bool isBordered() const { return bordered_; }
  int imagePosition() const { return imagePosition_; }
  // The title is the control's text; the key equivalent its shortcut.
  QString title() const;
  QKeySequence keyEquivalent() const;
  const std::optional<QImage>& image() const { return image_; }
  void setImage(std::optional<QImage> image) { image_ = std::move(image); }

  bool isHighlighted() const;
  bool isEnabled() const;

  void drawWithFrame(QPainter& painter, const QRectF& frame);
  // The kind's background over a clear frame.
  void drawBezelWithFrame(QPainter& painter, const QRectF& frame);
  void drawInteriorWithFrame(QPainter& painter, const QRectF& frame);
  virtual QRectF drawTitle(QPainter& painter, const QString& title, const QRectF& frame);
  virtual void drawImage(QPainter& painter, const QImage& image, const QRectF& frame);
  virtual QSizeF cellSize() const;

  // The kind's title rectangle within `frame`.
  virtual QRectF titleRectForBounds(const QRectF& frame) const = 0;
  virtual QFont titleFont() const = 0;
  virtual QColor titleColor() const = 0;

 protected:
  // initTextCell: a momentary-change cell of `control` titled `title`.
  QXBoardingButtonCell(QAbstractButton* control, const QString& title);
  virtual void drawBackground(QPainter& painter, const QRectF& frame) = 0;
  QAbstractButton* control() const { return control_; }

 private:
  friend class QXBoardingButton;
  QAbstractButton* control_;
  int buttonType_ = kMomentaryChangeButton;
  bool bordered_ = false;
  int imagePosition_ = kNoImage;
  std::optional<QImage> image_;
};

class QXBoardingGrayButtonCell final : public QXBoardingButtonCell {
 public:
  QXBoardingGrayButtonCell(QAbstractButton* control, const QString& title) : QXBoardingButtonCell(control, title) {}
  static QColor __titleColor();  // "2D2D2D"
  QRectF titleRectForBounds(const QRectF& frame) const override;
  QFont titleFont() const override;
  QColor titleColor() const override { return __titleColor(); }

 protected:
  void drawBackground(QPainter& painter, const QRectF& frame) override;
};

class QXBoardingSolidButtonCell final : public QXBoardingButtonCell {
 public:
  QXBoardingSolidButtonCell(QAbstractButton* control, const QString& title) : QXBoardingButtonCell(control, title) {}
  QRectF titleRectForBounds(const QRectF& frame) const override;
  QFont titleFont() const override;
  QColor titleColor() const override;

 protected:
  void drawBackground(QPainter& painter, const QRectF& frame) override;
};

class QXBoardingLinkButtonCell final : public QXBoardingButtonCell {
 public:
  QXBoardingLinkButtonCell(QAbstractButton* control, const QString& title) : QXBoardingButtonCell(control, title) {}
  static QColor __darkBackgroundColor();  // "353330"
  std::optional<QColor> textColor;        // none: white
  std::optional<QColor> downTextColor;    // none: the text colour at alpha 0.6
  QRectF titleRectForBounds(const QRectF& frame) const override;
  QFont titleFont() const override;
  QColor titleColor() const override;

 protected:
  void drawBackground(QPainter&, const QRectF&) override {}
};

class QXBoardingLightButtonCell final : public QXBoardingButtonCell {
 public:
  // The defaults of the edition current at creation.
  QXBoardingLightButtonCell(QAbstractButton* control, const QString& title);

  double fontSize;
  double titleLineOffset = 0;
  bool bold = false;
  double cornerRadius;
  std::optional<QColor> titleColorValue;  // none: white
  std::optional<QColor> bezelColor;
  std::optional<QColor> fillColor;
  std::optional<QColor> highlightFillColor;

  const QXBoardingEdition& edition() const { return edition_; }
  QRectF titleRectForBounds(const QRectF& frame) const override;
  QFont titleFont() const override;
  QColor titleColor() const override;
  QRectF drawTitle(QPainter& painter, const QString& title, const QRectF& frame) override;
  void drawImage(QPainter& painter, const QImage& image, const QRectF& frame) override;
  // From the title's width: 28 high for 11 <= fontSize < 15, else 38.
  QSizeF cellSize() const override;

 protected:
  void drawBackground(QPainter& painter, const QRectF& frame) override;

 private:
  bool leftAlignsTitle() const;
  QXBoardingEdition edition_;
};

// A button painted by its cell.
class QXBoardingButton : public QAbstractButton {
 public:
  QXBoardingButtonCell* cell() const { return cell_.get(); }
  QSize sizeHint() const override;

 protected:
  explicit QXBoardingButton(QWidget* parent) : QAbstractButton(parent) {}
  // Replaces the cell by `cell`, keeping the title and the key equivalent: bordered, no image,
  // momentary change.
  void installCell(std::unique_ptr<QXBoardingButtonCell> cell);
  void paintEvent(QPaintEvent* event) override;

 private:
  std::unique_ptr<QXBoardingButtonCell> cell_;
};

class QXBoardingGrayButton final : public QXBoardingButton {
 public:
  explicit QXBoardingGrayButton(QWidget* parent = nullptr);
};

class QXBoardingSolidButton final : public QXBoardingButton {
 public:
  explicit QXBoardingSolidButton(QWidget* parent = nullptr);
};

class QXBoardingLinkButton final : public QXBoardingButton {
 public:
  explicit QXBoardingLinkButton(QWidget* parent = nullptr);
  QXBoardingLinkButtonCell& linkCell() const { return static_cast<QXBoardingLinkButtonCell&>(*cell()); }
  void setTextColor(std::optional<QColor> color);
  void setDownTextColor(std::optional<QColor> color);
};

class QXBoardingLightButton final : public QXBoardingButton {
 public:
  explicit QXBoardingLightButton(QWidget* parent = nullptr);
  QXBoardingLightButtonCell& lightCell() const { return static_cast<QXBoardingLightButtonCell&>(*cell()); }

  double fontSize() const { return lightCell().fontSize; }
  void setFontSize(double size);
  double titleLineOffset() const { return lightCell().titleLineOffset; }
  void setTitleLineOffset(double offset);
  bool bold() const { return lightCell().bold; }
  void setBold(bool bold);
  double cornerRadius() const { return lightCell().cornerRadius; }
  void setCornerRadius(double radius);
  std::optional<QColor> titleColor() const { return lightCell().titleColorValue; }
  void setTitleColor(std::optional<QColor> color);
  std::optional<QColor> fillColor() const { return lightCell().fillColor; }
  void setFillColor(std::optional<QColor> color);
  std::optional<QColor> bezelColor() const { return lightCell().bezelColor; }
  void setBezelColor(std::optional<QColor> color);
  // Drawn right of the title in the drawing edition.
  void setImage(std::optional<QImage> image);

  void sizeToFit() { sizeToFitMinWidth(0); }
  // Fits the title, at least `width` wide, centred across the superview; y and height stay.
  void sizeToFitMinWidth(double width);
  void applyAlternateVexaStyle();
};

}  // namespace app::server_boarding
