#include "platform/security/file_key_item_store.h"

#include "sorvik_utils/fs/abandoned.h"
#include "sorvik_utils/fs/base_dirs.h"
#include "sorvik_utils/fs/temp_file.h"
#include "sorvik_utils/log.h"

#include <fcntl.h>
#include <fmt/core.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace platform::security {
namespace {

constexpr std::string_view kTarget = "platform::security";

ItemError os_failure(std::string_view what, int err, std::optional<std::filesystem::path> file = std::nullopt) {
  return ItemError::failure(fmt::format("{}: {}", what, std::strerror(err)), std::move(file));
}

}  // namespace

FileKeyItemStore::FileKeyItemStore(std::filesystem::path root) : root_(std::move(root)) {}

std::filesystem::path FileKeyItemStore::default_root() {
  namespace base_dirs = sorvik_utils::fs::base_dirs;
  auto base = base_dirs::base_dir(base_dirs::BaseDir::Data, base_dirs::Environment::process());
  if (!base) return {};
  return *base / "Tessaron" / "Keychain";
}

std::string FileKeyItemStore::escape_name(std::string_view name) {
  std::string out;
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    const bool plain = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '-' ||
                       (c == '.' && i > 0);
    if (plain) {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::expected<std::filesystem::path, ItemError> FileKeyItemStore::item_path(std::string_view service, std::string_view account) const {
  if (root_.empty()) return std::unexpected(ItemError::failure("no user data folder is known (set XDG_DATA_HOME or HOME)"));
  if (service.empty() || account.empty()) return std::unexpected(ItemError::failure("a key item needs a service and an account"));
  return root_ / escape_name(service) / escape_name(account);
}

std::optional<std::filesystem::path> FileKeyItemStore::item_file(std::string_view service, std::string_view account) const {
  auto path = item_path(service, account);
  if (!path) return std::nullopt;
  return std::move(*path);
}

std::expected<void, ItemError> FileKeyItemStore::ensure_private_dir(const std::filesystem::path& dir) const {
  if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return std::unexpected(os_failure("cannot create " + dir.string(), errno));
  struct stat st{};
  if (::lstat(dir.c_str(), &st) != 0) return std::unexpected(os_failure("cannot read " + dir.string(), errno));
  if (!S_ISDIR(st.st_mode)) return std::unexpected(ItemError::failure(dir.string() + " is not a directory"));
  if (st.st_uid != ::geteuid()) return std::unexpected(ItemError::failure(dir.string() + " belongs to another user"));
  if ((st.st_mode & 0777) != 0700 && ::chmod(dir.c_str(), 0700) != 0) return std::unexpected(os_failure("cannot restrict " + dir.string(), errno));
  return {};
}

std::expected<std::string, ItemError> FileKeyItemStore::copy_data(const ItemQuery& query) {
  if (query.synchronizable == Synchronizable::Yes) return std::unexpected(ItemError::not_found());
  auto path = item_path(query.service, query.account);
  if (!path) return std::unexpected(path.error());
  // A writer killed mid-write leaves a private copy of the secret beside the item.
  sorvik_utils::fs::remove_abandoned_temp_files(*path);
  const int fd = ::open(path->c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return std::unexpected(ItemError::not_found());
    return std::unexpected(os_failure("cannot open key item", errno, *path));
  }
  struct stat st{};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::unexpected(ItemError::failure("key item is not a regular file", *path));
  }
  if ((st.st_mode & 077) != 0) {
    // Someone loosened the mode; close the gap rather than keep serving a readable secret.
    sorvik_utils::log::warn(kTarget, "Key item for service {} was readable by others; restricting it to its owner", query.service);
    ::fchmod(fd, 0600);
  }
  std::string data;
  char buf[4096];
  for (;;) {
    const ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      const int err = errno;
      ::close(fd);
      return std::unexpected(os_failure("cannot read key item", err, *path));
    }
    if (n == 0) break;
    data.append(buf, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return data;
}

std::expected<void, ItemError> FileKeyItemStore::write_item(const ItemQuery& item, std::string_view data, bool must_exist) {
  if (item.synchronizable == Synchronizable::Yes) return std::unexpected(ItemError::failure("synchronised key items are not supported"));
  auto path = item_path(item.service, item.account);
  if (!path) return std::unexpected(path.error());
  std::lock_guard guard(mutex_);
  std::error_code ec;
  const bool exists = std::filesystem::is_regular_file(std::filesystem::symlink_status(*path, ec));
  if (must_exist && !exists) return std::unexpected(ItemError::not_found());
  if (!must_exist && exists) return std::unexpected(ItemError::duplicate());
  if (auto made = std::filesystem::create_directories(root_.parent_path(), ec); ec) {
    (void)made;
    return std::unexpected(ItemError::failure(fmt::format("cannot create {}: {}", root_.parent_path().string(), ec.message())));
  }
  if (auto ok = ensure_private_dir(root_); !ok) return ok;
  if (auto ok = ensure_private_dir(path->parent_path()); !ok) return ok;
  if (auto written = sorvik_utils::fs::write_atomically(*path, data, 0600); !written)
    return std::unexpected(ItemError::failure(fmt::format("cannot write key item: {}", written.error().message())));
  return {};
}

std::expected<void, ItemError> FileKeyItemStore::add(const ItemQuery& item, std::string_view data) { return write_item(item, data, false); }

std::expected<void, ItemError> FileKeyItemStore::update(const ItemQuery& query, std::string_view data) { return write_item(query, data, true); }

std::expected<void, ItemError> FileKeyItemStore::remove(const ItemQuery& query) {
  if (query.synchronizable == Synchronizable::Yes) return std::unexpected(ItemError::not_found());
  auto path = item_path(query.service, query.account);
  if (!path) return std::unexpected(path.error());
  sorvik_utils::fs::remove_abandoned_temp_files(*path);
  if (::unlink(path->c_str()) != 0) {
    if (errno == ENOENT) return std::unexpected(ItemError::not_found());
    return std::unexpected(os_failure("cannot delete key item", errno));
  }
  if (auto synced = sorvik_utils::fs::sync_directory(path->parent_path()); !synced)
    return std::unexpected(ItemError::failure(fmt::format("cannot sync key item folder: {}", synced.error().message())));
  return {};
}

}  // namespace platform::security
