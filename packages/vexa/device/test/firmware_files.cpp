/*
 * Finds the firmware files for a unit kind by their names and lists them highest version first. A
 * search turns the kind into a name prefix, walks one folder, cuts the version text out of each
 * matching name and parses it, and sorts what remains. A name that doesn't fit costs only that
 * file. An unknown kind or an unlistable folder is an error from fw_files_in_path, which
 * find_fw_files logs and turns into an empty list.
 */
#include "vexa/device/test/firmware_files.h"

#include <fmt/core.h>

#include <algorithm>
#include <system_error>

#include "sorvik_utils/debug_text.h"
#include "sorvik_utils/fs/resources.h"
#include "sorvik_utils/log.h"
#include "sorvik_utils/utf8.h"

namespace vexa::device::test {

namespace {

namespace log = sorvik_utils::log;
using sorvik_utils::io::IoError;

constexpr std::string_view kTestTarget = "vexa::device::test";
constexpr std::size_t kExtensionBytes = 3;  // ".fw", not checked

// UTF-8 continuation bytes have the form 10xxxxxx: 0xA9 & 0xC0 is 0x80 and counts, while the lead
// byte 0xC3 gives 0xC0 and does not.
bool utf8_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// The version text between the prefix and the extension; none when the name is too short or the
// cut falls inside a character.
std::optional<std::string_view> version_text(std::string_view name, std::string_view prefix) {
  // Keeps the subtraction below from wrapping. A name of exactly prefix plus three bytes passes
  // with empty version text, which is left to from_str to judge.
  if (name.size() < prefix.size() + kExtensionBytes) return std::nullopt;
  const std::size_t end = name.size() - kExtensionBytes;
  if (utf8_continuation(name[end])) return std::nullopt;
  // For "vexa-usbc-1_4_2_345.fw" the size is 22, `end` is 19 and the prefix is 10, so this yields
  // the 9 bytes "1_4_2_345". The view points into the caller's name, which must outlive it.
  return name.substr(prefix.size(), end - prefix.size());
}

// The file at `path` when its name is the kind's and carries a version; the reason logged otherwise.
std::optional<FirmwareFile> firmware_file(const std::filesystem::path& path, std::string_view prefix) {
  // Used for matching and parsing only; the FirmwareFile returned keeps the path as it was listed.
  const std::string name = sorvik_utils::utf8::lossy(path.filename().string());
  if (!name.starts_with(prefix)) {
    log::debug(kTestTarget, "Skipping {} fw file", path.string());
    return std::nullopt;
  }
  const auto text = version_text(name, prefix);
  if (!text) {
    log::warn(kTestTarget, "Failed to parse version of fw file: {}",
              info::to_string(info::ParseFirmwareVersionError::ImproperlyFormatted));
    return std::nullopt;
  }
  log::trace(kTestTarget, "VALID({}): {}", *text, path.string());
  auto version = info::FirmwareVersion::from_str(*text);
  if (!version) {
    log::warn(kTestTarget, "Failed to parse version of fw file: {}", info::to_string(version.error()));
    return std::nullopt;
  }
  return FirmwareFile{path, *version};
}

}  // namespace

std::string FirmwareFile::debug() const {
  return fmt::format("FirmwareFile {{ path: {}, version: {} }}", sorvik_utils::debug_text::quoted(path.string()),
                     version.debug());
}

std::optional<std::string_view> fw_file_prefix(info::VexaUnitType type) {
  switch (type) {
    case info::VexaUnitType::Usbc: return "vexa-usbc-";
    case info::VexaUnitType::MiniDisplayPort: return "vexa-mdp-";
    case info::VexaUnitType::Hdmi: return "vexa-hdmi-";
    case info::VexaUnitType::Unknown: break;
  }
  return std::nullopt;
}

std::filesystem::path install_firmware_folder_of(const std::filesystem::path& executable) {
  if (auto installed = sorvik_utils::fs::installed_resources(executable)) return *installed / "firmware";
  return executable.parent_path() / "resources" / "firmware";
}

std::optional<std::filesystem::path> install_firmware_folder() {
  const auto exe = sorvik_utils::fs::running_executable();
  if (exe.empty()) return std::nullopt;
  return install_firmware_folder_of(exe);
}

std::expected<std::vector<FirmwareFile>, IoError> fw_files_in_path(const std::filesystem::path& folder,
                                                                   info::VexaUnitType type) {
  // Settled before the folder is touched, so an unknown kind gives NotFound even when the folder
  // is missing.
  const auto prefix = fw_file_prefix(type);
  if (!prefix) {
    return std::unexpected(IoError::custom(sorvik_utils::io::ErrorKind::NotFound, "No firmware found, unknown vexa unit"));
  }
  log::trace(kTestTarget, "Searching {}", folder.string());
  std::error_code error;
  std::filesystem::directory_iterator entries(folder, error);
  if (error) return std::unexpected(IoError::from_errno(error.value()));
  std::vector<FirmwareFile> files;
  // Stepped by hand because the iterator's ++ would throw on a read error. After a failed
  // increment the iterator equals the end iterator, so the error is logged once, the loop stops
  // and the files gathered so far are still returned.
  for (auto it = std::move(entries); it != std::filesystem::directory_iterator();) {
    if (auto file = firmware_file(it->path(), *prefix)) files.push_back(std::move(*file));
    it.increment(error);
    if (error) log::error(kTestTarget, "Error reading fw path: {}", IoError::from_errno(error.value()).debug());
  }
  return files;
}

std::vector<FirmwareFile> find_fw_files(info::VexaUnitType type, const std::filesystem::path& folder) {
  auto found = fw_files_in_path(folder, type);
  if (!found) {
    log::warn(kTestTarget, "Failed to find FW files alongside exe: {}", found.error().debug());
    return {};
  }
  // Highest first matters to the USB-C update step, which takes the front element.
  std::ranges::stable_sort(*found, [](const FirmwareFile& a, const FirmwareFile& b) { return a.version > b.version; });
  return std::move(*found);
}

std::vector<FirmwareFile> find_fw_files(info::VexaUnitType type) {
  const auto folder = install_firmware_folder();
  if (!folder) {
    log::warn(kTestTarget, "Failed to find FW files alongside exe: {}",
              IoError::custom(sorvik_utils::io::ErrorKind::NotFound, "executable path unreadable").debug());
    return {};
  }
  return find_fw_files(type, *folder);
}

}  // namespace vexa::device::test
