// Why the server could not start when a file it needs cannot be opened, told to the user in one
// alert that names the file and the reason, as the engine recorded them when the server manager's
// creation failed. A file that cannot be opened is left as it is.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "app/Orivane/Orivane/qx_app_delegate.h"

namespace app::orivane {

struct UnopenableFile {
  std::filesystem::path path;
  std::string reason;  // the system's or the engine's word, e.g. "Is a directory"
};

// The file at fault in the latest failed creation of the server manager; none when no file was.
std::optional<UnopenableFile> creationFileFault();

// The alert for a start that failed on `file`; none when no file is at fault.
std::optional<AlertTexts> startFailureAlertTexts(const std::optional<UnopenableFile>& file);

}  // namespace app::orivane
