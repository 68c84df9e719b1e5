/*
 * Derives the logs folder from the log file's path and opens folders through Qt's desktop
 * services.
 */
#include "app/Orivane/Orivane/logs_folder.h"

#include <QtGui/QDesktopServices>

#include "framework/Foundation/qx_log_manager.h"

namespace app::orivane {

std::optional<std::filesystem::path> QXLogsFolder(const std::optional<std::string>& logFilePath) {
  // An unset path and an empty one both mean no folder; "/a/b/x.log" would give "/a/b".
  if (!logFilePath || logFilePath->empty()) return std::nullopt;
  return std::filesystem::path(*logFilePath).parent_path();
}

std::optional<std::filesystem::path> QXLogsFolder() {
  return QXLogsFolder(framework::foundation::QXLogManager::sharedManager().logFilePath());
}

QUrl QXFolderUrl(const std::filesystem::path& folder) { return QUrl::fromLocalFile(QString::fromStdString(folder.string())); }

void QXRevealFolder(const std::filesystem::path& folder) { QDesktopServices::openUrl(QXFolderUrl(folder)); }

}  // namespace app::orivane
