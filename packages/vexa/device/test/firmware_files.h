// Firmware image files for a unit kind, found by name ("vexa-usbc-1_4_2_345.fw" is 1.4.2 build
// 345 for a USB-C unit) in the install folder: the installation's share/tessaron-drennor/firmware,
// or "resources/firmware" beside a program that is not installed. Only that folder is searched,
// so that a file planted in a user-writable folder can never win an update. Reads the file system on the caller's thread.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "sorvik_utils/io_error.h"
#include "vexa/device/info.h"

namespace vexa::device::test {

struct FirmwareFile {
  std::filesystem::path path;
  info::FirmwareVersion version;

  // FirmwareFile { path: "...", version: FirmwareVersion { ... } }
  std::string debug() const;
  friend bool operator==(const FirmwareFile&, const FirmwareFile&) = default;
};

// The name prefix of a kind's files; none for Unknown.
std::optional<std::string_view> fw_file_prefix(info::VexaUnitType type);

// The installation's "firmware" resources folder for an installed program
// (<prefix>/share/tessaron-drennor/firmware), else <folder of the program>/resources/firmware; no
// setting of the user's chooses it. None when the program's path cannot be read.
std::optional<std::filesystem::path> install_firmware_folder();
std::filesystem::path install_firmware_folder_of(const std::filesystem::path& executable);

// The kind's files in `folder`, in listing order; names that hold no version are logged and
// skipped. Fails for Unknown ("No firmware found, unknown vexa unit") or a folder that cannot be
// listed.
std::expected<std::vector<FirmwareFile>, sorvik_utils::io::IoError> fw_files_in_path(const std::filesystem::path& folder,
                                                                                   info::VexaUnitType type);

// The kind's files in `folder`, highest version first (build numbers compared as numbers; equal
// versions keep their listing order). Never fails: problems are logged and give fewer files.
std::vector<FirmwareFile> find_fw_files(info::VexaUnitType type, const std::filesystem::path& folder);
// The same in the install folder.
std::vector<FirmwareFile> find_fw_files(info::VexaUnitType type);

}  // namespace vexa::device::test
