// Where the application's logs are, for every caller that shows them (the Help menu's Reveal Logs
// and the fatal alerts' "Reveal Logs & Quit"): the folder of the file the logger writes, none
// before the logger is set up. Folders open in the file viewer through a local-file URL, so a
// name with spaces, "#" or "%" stays one path. Main thread.
#pragma once

#include <QtCore/QUrl>

#include <filesystem>
#include <optional>
#include <string>

namespace app::orivane {

std::optional<std::filesystem::path> QXLogsFolder(const std::optional<std::string>& logFilePath);
// Over the shared log manager.
std::optional<std::filesystem::path> QXLogsFolder();
QUrl QXFolderUrl(const std::filesystem::path& folder);
void QXRevealFolder(const std::filesystem::path& folder);

}  // namespace app::orivane
