// `tessa_key_store::Error`: every failure of the pairing store, with the store's display texts.
#pragma once

#include "tessa_key_store/keychain.h"
#include "tessa_peer_identity/certificate.h"
#include "tessa_peer_identity/error.h"

#include <filesystem>
#include <optional>
#include <string>
#include <system_error>
#include <variant>

namespace tessa_key_store {

struct IoErrorInfo {
  std::error_code code;
  std::string context;  // what was being done, with the path
  std::optional<std::filesystem::path> file;  // the file or folder that failed, when one did
  std::string to_string() const;
};

// A file the store needs that it could not use, and the system's or the store's reason, e.g.
// "Is a directory": what a user must be told to mend it.
struct FileAtFault {
  std::filesystem::path path;
  std::string reason;
  friend bool operator==(const FileAtFault&, const FileAtFault&) = default;
};

struct SerializationErrorInfo {
  std::string text;  // the JSON error's text
};

class Error {
 public:
  enum class Kind { MissingData, KeychainError, CertGenError, IoError, SerializationError, PeerIdentityError };

  static Error missing_data() { return Error(std::monostate{}); }
  static Error keychain(keychain::KeychainError e) { return Error(std::move(e)); }
  static Error cert_gen(tessa_peer_identity::CertGenError e) { return Error(std::move(e)); }
  static Error io(std::error_code code, std::string context, std::optional<std::filesystem::path> file = std::nullopt) {
    return Error(IoErrorInfo{code, std::move(context), std::move(file)});
  }
  static Error serialization(std::string text) { return Error(SerializationErrorInfo{std::move(text)}); }
  static Error peer_identity(tessa_peer_identity::Error e) { return Error(std::move(e)); }

  Kind kind() const { return static_cast<Kind>(value_.index()); }
  const keychain::KeychainError* keychain_error() const { return std::get_if<keychain::KeychainError>(&value_); }
  const IoErrorInfo* io_error() const { return std::get_if<IoErrorInfo>(&value_); }
  const tessa_peer_identity::Error* peer_identity_error() const { return std::get_if<tessa_peer_identity::Error>(&value_); }

  // The file that failed, for an I/O or keychain failure of a named file; none otherwise.
  std::optional<FileAtFault> file_at_fault() const;

  std::string to_string() const;     // display text, e.g. "Error with OS key/secret storage: {}"
  std::string debug_string() const;  // variant name with the inner value in parentheses

 private:
  using Value = std::variant<std::monostate, keychain::KeychainError, tessa_peer_identity::CertGenError, IoErrorInfo,
                             SerializationErrorInfo, tessa_peer_identity::Error>;
  explicit Error(Value value) : value_(std::move(value)) {}
  Value value_;
};

}  // namespace tessa_key_store
