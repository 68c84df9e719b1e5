#include "app/Orivane/Orivane/start_failure.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string_view>

#include "framework/Foundation/qx_sorvik_helpers.h"
#include "sorvik/result.h"
#include "sorvik/runtime.h"
#include "sorvik/state_store.h"

namespace app::orivane {
namespace {

constexpr const char* kTitle = "Tessaron Drennor cannot open a file it needs";
constexpr const char* kLeftAsItIs =
    "The file was left as it is. Check its permissions, or what stands in its place, then open Tessaron Drennor again.";
// The key and pairing store failures of the server's creation: what follows names the file.
constexpr std::string_view kKeyStoreFailure = "Error with key/cert store: ";

std::optional<std::string> readFailure(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return std::nullopt;
    return std::string(std::strerror(errno));
  }
  std::optional<std::string> failure;
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    failure = std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    failure = std::strerror(EISDIR);
  } else if (!S_ISREG(st.st_mode)) {
    failure = "it is not a regular file";
  } else {
    char buffer[65536];
    for (;;) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n > 0) continue;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) failure = std::strerror(errno);
      break;
    }
  }
  ::close(fd);
  return failure;
}

}  // namespace

std::optional<UnopenableFile> firstUnopenableFile(const std::vector<std::filesystem::path>& files) {
  for (const auto& file : files) {
    if (auto failure = readFailure(file)) return UnopenableFile{file, std::move(*failure)};
  }
  return std::nullopt;
}

std::optional<AlertTexts> startFailureAlertTexts(const std::string& reason,
                                                 const std::vector<std::filesystem::path>& storeFiles) {
  if (auto file = firstUnopenableFile(storeFiles)) {
    return AlertTexts{kTitle, file->path.string() + ": " + file->reason + ".\n\n" + kLeftAsItIs, {"Quit"}};
  }
  const auto at = reason.find(kKeyStoreFailure);
  if (at == std::string::npos) return std::nullopt;
  return AlertTexts{kTitle, reason.substr(at + kKeyStoreFailure.size()) + ".\n\n" + kLeftAsItIs, {"Quit"}};
}

std::vector<std::filesystem::path> serverStoreFiles(const sorvik_appinfo_t* info) {
  std::vector<std::filesystem::path> files;
  for (auto* pathOf : {&sorvik_state_sync_get_path, &sorvik_state_sync_get_backup_path}) {
    char* text = nullptr;
    const SorvikResult result = pathOf(info, SorvikOriginServer, &text);
    sorvik_string_free(result.msg);
    if (result.code != SorvikResultSuccess || text == nullptr) return {};
    files.emplace_back(text);
    sorvik_string_free(text);
  }
  return files;
}

std::vector<std::filesystem::path> serverStoreFiles() {
  sorvik_appinfo_t* info = framework::foundation::sorvikAppInfoWithError(nullptr);
  if (info == nullptr) return {};
  auto files = serverStoreFiles(info);
  sorvik_appinfo_free(info);
  return files;
}

}  // namespace app::orivane
