/*
 * Turns paths and wildcard patterns into archive entries. container_from_glob passes each accepted
 * match to data_from_path, which reads it through read_regular_file, and container_output wraps
 * the list or hands on its error. Something absent or not a regular file becomes empty bytes with
 * a warning, while a read error ends the whole list.
 */
#include "tessa_diagnostics/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "sorvik_utils/debug_text.h"
#include "sorvik_utils/fs/read_file.h"
#include "sorvik_utils/log.h"
#include "tessa_diagnostics/internal/glob.h"
#include "tessa_diagnostics/internal/log_target.h"

namespace tessa_diagnostics {

using internal::kLogTarget;

namespace {

// Opened without blocking and without following a last link, then checked on the descriptor itself:
// a FIFO or device named like a log would block the report for ever, and a path checked before it
// is opened may be swapped in between.
std::expected<std::optional<std::string>, Error> read_regular_file(const std::filesystem::path& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    // O_NOFOLLOW makes open fail with ELOOP on a link. That counts as "not a regular file", so it
    // returns no value instead of an error.
    if (errno == ELOOP) return std::optional<std::string>();
    return std::unexpected(Error::io_errno(errno));
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Saved first because close may overwrite errno.
    const int failed = errno;
    ::close(fd);
    return std::unexpected(Error::io_errno(failed));
  }
  // A folder is reported as an error, unlike the other irregular kinds below, which return no
  // value.
  if (S_ISDIR(st.st_mode)) {
    ::close(fd);
    return std::unexpected(Error::io_errno(EISDIR));
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::optional<std::string>();
  }
  auto bytes = sorvik_utils::fs::read_all(fd);
  ::close(fd);
  if (!bytes) return std::unexpected(Error::io_errno(bytes.error().value()));
  return std::optional<std::string>(std::move(*bytes));
}

}  // namespace

std::expected<std::string, Error> data_from_path(const std::optional<std::filesystem::path>& path,
                                                 std::string_view name) {
  struct stat st {};
  // stat follows links, so a link to an existing file passes here, is then refused by
  // read_regular_file and ends as empty bytes. A dangling link fails here and is logged as not
  // present.
  if (path && ::stat(path->c_str(), &st) == 0) {
    sorvik_utils::log::info(kLogTarget, "Found {}...", name);
    auto bytes = read_regular_file(*path);
    if (!bytes) return std::unexpected(bytes.error());
    // The expected tells whether reading worked, the optional inside it whether the file was
    // regular. An empty regular file holds an empty string and so returns here without a warning.
    if (*bytes) return std::move(**bytes);
    sorvik_utils::log::warn(kLogTarget, "{} is not a regular file, leaving it out: {}", name,
                            sorvik_utils::debug_text::quoted(path->native()));
    return std::string();
  }
  sorvik_utils::log::warn(
      kLogTarget, "{} not present in the expected place: {}", name,
      path ? "Some(" + sorvik_utils::debug_text::quoted(path->native()) + ")" : std::string("None"));
  return std::string();
}

std::expected<std::vector<DiagnosticOutput>, Error> container_from_glob(const std::string& pattern) {
  return container_from_glob(pattern, [](const auto&, const auto&) { return true; });
}

std::expected<std::vector<DiagnosticOutput>, Error> container_from_glob(
    const std::string& pattern, const std::function<bool(const std::filesystem::path&, const std::string&)>& take) {
  std::vector<DiagnosticOutput> entries;
  for (const auto& path : internal::glob_paths(pattern)) {
    auto name = internal::entry_name(path);
    // Asked before the file is opened, so a file that is turned down cannot fail the call.
    if (!take(path, name)) continue;
    auto bytes = data_from_path(path, name);
    // Entries read so far are dropped with the early return.
    if (!bytes) return std::unexpected(bytes.error());
    // `name` may be moved only now, since data_from_path was given a view of it.
    entries.push_back(DiagnosticOutput{Data{std::move(*bytes)}, std::move(name)});
  }
  return entries;
}

std::expected<DiagnosticOutput, Error> container_output(std::string name,
                                                        std::expected<std::vector<DiagnosticOutput>, Error> entries) {
  if (!entries) return std::unexpected(entries.error());
  return DiagnosticOutput{Container{std::move(*entries)}, std::move(name)};
}

}  // namespace tessa_diagnostics
