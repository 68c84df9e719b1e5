/*
 * Wraps glob(3) for the log diagnostics. Callers build a pattern with glob_escape around its
 * literal parts, glob_paths returns the sorted matches, and entry_name makes a printable name of
 * each. Failures are logged and never returned, so a caller sees only a shorter or empty list.
 */
#include "tessa_diagnostics/internal/glob.h"

#include <glob.h>

#include <algorithm>
#include <cerrno>

#include "sorvik_utils/io_error.h"
#include "sorvik_utils/log.h"
#include "sorvik_utils/utf8.h"
#include "tessa_diagnostics/internal/log_target.h"

namespace tessa_diagnostics::internal {

namespace {

int on_glob_error(const char* path, int error) {
  // A folder that does not exist simply holds no matches.
  if (error != ENOENT) {
    sorvik_utils::log::warn(kLogTarget, "could not access file: {}, skipping...",
                            fmt::format("attempting to read `{}` resulted in an error: {}", path,
                                        sorvik_utils::io::IoError::from_errno(error).to_string()));
  }
  // Zero tells glob to carry on; any other value would abort the search.
  return 0;
}

std::string_view glob_failure(int code) {
  switch (code) {
    case GLOB_NOSPACE:
      return "out of memory";
    case GLOB_ABORTED:
      return "read error";
    default:
      return "unknown failure";
  }
}

}  // namespace

std::string glob_escape(std::string_view literal) {
  std::string out;
  out.reserve(literal.size());
  for (const char c : literal) {
    // Works because glob is called without GLOB_NOESCAPE: "a[1]*" becomes "a\[1\]\*" and matches
    // only that name.
    if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') out += '\\';
    out += c;
  }
  return out;
}

std::vector<std::filesystem::path> glob_paths(const std::string& pattern) {
  // Zeroed so that globfree has defined fields to work on after a failed search too.
  glob_t found{};
  // glob(3) sorts by the locale's collation; the order here is bytewise, so it sorts itself.
  const int code = ::glob(pattern.c_str(), GLOB_PERIOD | GLOB_NOSORT, on_glob_error, &found);
  std::vector<std::filesystem::path> out;
  if (code == 0) {
    out.reserve(found.gl_pathc);
    // Copied, because globfree releases the strings that gl_pathv points to.
    for (std::size_t i = 0; i < found.gl_pathc; ++i) out.emplace_back(found.gl_pathv[i]);
  } else if (code != GLOB_NOMATCH) {
    sorvik_utils::log::error(kLogTarget, "bug: invalid glob pattern ({}): {}", pattern, glob_failure(code));
  }
  ::globfree(&found);
  // Compares the raw strings, since path's own operator goes component by component: bytewise
  // "a-b" comes before "a/b", by component after it.
  std::ranges::sort(out, [](const auto& a, const auto& b) { return a.native() < b.native(); });
  return out;
}

std::string entry_name(const std::filesystem::path& path) {
  // Names that differ only in invalid bytes can come out equal.
  return sorvik_utils::utf8::lossy(path.filename().native());
}

}  // namespace tessa_diagnostics::internal
