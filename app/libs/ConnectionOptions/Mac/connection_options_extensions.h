// The toolkit side of the connection options' shared operations: attributed titles (Qt rich text
// whose maximum line height comes from QFontMetricsF), their foreground colour, an image view and
// the image tint (source-in over a copy), the compiled-in images by name and NativeColor as a
// QColor to draw. Main thread only (widgets).
#pragma once

#include <QColor>
#include <QFont>
#include <QImage>
#include <QLabel>
#include <QString>
#include <QWidget>
#include <optional>
#include <string>
#include <vector>

#include "app/libs/ConnectionOptions/Shared/native_color.h"
#include "framework/Foundation/qx_log_sink.h"

class QAbstractButton;
class QPainter;

namespace app::connection_options {

QColor toQColor(const NativeColor& color);

// The paragraph attributes of a run: its maximum line height, when set.
struct ParagraphStyle {
  std::optional<double> maximumLineHeight;
  Qt::Alignment alignment = Qt::AlignLeft;
  bool operator==(const ParagraphStyle&) const = default;
};

struct TextAttributes {
  std::optional<QFont> font;
  std::optional<NativeColor> foregroundColor;
  std::optional<ParagraphStyle> paragraphStyle;
  bool operator==(const TextAttributes&) const = default;
};

// Runs of text, each with its attributes.
class AttributedString {
 public:
  struct Run {
    QString text;
    TextAttributes attributes;
    bool operator==(const Run&) const = default;
  };

  AttributedString() = default;
  AttributedString(const QString& text, TextAttributes attributes);
  void append(const QString& text, TextAttributes attributes);

  QString string() const;
  bool empty() const { return string().isEmpty(); }
  const std::vector<Run>& runs() const { return runs_; }
  // The attributes of the first character; none for an empty string.
  std::optional<TextAttributes> attributesOfFirstCharacter() const;
  bool operator==(const AttributedString&) const = default;

  // A copy with the foreground colour `color`, the whole text taking the first character's
  // attributes.
  AttributedString withForegroundColor(const NativeColor& color) const;

  // The size the text takes when laid out in `width` (as rich text, each run's line height fixed).
  QSizeF boundingSize(double width, const QFont& fallbackFont) const;
  void draw(QPainter& painter, QPointF origin, double width, const QFont& fallbackFont) const;

 private:
  std::vector<Run> runs_;
};

// The attributed form of a plain title as a control starts with it: the control's font and a
// default paragraph style.
AttributedString attributedTitle(const QString& text, const QFont& font);

// Something with a font that a matching line height is taken from; a null font means none.
struct FontHolder {
  std::optional<QFont> font;
  std::string description;
};
FontHolder fontHolderOf(const QWidget* widget);

// `string` with its first character's attributes over the whole text and the maximum line height
// of `control`'s font (its bounding height plus `adjustment`); none, with a log line, when the
// control has no font or the first character has no paragraph style.
std::optional<AttributedString> withMatchingLineHeight(
    const FontHolder& control, const AttributedString& string, double adjustment,
    const framework::foundation::QXLogWriter& log = framework::foundation::QXLogWriter());

// A text field of the interface files: the text as it was laid out there, and its attributed form
// that the code restyles; it draws the attributed form.
class TextField : public QLabel {
 public:
  explicit TextField(QWidget* parent = nullptr);

  QString stringValue() const { return attributedStringValue().string(); }
  // Replaces the attributed form by the plain text in the field's font and colour.
  void setStringValue(const QString& text);
  const std::optional<NativeColor>& textColor() const { return textColor_; }
  void setTextColor(const NativeColor& color);
  // The text of the interface file in the field's font until the code sets one.
  AttributedString attributedStringValue() const;
  void setAttributedStringValue(AttributedString value);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<NativeColor> textColor_;
  std::optional<AttributedString> attributed_;
};

// A view that shows one image, scaled into its bounds; no image draws nothing.
class ImageView : public QWidget {
 public:
  explicit ImageView(QWidget* parent = nullptr);
  const std::optional<QImage>& image() const { return image_; }
  void setImage(std::optional<QImage> image);

 protected:
  void paintEvent(QPaintEvent* event) override;

 private:
  std::optional<QImage> image_;
};

// A copy of `image` whose opaque shape takes `color` (source-in).
QImage tintedImage(const QImage& image, const NativeColor& color);
// Tints the view's image with `color` and sets the copy; a view without an image keeps none.
void tintImageView(ImageView& view, const NativeColor& color);

// The child of `root` named `name` as a T; throws std::runtime_error naming the outlet and the
// interface file when there is none or it has another class.
QWidget* findOutlet(QWidget* root, const char* name, const char* file);
[[noreturn]] void throwWrongOutletClass(const char* name, const char* file);
template <typename T>
T* outlet(QWidget* root, const char* name, const char* file) {
  T* typed = dynamic_cast<T*>(findOutlet(root, name, file));
  if (typed == nullptr) throwWrongOutletClass(name, file);
  return typed;
}
// A compiled-in image by its asset name ("usb-connected", "MenuStateCellTick", …); none when the
// name is unknown.
std::optional<QImage> namedImage(const QString& name);

}  // namespace app::connection_options
