/*
 * Holds styled text as runs, lays it out through a short-lived QTextDocument, and backs the label
 * that draws it. Measuring and drawing fill the document by the same function, so equal width and
 * font give equal layout. Recolouring and line-height matching flatten a string to a single run
 * with the first character's attributes, so mixed styling is lost there. The rest draws images,
 * tints copies of them, and looks up widgets and compiled-in images by name.
 */
#include "app/libs/ConnectionOptions/Mac/connection_options_extensions.h"

#include <fmt/format.h>

#include <QAbstractTextDocumentLayout>
#include <QFontMetricsF>
#include <QPainter>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <stdexcept>

namespace app::connection_options {

using framework::foundation::QXLogLevel;

QColor toQColor(const NativeColor& color) {
  // Every space is drawn as the display's own RGB; the space matters to the tint and equality only.
  const auto channel = [](double value) { return static_cast<float>(value); };
  return QColor::fromRgbF(channel(color.red()), channel(color.green()), channel(color.blue()), channel(color.alpha()));
}

AttributedString::AttributedString(const QString& text, TextAttributes attributes) {
  append(text, std::move(attributes));
}

void AttributedString::append(const QString& text, TextAttributes attributes) {
  // Dropping empty text keeps the rule that a stored run has at least one character, so the front
  // run's attributes are those of the first character.
  if (!text.isEmpty()) runs_.push_back({text, std::move(attributes)});
}

QString AttributedString::string() const {
  QString out;
  for (const auto& run : runs_) out += run.text;
  return out;
}

std::optional<TextAttributes> AttributedString::attributesOfFirstCharacter() const {
  if (runs_.empty()) return std::nullopt;
  return runs_.front().attributes;
}

AttributedString AttributedString::withForegroundColor(const NativeColor& color) const {
  // For an empty string the defaults stand in, but the new text is empty too, so the result has no
  // runs and the colour is not kept in it.
  TextAttributes attributes = attributesOfFirstCharacter().value_or(TextAttributes{});
  attributes.foregroundColor = color;
  return AttributedString(string(), std::move(attributes));
}

namespace {

// The string as a rich-text document: each run's font and colour, each paragraph style's fixed
// line height on its block.
void fillDocument(QTextDocument& document, const AttributedString& string, const QFont& fallbackFont) {
  document.setDocumentMargin(0);
  document.setDefaultFont(fallbackFont);
  QTextCursor cursor(&document);
  bool first = true;
  for (const auto& run : string.runs()) {
    QTextCharFormat format;
    format.setFont(run.attributes.font.value_or(fallbackFont));
    // A run without a colour is left unset and takes the palette's text colour, which draw() sets
    // from the painter's pen.
    if (run.attributes.foregroundColor) format.setForeground(toQColor(*run.attributes.foregroundColor));
    // Only the first run's paragraph style counts; blocks that line breaks in the text start later
    // inherit it.
    if (first && run.attributes.paragraphStyle) {
      QTextBlockFormat block;
      block.setAlignment(run.attributes.paragraphStyle->alignment);
      if (run.attributes.paragraphStyle->maximumLineHeight) {
        block.setLineHeight(*run.attributes.paragraphStyle->maximumLineHeight, QTextBlockFormat::FixedHeight);
      }
      cursor.setBlockFormat(block);
    }
    first = false;
    cursor.insertText(run.text, format);
  }
}

}  // namespace

QSizeF AttributedString::boundingSize(double width, const QFont& fallbackFont) const {
  QTextDocument document;
  fillDocument(document, *this, fallbackFont);
  document.setTextWidth(width);
  return document.size();
}

void AttributedString::draw(QPainter& painter, QPointF origin, double width, const QFont& fallbackFont) const {
  QTextDocument document;
  fillDocument(document, *this, fallbackFont);
  document.setTextWidth(width);
  painter.save();
  painter.translate(origin);
  QAbstractTextDocumentLayout::PaintContext context;
  context.palette.setColor(QPalette::Text, painter.pen().color());
  document.documentLayout()->draw(&painter, context);
  painter.restore();
}

AttributedString attributedTitle(const QString& text, const QFont& font) {
  // The default paragraph style matters: withMatchingLineHeight() refuses a string without one.
  return AttributedString(text, TextAttributes{font, std::nullopt, ParagraphStyle{}});
}

FontHolder fontHolderOf(const QWidget* widget) {
  if (widget == nullptr) return {std::nullopt, "(null)"};
  return {widget->font(),
          fmt::format("<{}: {}>", widget->metaObject()->className(), widget->objectName().toStdString())};
}

std::optional<AttributedString> withMatchingLineHeight(const FontHolder& control, const AttributedString& string,
                                                       double adjustment,
                                                       const framework::foundation::QXLogWriter& log) {
  if (!control.font) {
    log.write(QXLogLevel::Warn,
              "Unable to load font when applying matching line height for: `" + control.description + "`");
    return std::nullopt;
  }
  std::optional<TextAttributes> attributes = string.attributesOfFirstCharacter();
  // An empty string has no first character, so it ends here too and logs an error.
  if (!attributes || !attributes->paragraphStyle) {
    log.write(QXLogLevel::Error, "Failed to cast paragraph style for line height adjustment");
    return std::nullopt;
  }
  ParagraphStyle paragraph = *attributes->paragraphStyle;
  // The height comes from the control's font, not the run's: a font 16 high with an adjustment of
  // -3 gives lines of 13.
  paragraph.maximumLineHeight = QFontMetricsF(*control.font).height() + adjustment;
  attributes->paragraphStyle = paragraph;
  return AttributedString(string.string(), *attributes);
}

// Fields and images show; the buttons under them take the clicks.
TextField::TextField(QWidget* parent) : QLabel(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

void TextField::setStringValue(const QString& text) {
  setText(text);
  // With the styled form dropped, attributedStringValue() rebuilds it from the text, font and
  // stored colour; a matched line height is lost and must be set again.
  attributed_.reset();
  update();
}

void TextField::setTextColor(const NativeColor& color) {
  textColor_ = color;
  // From here the styled form is what gets drawn, so a later setText() or setFont() on the label
  // does not show; setStringValue() does.
  attributed_ = attributedStringValue().withForegroundColor(color);
  update();
}

AttributedString TextField::attributedStringValue() const {
  if (attributed_) return *attributed_;
  return AttributedString(text(), TextAttributes{font(), textColor_, ParagraphStyle{}});
}

void TextField::setAttributedStringValue(AttributedString value) {
  attributed_ = std::move(value);
  update();
}

void TextField::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setPen(palette().color(QPalette::WindowText));
  attributedStringValue().draw(painter, {0, 0}, width(), font());
}

ImageView::ImageView(QWidget* parent) : QWidget(parent) { setAttribute(Qt::WA_TransparentForMouseEvents); }

void ImageView::setImage(std::optional<QImage> image) {
  image_ = std::move(image);
  update();
}

void ImageView::paintEvent(QPaintEvent*) {
  if (!image_ || image_->isNull()) return;
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // Scales by the smaller ratio and centres the result: an image of 40 by 20 in a view of 20 by 20
  // is drawn 20 by 10, 5 down.
  const QSizeF size = QSizeF(image_->size()).scaled(QSizeF(this->size()), Qt::KeepAspectRatio);
  const QRectF target(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size);
  painter.drawImage(target, *image_);
}

QImage tintedImage(const QImage& image, const NativeColor& color) {
  // Source-in scales the fill by the alpha already there, so the copy needs an alpha channel even
  // when the image had none; a fully opaque image becomes a plain filled rectangle.
  QImage copy = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  QPainter painter(&copy);
  painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
  painter.fillRect(QRectF(QPointF(0, 0), QSizeF(copy.size())), toQColor(color));
  painter.end();
  return copy;
}

void tintImageView(ImageView& view, const NativeColor& color) {
  if (!view.image()) return;
  view.setImage(tintedImage(*view.image(), color));
}

QWidget* findOutlet(QWidget* root, const char* name, const char* file) {
  // findChild() searches below the root only, so the root's own name is tested first.
  QWidget* found = root == nullptr                             ? nullptr
                   : root->objectName() == QLatin1String(name) ? root
                                                               : root->findChild<QWidget*>(QLatin1String(name));
  if (found == nullptr) throw std::runtime_error(fmt::format("{}: missing outlet `{}`", file, name));
  return found;
}

void throwWrongOutletClass(const char* name, const char* file) {
  throw std::runtime_error(fmt::format("{}: outlet `{}` has the wrong class", file, name));
}

std::optional<QImage> namedImage(const QString& name) {
  QImage image(QStringLiteral(":/ConnectionOptions/") + name + QStringLiteral(".png"));
  // A name with no resource, or one that cannot be decoded, gives a null image.
  if (image.isNull()) return std::nullopt;
  return image;
}

}  // namespace app::connection_options
