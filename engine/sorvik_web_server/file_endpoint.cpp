/*
 * Turns a request URL into a file under the root folder and returns its bytes. The name is first
 * checked as text, for parent folders, NUL bytes and the whitelist; only then are links resolved
 * and the result compared with the resolved root. The file is opened last, by that resolved path,
 * and its type is checked on the open descriptor.
 */
#include "sorvik_web_server/file_endpoint.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "sorvik_utils/escaped_text.h"
#include "sorvik_utils/fs/resources.h"
#include "sorvik_utils/log.h"
#include "sorvik_web_server/routing.h"

namespace sorvik_web_server {
namespace {

constexpr std::string_view kFileEndpointTarget = "sorvik_web_server::file_endpoint";

// Compares whole parts between slashes, so "a/../b" is caught while "a..b" is an ordinary name.
bool names_parent_folder(std::string_view name) {
  std::size_t start = 0;
  while (start <= name.size()) {
    const std::size_t slash = name.find('/', start);
    const std::string_view part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part == "..") return true;
    if (slash == std::string_view::npos) break;
    start = slash + 1;
  }
  return false;
}

// The file's resolved path when it lies inside the resolved folder; none otherwise (a link that
// leads out of it, a path that does not exist).
std::optional<std::filesystem::path> resolved_inside(const std::filesystem::path& folder, const std::filesystem::path& file) {
  std::error_code ec;
  const auto root = std::filesystem::canonical(folder, ec);
  if (ec) return std::nullopt;
  auto resolved = std::filesystem::canonical(file, ec);
  if (ec) return std::nullopt;
  // Paths are compared part by part, not as strings: with root /srv/vitals, the file
  // /srv/vitals2/x differs at the second name and is refused, though the text begins alike.
  const auto [in_root, in_file] = std::mismatch(root.begin(), root.end(), resolved.begin(), resolved.end());
  if (in_root != root.end()) return std::nullopt;
  return resolved;
}

// O_NONBLOCK keeps the open from waiting on a FIFO that has no writer, so the type check below can
// turn it away.
std::expected<std::vector<std::uint8_t>, IoError> read_whole(const std::filesystem::path& path) {
  // The path is resolved already: a link put in its place since is not followed.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
  // A link as the last part fails with ELOOP under O_NOFOLLOW; it is reported like a missing file.
  if (fd < 0) return std::unexpected(IoError::from_errno(errno == ELOOP ? ENOENT : errno));
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    // Only regular files are pages; a folder keeps the error reading it always gave.
    return std::unexpected(IoError::from_errno(S_ISDIR(info.st_mode) ? EISDIR : ENOENT));
  }
  std::vector<std::uint8_t> bytes;
  std::uint8_t buffer[65536];
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Saved before close, which may overwrite errno.
      const int err = errno;
      ::close(fd);
      return std::unexpected(IoError::from_errno(err));
    }
    if (n == 0) break;
    bytes.insert(bytes.end(), buffer, buffer + n);
  }
  ::close(fd);
  return bytes;
}

}  // namespace

FileEndpoint::FileEndpoint(std::string prefix, std::filesystem::path root) : root_(std::move(root)), prefix_(std::move(prefix)) {
  // Logs the member, as the parameter has been moved from.
  sorvik_utils::log::trace(kFileEndpointTarget, "Creating FileEndpoint with root: {}", root_.string());
}

std::expected<Response, WebServerError> FileEndpoint::handle_request(const Request& request) {
  std::string_view name = routing::strip_prefix(request.url, prefix_);
  if (name.empty() || name == "/") {
    name = "index.html";
  } else {
    // A name still starting with a slash would be an absolute path, and joining it to root_ would
    // discard root_. When only slashes remain, min turns npos into the full size; the name becomes
    // empty and the request ends as EISDIR on the folder itself.
    name.remove_prefix(std::min(name.find_first_not_of('/'), name.size()));
  }
  // A NUL byte would end the path the operating system opens early.
  if (names_parent_folder(name) || name.find('\0') != std::string_view::npos) {
    return std::unexpected(WebServerError::access_denied());
  }
  // An empty whitelist allows every name. Entries must equal the name exactly, without leading
  // slashes, and "index.html" must be listed for the bare prefix to work.
  if (!whitelist_.empty() && std::find(whitelist_.begin(), whitelist_.end(), name) == whitelist_.end()) {
    return std::unexpected(WebServerError::access_denied());
  }
  const auto path = resolved_inside(root_, root_ / std::filesystem::path(std::string(name)));
  if (!path) return std::unexpected(WebServerError::io(IoError::from_errno(ENOENT)));
  auto bytes = read_whole(*path);
  if (!bytes) return std::unexpected(WebServerError::io(std::move(bytes.error())));
  sorvik_utils::log::info(kFileEndpointTarget, "200 OK : {}", sorvik_utils::escaped_text::escaped(request.url));
  Response response;
  response.status = 200;
  response.body = std::move(*bytes);
  return response;
}

std::filesystem::path vitals_folder() { return sorvik_utils::fs::resources_folder() / "vitals"; }

}  // namespace sorvik_web_server
