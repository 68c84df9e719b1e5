// Why the server could not start when a file it needs cannot be opened, told to the user in one
// alert that names the file and the reason (the engine's own texts do not always name it). A file
// that cannot be opened is left as it is: this only looks.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/Orivane/Orivane/qx_app_delegate.h"
#include "sorvik/app_info.h"

namespace app::orivane {

struct UnopenableFile {
  std::filesystem::path path;
  std::string reason;  // the system's word, e.g. "Is a directory"
};

// The first of `files` that exists but cannot be opened and read as a regular file; none when
// each is readable or absent.
std::optional<UnopenableFile> firstUnopenableFile(const std::vector<std::filesystem::path>& files);

// The alert for a start that failed with the engine's `reason`: the first of `storeFiles` (the
// state store and its backup) that cannot be opened, else a key or pairing store failure, whose
// text names its file. None when no file is at fault.
std::optional<AlertTexts> startFailureAlertTexts(const std::string& reason,
                                                 const std::vector<std::filesystem::path>& storeFiles);

// The server's state store file and its backup, as the engine names them; none when unknown.
std::vector<std::filesystem::path> serverStoreFiles();
// The same for the application `info` describes (borrowed).
std::vector<std::filesystem::path> serverStoreFiles(const sorvik_appinfo_t* info);

}  // namespace app::orivane
