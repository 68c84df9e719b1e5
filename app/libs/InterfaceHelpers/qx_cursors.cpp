/*
 * Loads a cursor from an image and a property list that holds its hot spot, and falls back to a
 * standard shape when either can't be used. The four resize accessors go through one cache keyed
 * by name, which calls the uncached loader the first time a name is asked for. The cache has no
 * lock, which is why callers must stay on one thread.
 */
#include "app/libs/InterfaceHelpers/qx_cursors.h"

#include <QtGui/QPixmap>

#include <map>
#include <string>

#include "app/libs/InterfaceHelpers/qx_resources.h"
#include "platform/foundation/property_list.h"

namespace app::interface_helpers {
namespace {

using framework::foundation::QXLogLevel;
using framework::foundation::QXLogWriter;
using platform::foundation::double_value;

// A map's nodes don't move, so references handed out earlier stay valid as cursors are added. A
// fallback is cached like a loaded cursor, so a failed load is neither retried nor warned of
// again.
const QCursor& cached(std::string_view name, Qt::CursorShape fallback) {
  static std::map<std::string, QCursor, std::less<>> cursors;
  if (const auto found = cursors.find(name); found != cursors.end()) return found->second;
  return cursors.emplace(std::string(name), QXCustomCursors::customCursorWithName(name, fallback, resourcesDirectory() / "cursors"))
      .first->second;
}

}  // namespace

const QCursor& QXCustomCursors::resizeEastWest() { return cached("resizeeastwest", Qt::SizeHorCursor); }
const QCursor& QXCustomCursors::resizeNorthSouth() { return cached("resizenorthsouth", Qt::SizeVerCursor); }
const QCursor& QXCustomCursors::resizeNorthEastSouthWest() {
  return cached("resizenortheastsouthwest", Qt::SizeBDiagCursor);
}
const QCursor& QXCustomCursors::resizeNorthWestSouthEast() {
  return cached("resizenorthwestsoutheast", Qt::SizeFDiagCursor);
}

QCursor QXCustomCursors::customCursorWithName(std::string_view name, Qt::CursorShape fallback,
                                              const std::filesystem::path& resources,
                                              const framework::foundation::QXLogSink& sink) {
  const std::string stem = "cursor_" + std::string(name);
  const std::filesystem::path imagePath = resources / (stem + ".png");
  const std::filesystem::path spotPath = resources / (stem + ".plist");
  QPixmap image;
  const bool imageRead = image.load(QString::fromStdString(imagePath.string()));
  const auto spot = platform::foundation::read_property_list_dictionary(spotPath);
  // Optionals tell a missing coordinate from a hot spot at 0, which is valid.
  std::optional<double> x;
  std::optional<double> y;
  if (spot) {
    if (const auto found = spot->find("hotx"); found != spot->end()) x = double_value(found->second);
    if (const auto found = spot->find("hoty"); found != spot->end()) y = double_value(found->second);
  }
  if (!imageRead || !x || !y) {
    // The image comes first: with both files unusable only its path is named. A list lacking one
    // coordinate is named by the list's path.
    const std::string missing = !imageRead ? imagePath.string() : spotPath.string();
    QXLogWriter(sink).write(QXLogLevel::Warn, "Cursor " + stem + " unreadable (" + missing + "), using the standard one");
    return QCursor(fallback);
  }
  // The casts drop any fraction: 12.7 becomes 12.
  return QCursor(image, static_cast<int>(*x), static_cast<int>(*y));
}

}  // namespace app::interface_helpers
