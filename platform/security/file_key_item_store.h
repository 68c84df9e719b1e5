// Keychain items as files: `<root>/<service>/<account>`, each name escaped so that it can never
// leave its directory or alias another name ("%XX" for every byte outside [A-Za-z0-9_.-], and
// for a leading "."). Directories are mode 0700 and files 0600, whatever the umask; files are
// replaced atomically. Items are never synchronised: queries for synchronised items find nothing.
#pragma once

#include "platform/security/key_item.h"

#include <filesystem>
#include <mutex>
#include <optional>

namespace platform::security {

class FileKeyItemStore : public KeyItemStore {
 public:
  // `root` empty: every operation fails (no data folder could be determined).
  explicit FileKeyItemStore(std::filesystem::path root);

  // $XDG_DATA_HOME (when absolute) or ~/.local/share, then "Tessaron/Keychain"; empty when
  // neither is known.
  static std::filesystem::path default_root();

  // The escaped file-name form of a service or account.
  static std::string escape_name(std::string_view name);

  std::expected<std::string, ItemError> copy_data(const ItemQuery& query) override;
  std::expected<void, ItemError> add(const ItemQuery& item, std::string_view data) override;
  std::expected<void, ItemError> update(const ItemQuery& query, std::string_view data) override;
  std::expected<void, ItemError> remove(const ItemQuery& query) override;
  std::optional<std::filesystem::path> item_file(std::string_view service, std::string_view account) const override;

  // Where the item of this service and account lives (for tests and diagnostics).
  std::expected<std::filesystem::path, ItemError> item_path(std::string_view service, std::string_view account) const;

 private:
  std::expected<void, ItemError> ensure_private_dir(const std::filesystem::path& dir) const;
  std::expected<void, ItemError> write_item(const ItemQuery& item, std::string_view data, bool must_exist);

  std::filesystem::path root_;
  std::mutex mutex_;  // orders add/update against each other within this process
};

}  // namespace platform::security
