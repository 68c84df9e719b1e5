#include "platform/security/key_item.h"

#include "platform/security/file_key_item_store.h"

namespace platform::security {

ItemError ItemError::not_found() { return {Kind::ItemNotFound, "The specified item could not be found in the keychain.", std::nullopt}; }
ItemError ItemError::duplicate() { return {Kind::DuplicateItem, "The specified item already exists in the keychain.", std::nullopt}; }

std::optional<std::filesystem::path> KeyItemStore::item_file(std::string_view, std::string_view) const { return std::nullopt; }

std::shared_ptr<KeyItemStore> default_key_item_store() {
  static const auto store = std::make_shared<FileKeyItemStore>(FileKeyItemStore::default_root());
  return store;
}

}  // namespace platform::security
