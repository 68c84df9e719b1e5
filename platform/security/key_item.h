// Generic-password items of the user's keychain: a secret (bytes) stored under a service and an
// account. The interface mirrors the four keychain calls the key store makes (copy, add, update,
// delete) so that the caller keeps the keychain's semantics. Implementations are thread-safe,
// keep no state between calls beyond the items themselves, and never log an item's data.
#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform::security {

// Whether an item may be synchronised to the user's other devices; `Any` only for queries.
enum class Synchronizable { No, Yes, Any };

struct ItemQuery {
  std::string service;
  std::string account;
  Synchronizable synchronizable = Synchronizable::No;
};

struct ItemError {
  enum class Kind { ItemNotFound, DuplicateItem, Failure };
  Kind kind = Kind::Failure;
  std::string message;  // the platform's text for the failure
  // The item's own file when that file is what failed, for a store that keeps items as files: so
  // that whoever is told can say which file to look at.
  std::optional<std::filesystem::path> file;

  static ItemError not_found();
  static ItemError duplicate();
  static ItemError failure(std::string message, std::optional<std::filesystem::path> file = std::nullopt) {
    return {Kind::Failure, std::move(message), std::move(file)};
  }
};

class KeyItemStore {
 public:
  virtual ~KeyItemStore() = default;
  // The data of the one item matching the query; `ItemNotFound` when none does.
  virtual std::expected<std::string, ItemError> copy_data(const ItemQuery& query) = 0;
  // Creates an item; `DuplicateItem` when one with these attributes exists.
  virtual std::expected<void, ItemError> add(const ItemQuery& item, std::string_view data) = 0;
  // Replaces the data of the matching item; `ItemNotFound` when none does.
  virtual std::expected<void, ItemError> update(const ItemQuery& query, std::string_view data) = 0;
  // Deletes every matching item; `ItemNotFound` when none does.
  virtual std::expected<void, ItemError> remove(const ItemQuery& query) = 0;
  // The file that holds the item of this service and account, for a store that keeps items as
  // files; none otherwise.
  virtual std::optional<std::filesystem::path> item_file(std::string_view service, std::string_view account) const;
};

// The store the running program uses: the file-backed one below the user's data folder.
std::shared_ptr<KeyItemStore> default_key_item_store();

}  // namespace platform::security
