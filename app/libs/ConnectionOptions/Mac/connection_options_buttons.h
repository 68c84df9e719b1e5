// The connection options' buttons, drawn in code: the control's highlight-tinting button and its
// options button with the second line, a popover row with its check image, and a button whose
// title is inset (for interface files only). The delegates are told when the pressed look changes,
// from the drawing as the system's buttons do. Main thread only.
#pragma once

#include <QAbstractButton>
#include <QPointer>
#include <QPushButton>
#include <memory>
#include <optional>

#include "app/libs/ConnectionOptions/Mac/connection_options_extensions.h"
#include "app/libs/ConnectionOptions/Shared/connection_options_shared.h"

namespace app::connection_options {

class ConnectionOptionsButtonDelegate {
 public:
  virtual ~ConnectionOptionsButtonDelegate() = default;
  virtual void buttonHighlightDidChange() = 0;
};

class COHighlightTintingButton : public QAbstractButton {
 public:
  explicit COHighlightTintingButton(QWidget* parent = nullptr);

  double canonicalHeight = 27;
  double defaultXOffset = 30;
  double renderingXOffset = 30;

  const ConnectionOptions::Appearance::Style& style() const { return style_; }
  void setStyle(const ConnectionOptions::Appearance::Style& style);
  void setDelegate(std::weak_ptr<ConnectionOptionsButtonDelegate> delegate) { delegate_ = std::move(delegate); }
  bool internalHighlighted() const { return internalHighlighted_; }

  // Sets the plain title, then its matching-line-height form when there is one.
  void setTitle(const QString& title);
  // Empty when none.
  QString title() const { return attributedTitle().string(); }
  // The interface file's title in the button's font until the code sets one.
  AttributedString attributedTitle() const;
  void setAttributedTitle(AttributedString title);
  // Where the title was last drawn.
  QPointF titleOrigin() const { return titleOrigin_; }
  // `titleColor`, tinted by `highlightDelta` while pressed.
  NativeColor currentTitleColor() const;

  // The rounded layer drawn under the title, when set.
  struct Layer {
    NativeColor backgroundColor;
    NativeColor borderColor;
    double borderWidth;
    double cornerRadius;
  };
  const std::optional<Layer>& layer() const { return layer_; }
  void setLayer(std::optional<Layer> layer);

  QSize sizeHint() const override;
  void setLog(framework::foundation::QXLogWriter log) { log_ = std::move(log); }

 protected:
  void paintEvent(QPaintEvent* event) override;
  // The drawing before the highlight check; subclasses add their own.
  virtual void drawContents(QPainter& painter);
  const framework::foundation::QXLogWriter& log() const { return log_; }

 private:
  framework::foundation::QXLogWriter log_;
  ConnectionOptions::Appearance::Style style_;
  std::weak_ptr<ConnectionOptionsButtonDelegate> delegate_;
  std::optional<AttributedString> attributedTitle_;
  std::optional<Layer> layer_;
  QPointF titleOrigin_;
  bool internalHighlighted_ = false;
};

class ConnectionOptionsButton : public COHighlightTintingButton {
 public:
  static constexpr double secondaryLabelOffsetY = 22;

  explicit ConnectionOptionsButton(QWidget* parent = nullptr);

  const std::optional<AttributedString>& homeOfficeAttributedString() const { return homeOfficeAttributedString_; }
  void setHomeOfficeAttributedString(std::optional<AttributedString> value);

 protected:
  void drawContents(QPainter& painter) override;

 private:
  std::optional<AttributedString> homeOfficeAttributedString_;
};

class COPopoverContentPreferenceButton : public QAbstractButton {
 public:
  using ButtonStyle = ConnectionOptionsPopoverConfig::Appearance::Button::Style;

  explicit COPopoverContentPreferenceButton(QWidget* parent = nullptr);

  double canonicalHeight = 50;
  double xOffset = 44;
  double selectedImageLeftPadding = 15;

  const ButtonStyle& style() const { return style_; }
  void setStyle(const ButtonStyle& style) { style_ = style; }
  void setDelegate(std::weak_ptr<ConnectionOptionsButtonDelegate> delegate) { delegate_ = std::move(delegate); }
  const std::optional<QImage>& selectedImage() const { return selectedImage_; }
  void setSelectedImage(std::optional<QImage> image) { selectedImage_ = std::move(image); }
  ImageView* secondaryImageView() const { return secondaryImageView_; }
  void setSecondaryImageView(ImageView* view) { secondaryImageView_ = view; }
  bool internalHighlighted() const { return internalHighlighted_; }
  // The layer's background: the style's background while pressed, else clear.
  const NativeColor& layerBackground() const { return layerBackground_; }

  QString title() const { return attributedTitle().string(); }
  // The interface file's title in the button's font until the code sets one.
  AttributedString attributedTitle() const;
  void setAttributedTitle(AttributedString title);
  // `setTitleColor(_:)`: the attributed title in `color`.
  void setTitleColor(const NativeColor& color);
  // Tints the paired icon with `selectedTitleColor` when on, else `titleColor`.
  void tintSecondaryImage();

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  ButtonStyle style_;
  std::weak_ptr<ConnectionOptionsButtonDelegate> delegate_;
  std::optional<QImage> selectedImage_;
  QPointer<ImageView> secondaryImageView_;
  std::optional<AttributedString> attributedTitle_;
  NativeColor layerBackground_ = NativeColor::clear();
  bool internalHighlighted_ = false;
};

// A push button whose title is drawn moved by the "leftInset" and "topInset" properties of its
// interface file.
class TitleInsetButtonCell : public QPushButton {
 public:
  explicit TitleInsetButtonCell(QWidget* parent = nullptr);
  double leftInset() const;
  double topInset() const;

 protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace app::connection_options
