// The icon of a path from the desktop's icon theme: a desktop entry's "Icon" key (a theme name or
// a file), "folder" for a directory, else the MIME type's icon by the file name alone (the content
// is never read), and the generic file icon for a path that does not exist. Drawn at the asked
// size into a transparent RGBA image and written as PNG. Needs the application's QGuiApplication;
// main thread.
#pragma once

#include "app/libs/IconService/qx_icon_service.h"

namespace app::icon_service {

class QXMacIconLookup final : public QXIconLookupProtocol {
 public:
  QXMacIconLookup();
  std::optional<QXPNGData> pngIconDataForPath(const std::string& path, std::int32_t width,
                                              std::int32_t height) override;
};

}  // namespace app::icon_service
