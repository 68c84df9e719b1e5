// The keychain operations of the key store: one generic-password item per service and account,
// never synchronised to other devices. They run over a `platform::security::KeyItemStore` and keep
// nothing between calls; any thread may call them. The password (a private key) is never logged.
#pragma once

#include "platform/security/key_item.h"

#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessa_key_store::keychain {

struct KeychainError {
  enum class Kind { NoEntry, Platform };
  Kind kind = Kind::NoEntry;
  std::string message;  // the platform's text, for `Platform`
  std::optional<std::filesystem::path> file;  // the item's file when it is what failed

  static KeychainError no_entry() { return {Kind::NoEntry, {}, std::nullopt}; }
  static KeychainError platform(std::string message, std::optional<std::filesystem::path> file = std::nullopt) {
    return {Kind::Platform, std::move(message), std::move(file)};
  }

  std::string to_string() const;     // "No entry found in keychain" / "Credential store error: [<file>: ]{}"
  std::string debug_string() const;  // "NoEntry" / "Platform(<message>)"
  friend bool operator==(const KeychainError&, const KeychainError&) = default;
};

namespace imp {

// The local item's data as text. When there is none, a synchronised duplicate is purged and the
// answer is `NoEntry`: a key that was ever synchronised is never used.
std::expected<std::string, KeychainError> get_password(platform::security::KeyItemStore& items, std::string_view service,
                                                       std::string_view account);

// Creates the local item, or replaces its data when it exists.
std::expected<void, KeychainError> set_password(platform::security::KeyItemStore& items, std::string_view service,
                                                std::string_view account, std::string_view password);

// Deletes the local and any synchronised item; `NoEntry` when neither exists.
std::expected<void, KeychainError> delete_credential(platform::security::KeyItemStore& items, std::string_view service,
                                                     std::string_view account);

}  // namespace imp
}  // namespace tessa_key_store::keychain
