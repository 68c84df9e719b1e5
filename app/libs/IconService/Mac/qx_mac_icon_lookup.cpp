/*
 * Turns a path into a PNG of its icon. The constructor first sets up the toolkit's icon theme for
 * the whole process; pngIconDataForPath then picks an icon through a chain of fallbacks, draws it
 * at exactly the asked size and encodes it. A null icon, a size that is not positive or a failed
 * encoding gives no value instead of an empty image.
 */
#include "app/libs/IconService/Mac/qx_mac_icon_lookup.h"

#include <glib.h>

#include <QBuffer>
#include <QFileInfo>
#include <QIcon>
#include <QImage>
#include <QImageWriter>
#include <QMimeDatabase>
#include <QPainter>
#include <QStandardPaths>

#include "framework/Foundation/qx_log.h"

namespace app::icon_service {
namespace {

using framework::foundation::QXErrorLog;

constexpr const char* kGenericFileIcon = "text-x-generic";

// The entry's "Icon" value, or empty when the file is no readable desktop entry.
QString desktopEntryIcon(const std::string& path) {
  GKeyFile* file = g_key_file_new();
  QString icon;
  if (g_key_file_load_from_file(file, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
    // The string is the caller's to free and null when the key is absent; QString takes a copy
    // first.
    if (gchar* value = g_key_file_get_string(file, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_ICON, nullptr)) {
      icon = QString::fromUtf8(value);
      g_free(value);
    }
  }
  g_key_file_free(file);
  return icon;
}

QIcon themeIcon(const QString& name) { return name.isEmpty() ? QIcon() : QIcon::fromTheme(name); }

QIcon iconForFile(const std::string& path) {
  const QString file = QString::fromStdString(path);
  const QFileInfo info(file);
  if (!info.exists()) return QIcon::fromTheme(kGenericFileIcon);
  if (info.isDir()) return QIcon::fromTheme("folder");
  if (file.endsWith(".desktop")) {
    const QString name = desktopEntryIcon(path);
    QIcon icon = QFileInfo(name).isAbsolute() ? QIcon(name) : themeIcon(name);
    // An entry whose icon comes out null falls through to its MIME type.
    if (!icon.isNull()) return icon;
  }
  const QMimeType mime = QMimeDatabase().mimeTypeForFile(info, QMimeDatabase::MatchExtension);
  // From specific to general: for plain text "text-plain", then "text-x-generic".
  QIcon icon = themeIcon(mime.iconName());
  if (icon.isNull()) icon = themeIcon(mime.genericIconName());
  if (icon.isNull()) icon = QIcon::fromTheme(kGenericFileIcon);
  return icon;
}

}  // namespace

QXMacIconLookup::QXMacIconLookup() {
  // Without a desktop session the toolkit knows neither the theme folders nor a theme: the XDG
  // data folders' "icons" and the stock theme stand in.
  QStringList paths = QIcon::themeSearchPaths();
  for (const QString& dir :
       QStandardPaths::locateAll(QStandardPaths::GenericDataLocation, "icons", QStandardPaths::LocateDirectory)) {
    // Added after the folders already set, so those are searched first; one that is listed is
    // skipped, so a second lookup object adds nothing twice.
    if (!paths.contains(dir)) paths << dir;
  }
  QIcon::setThemeSearchPaths(paths);
  if (QIcon::themeName().isEmpty() || QIcon::themeName() == "hicolor") QIcon::setThemeName("Adwaita");
}

std::optional<QXPNGData> QXMacIconLookup::pngIconDataForPath(const std::string& path, std::int32_t width,
                                                             std::int32_t height) {
  const QIcon icon = iconForFile(path);
  if (icon.isNull() || width <= 0 || height <= 0) return std::nullopt;
  QImage image(width, height, QImage::Format_RGBA8888);
  image.fill(Qt::transparent);
  {
    // The painter has its own block because it must be finished before the image is encoded.
    QPainter painter(&image);
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    const QPixmap pixmap = icon.pixmap(QSize(width, height));
    // The pixmap may be smaller than asked and is then stretched: one of 32 by 32 fills 64 by 64
    // at twice its size.
    painter.drawPixmap(QRect(0, 0, width, height), pixmap);
  }
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  if (!writer.write(image)) {
    QXErrorLog(__FILE_NAME__, __LINE__, "Failed to save icon as PNG image: {}", path);
    return std::nullopt;
  }
  return QXPNGData(bytes.begin(), bytes.end());
}

}  // namespace app::icon_service
