// Application ids and lower-cased file names derived from paths. Pure functions.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace sorvik_utils::paths {

// The last component of `path` split at '/', with empty and "." components dropped; none when
// nothing remains or the last component is "..". So "/a/b/" and "a/b/." give "b"; "a/..", "/"
// and "" give none.
std::optional<std::string_view> file_name(std::string_view path);

// The id of the application at `path` (UTF-8 text): "lightroomclassic" for any path containing
// "Lightroom Classic" (case-sensitive); otherwise the file name, backslashes read as slashes so
// that Windows paths split too, lower-cased by Unicode rules ("C:\Vendor\Editor.EXE" gives
// "editor.exe"). None when the path has no file name.
std::optional<std::string> app_path_to_app_id(std::string_view path);

// The file name of `path` (slashes only) lower-cased by Unicode rules; none when there is no file
// name or it is not valid UTF-8.
std::optional<std::string> lowercase_file_name(const std::filesystem::path& path);

}  // namespace sorvik_utils::paths
