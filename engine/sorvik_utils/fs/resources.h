// Where the program's resource files are, for a program installed under any prefix and for one run
// from its build tree. Nothing here holds an absolute path of the build: an installed program finds
// its files beside itself, and a build tree names its source tree in a file at its root.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sorvik_utils::fs {

// The folder of the resources below an installation prefix.
inline constexpr std::string_view kInstalledResources = "share/tessaron-drennor";
// The folder of the udev rules below an installation prefix (udev reads lib/, never lib64/).
inline constexpr std::string_view kInstalledUdevRules = "lib/udev/rules.d";
// The file at a build tree's root that names the source tree's resources folder (first line) and
// the build's own folder of the resources it makes (second line, optional).
inline constexpr std::string_view kBuildTreeMarker = "SorvikResources.txt";
// Where a package installs the udev rules: what a program outside an installation names.
inline constexpr std::string_view kPackagedUdevRules = "/usr/lib/udev/rules.d";

// What the lookup found: the folder, the prefix of the installation when it is one, and in a build
// tree the folder of the resources the build made (installed ones lie in `folder`).
struct ResourcesLocation {
  std::filesystem::path folder;
  std::optional<std::filesystem::path> prefix;
  std::optional<std::filesystem::path> built;
};

// "../share/tessaron-drennor" from the folder of `executable` when that folder exists: the program
// is installed. Neither the environment nor a build tree is consulted.
std::optional<std::filesystem::path> installed_resources(const std::filesystem::path& executable);

// The lookup, in order: "../share/tessaron-drennor" from the folder of `executable`, when that
// folder exists; else `configured` (the value of $SORVIK_RESOURCES) when not empty; else the folder
// named by the marker file of the nearest build tree holding `executable`; else the installed
// place, so that an error names where the files belong.
ResourcesLocation locate_resources(const std::filesystem::path& executable, std::string_view configured);

// The same for this process: /proc/self/exe and $SORVIK_RESOURCES, read at each call.
ResourcesLocation locate_resources();
std::filesystem::path resources_folder();

// The regular file `relative` below the folder, else below the built folder; none when neither holds it.
std::optional<std::filesystem::path> find_resource(const ResourcesLocation& location,
                                                   const std::filesystem::path& relative);
std::optional<std::filesystem::path> find_resource(const std::filesystem::path& relative);

// The path a user is told for the udev rule `file_name`: the installation's own copy when this
// program is installed, else the packaged place.
std::filesystem::path udev_rule_path(const ResourcesLocation& location, std::string_view file_name);
std::filesystem::path udev_rule_path(std::string_view file_name);

// The running program's own path (empty when /proc/self/exe cannot be read).
std::filesystem::path running_executable();

}  // namespace sorvik_utils::fs
