/*
 * Finds the folder of resource files by trying an installation, a configured folder and a build
 * tree in that order, then looks up single files in the result. The forms without a location
 * repeat the whole lookup on each call, so a caller needing many files can keep one
 * ResourcesLocation and pass it in. File-system errors during the checks count as "not there".
 */
#include "sorvik_utils/fs/resources.h"

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace sorvik_utils::fs {

namespace {

bool resources_folder_exists(const std::filesystem::path& path) {
  std::error_code error;
  return std::filesystem::is_directory(path, error);
}

std::optional<ResourcesLocation> marked_source_resources(const std::filesystem::path& start) {
  for (auto folder = start; !folder.empty(); folder = folder.parent_path()) {
    std::ifstream marker(folder / kBuildTreeMarker);
    std::string line;
    // A marker that is empty or names a folder that does not exist is passed over, and the search
    // goes on in the parent.
    if (marker && std::getline(marker, line) && !line.empty() && resources_folder_exists(line)) {
      ResourcesLocation location{line, std::nullopt, std::nullopt};
      // Unlike the first line, this folder is not checked, so it may be missing until the build
      // makes it.
      if (std::getline(marker, line) && !line.empty()) location.built = line;
      return location;
    }
    // The parent of "/" is "/" itself, so without this stop the loop would never end.
    if (folder == folder.root_path()) break;
  }
  return std::nullopt;
}

}  // namespace

std::filesystem::path running_executable() {
  std::error_code error;
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  return error ? std::filesystem::path() : path;
}

std::optional<std::filesystem::path> installed_resources(const std::filesystem::path& executable) {
  if (executable.empty()) return std::nullopt;
  // For "/opt/x/bin/app" the two steps up give "/opt/x", and the result is
  // "/opt/x/share/tessaron-drennor".
  auto installed = executable.parent_path().parent_path() / kInstalledResources;
  return resources_folder_exists(installed) ? std::optional(std::move(installed)) : std::nullopt;
}

ResourcesLocation locate_resources(const std::filesystem::path& executable, std::string_view configured) {
  const auto prefix = executable.parent_path().parent_path();
  // Only this case sets the prefix, which udev_rule_path() later takes as the sign of an
  // installation.
  if (auto installed = installed_resources(executable)) return {std::move(*installed), prefix, std::nullopt};
  auto installed = prefix / kInstalledResources;
  // Taken without checking that it exists, so a mistyped setting shows up as missing files there
  // instead of falling through to a build tree.
  if (!configured.empty()) return {std::filesystem::path(configured), std::nullopt, std::nullopt};
  if (!executable.empty()) {
    if (auto source = marked_source_resources(executable.parent_path())) return std::move(*source);
  }
  return {std::move(installed), std::nullopt, std::nullopt};
}

ResourcesLocation locate_resources() {
  const char* configured = std::getenv("SORVIK_RESOURCES");
  return locate_resources(running_executable(), configured != nullptr ? configured : "");
}

std::filesystem::path resources_folder() { return locate_resources().folder; }

std::optional<std::filesystem::path> find_resource(const ResourcesLocation& location,
                                                   const std::filesystem::path& relative) {
  std::error_code error;
  // The order gives `folder` precedence when both hold the file.
  for (const auto* folder : {&location.folder, location.built ? &*location.built : nullptr}) {
    if (folder == nullptr) continue;
    auto path = *folder / relative;
    if (std::filesystem::is_regular_file(path, error)) return path;
  }
  return std::nullopt;
}

std::optional<std::filesystem::path> find_resource(const std::filesystem::path& relative) {
  return find_resource(locate_resources(), relative);
}

std::filesystem::path udev_rule_path(const ResourcesLocation& location, std::string_view file_name) {
  const auto folder = location.prefix ? *location.prefix / kInstalledUdevRules : std::filesystem::path(kPackagedUdevRules);
  return folder / file_name;
}

std::filesystem::path udev_rule_path(std::string_view file_name) { return udev_rule_path(locate_resources(), file_name); }

}  // namespace sorvik_utils::fs
