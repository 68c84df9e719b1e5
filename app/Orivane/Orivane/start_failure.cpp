/*
 * Asks the sorvik library which file stopped the server manager's creation, copies the answer into
 * owned values and words it as an alert.
 */
#include "app/Orivane/Orivane/start_failure.h"

#include "sorvik/result.h"
#include "sorvik/server_manager.h"

namespace app::orivane {
namespace {

constexpr const char* kTitle = "Tessaron Drennor cannot open a file it needs";
constexpr const char* kLeftAsItIs =
    "The file was left as it is. Check its permissions, or what stands in its place, then open Tessaron Drennor again.";

}  // namespace

std::optional<UnopenableFile> creationFileFault() {
  char* path = nullptr;
  char* reason = nullptr;
  const SorvikResult result = sorvik_server_manager_creation_file_fault(&path, &reason);
  sorvik_string_free(result.msg);
  std::optional<UnopenableFile> file;
  // The C strings are copied here, before they are freed below. A failed call, or a missing path
  // or reason, gives none.
  if (result.code == SorvikResultSuccess && path != nullptr && reason != nullptr) file = UnopenableFile{path, reason};
  sorvik_string_free(path);
  sorvik_string_free(reason);
  return file;
}

std::optional<AlertTexts> startFailureAlertTexts(const std::optional<UnopenableFile>& file) {
  if (!file) return std::nullopt;
  // Path /a/b with reason "Is a directory" reads "/a/b: Is a directory.", then a blank line and
  // the advice.
  return AlertTexts{kTitle, file->path.string() + ": " + file->reason + ".\n\n" + kLeftAsItIs, {"Quit"}};
}

}  // namespace app::orivane
