/*
 * Implements reading, writing and deleting a stored password over an item store passed in by the
 * caller. Each operation builds a query whose synchronisation setting decides which copies it
 * touches, then maps the store's error to either "no entry" or a platform error. Callers can thus
 * tell an absent item from one that could not be read.
 */
#include "tessa_key_store/keychain.h"

#include "sorvik_utils/log.h"
#include "sorvik_utils/utf8.h"

namespace tessa_key_store::keychain {
namespace {

constexpr std::string_view kTarget = "tessa_key_store::keychain";

using platform::security::ItemError;
using platform::security::ItemQuery;
using platform::security::Synchronizable;

// The query holds its own copies of both strings, so it does not depend on the caller's views.
ItemQuery query(std::string_view service, std::string_view account, Synchronizable sync) {
  return ItemQuery{std::string(service), std::string(account), sync};
}

}  // namespace

std::string KeychainError::to_string() const {
  if (kind == Kind::NoEntry) return "No entry found in keychain";
  if (file) return "Credential store error: " + file->string() + ": " + message;
  return "Credential store error: " + message;
}

// Leaves out the file, which the display text includes when there is one.
std::string KeychainError::debug_string() const {
  if (kind == Kind::NoEntry) return "NoEntry";
  return "Platform(" + message + ")";
}

namespace imp {

std::expected<std::string, KeychainError> get_password(platform::security::KeyItemStore& items, std::string_view service,
                                                       std::string_view account) {
  auto data = items.copy_data(query(service, account, Synchronizable::No));
  if (data) {
    // Damaged data is a platform error that names the item's file, not a missing entry, so a
    // caller will not mistake it for a first run.
    if (!sorvik_utils::utf8::is_valid(*data)) {
      return std::unexpected(KeychainError::platform("stored password is not valid UTF-8", items.item_file(service, account)));
    }
    return std::move(*data);
  }
  // Any failure other than "not found" returns here, so the purge below runs only once the local
  // item is known to be absent.
  if (data.error().kind != ItemError::Kind::ItemNotFound) {
    return std::unexpected(KeychainError::platform(data.error().message, data.error().file));
  }

  // The outcome of the purge is logged but does not change the answer. Finding nothing to purge is
  // the normal case and is not logged.
  auto purged = items.remove(query(service, account, Synchronizable::Yes));
  if (purged) {
    sorvik_utils::log::info(kTarget, "Purged iCloud-synced keychain entry: {}", service);
  } else if (purged.error().kind != ItemError::Kind::ItemNotFound) {
    sorvik_utils::log::warn(kTarget, "Failed to purge synced entry: {}", purged.error().message);
  }
  return std::unexpected(KeychainError::no_entry());
}

std::expected<void, KeychainError> set_password(platform::security::KeyItemStore& items, std::string_view service,
                                                std::string_view account, std::string_view password) {
  // Tries to add first and updates only on a duplicate, so no separate lookup is needed. If the
  // item vanishes between the two calls, the update's failure is returned as a platform error.
  auto added = items.add(query(service, account, Synchronizable::No), password);
  if (added) return {};
  if (added.error().kind != ItemError::Kind::DuplicateItem) return std::unexpected(KeychainError::platform(added.error().message));
  auto updated = items.update(query(service, account, Synchronizable::No), password);
  if (!updated) return std::unexpected(KeychainError::platform(updated.error().message));
  return {};
}

std::expected<void, KeychainError> delete_credential(platform::security::KeyItemStore& items, std::string_view service,
                                                     std::string_view account) {
  // `Any` covers local and synchronised copies in one call, whereas reading and writing address
  // the local one.
  auto removed = items.remove(query(service, account, Synchronizable::Any));
  if (removed) return {};
  // Kept apart from real failures so that a caller can treat an item already gone as it sees fit.
  if (removed.error().kind == ItemError::Kind::ItemNotFound) return std::unexpected(KeychainError::no_entry());
  return std::unexpected(KeychainError::platform(removed.error().message));
}

}  // namespace imp
}  // namespace tessa_key_store::keychain
