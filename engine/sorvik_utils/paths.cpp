/*
 * Reduces a path to its last meaningful component and lower-cases it. Both public lower-casing
 * functions go through file_name, which returns a view into its argument, so the text must outlive
 * that view.
 */
#include "sorvik_utils/paths.h"

#include <algorithm>

#include "sorvik_utils/unicode_case.h"
#include "sorvik_utils/utf8.h"

namespace sorvik_utils::paths {

std::optional<std::string_view> file_name(std::string_view path) {
  std::optional<std::string_view> last;
  std::size_t pos = 0;
  // The bound includes path.size(), where substr still gives a valid empty part; the final step
  // moves pos to size + 1 and ends the loop.
  while (pos <= path.size()) {
    std::size_t slash = path.find('/', pos);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(pos, slash - pos);
    if (!part.empty() && part != ".") last = part;
    pos = slash + 1;
  }
  if (!last || *last == "..") return std::nullopt;
  return last;
}

std::optional<std::string> app_path_to_app_id(std::string_view path) {
  if (path.find("Lightroom Classic") != std::string_view::npos) return std::string("lightroomclassic");
  std::string slashed(path);
  std::replace(slashed.begin(), slashed.end(), '\\', '/');
  // name points into slashed, so the lower-cased string is built before slashed goes away.
  auto name = file_name(slashed);
  if (!name) return std::nullopt;
  return unicode_case::to_lowercase(*name);
}

std::optional<std::string> lowercase_file_name(const std::filesystem::path& path) {
  auto name = file_name(path.native());
  if (!name || !utf8::is_valid(*name)) return std::nullopt;
  return unicode_case::to_lowercase(*name);
}

}  // namespace sorvik_utils::paths
