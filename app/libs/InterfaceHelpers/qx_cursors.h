// The four resize cursors of the selection overlay, each made once from "cursor_<name>.png" and the
// hot spot ("hotx", "hoty") in "cursor_<name>.plist" of the resources' "cursors" folder, and kept for the process's
// life. A missing image or hot-spot list gives the matching standard resize cursor and one Warn.
// Main thread only.
#pragma once

#include <QtGui/QCursor>

#include <filesystem>
#include <string_view>

#include "framework/Foundation/qx_log_sink.h"

namespace app::interface_helpers {

struct QXCustomCursors {
  static const QCursor& resizeEastWest();
  static const QCursor& resizeNorthSouth();
  static const QCursor& resizeNorthEastSouthWest();
  static const QCursor& resizeNorthWestSouthEast();

  // Uncached: the cursor of `name` from `resources`, else `fallback` after one Warn.
  static QCursor customCursorWithName(std::string_view name, Qt::CursorShape fallback,
                                      const std::filesystem::path& resources,
                                      const framework::foundation::QXLogSink& sink = {});
};

}  // namespace app::interface_helpers
