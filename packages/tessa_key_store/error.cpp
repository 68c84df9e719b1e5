/*
 * Turns the store's error, a variant with one alternative per kind, into display text, debug text
 * and the file to blame. Both text functions switch on the kind and then fetch the matching
 * alternative, passing nested errors on to their own text functions.
 */
#include "tessa_key_store/error.h"

namespace tessa_key_store {

std::string IoErrorInfo::to_string() const {
  if (context.empty()) return code.message();
  return context + ": " + code.message();
}

// An I/O error without a file falls through both tests and gives nothing, as do the remaining
// kinds.
std::optional<FileAtFault> Error::file_at_fault() const {
  if (const auto* io = io_error(); io && io->file) return FileAtFault{*io->file, io->code.message()};
  if (const auto* keychain = keychain_error(); keychain && keychain->file) return FileAtFault{*keychain->file, keychain->message};
  return std::nullopt;
}

std::string Error::to_string() const {
  // `kind()` is the variant's index cast to `Kind`, so the enumerators and the alternatives must
  // stay in the same order. If they drift apart, `std::get` throws here.
  switch (kind()) {
    case Kind::MissingData: return "Error retrieving secret from OS";
    case Kind::KeychainError: return "Error with OS key/secret storage: " + std::get<keychain::KeychainError>(value_).to_string();
    case Kind::CertGenError: return "Error generating cert & key: " + std::get<tessa_peer_identity::CertGenError>(value_).text;
    case Kind::IoError: return "IO Error: " + std::get<IoErrorInfo>(value_).to_string();
    case Kind::SerializationError: return "Error with serialization of data file: " + std::get<SerializationErrorInfo>(value_).text;
    case Kind::PeerIdentityError: return "Peer identity error: " + std::get<tessa_peer_identity::Error>(value_).to_string();
  }
  return {};
}

std::string Error::debug_string() const {
  switch (kind()) {
    case Kind::MissingData: return "MissingData";
    case Kind::KeychainError: return "KeychainError(" + std::get<keychain::KeychainError>(value_).debug_string() + ")";
    case Kind::CertGenError: return "CertGenError(" + std::get<tessa_peer_identity::CertGenError>(value_).text + ")";
    // The I/O details have no debug form of their own, so their display text is used.
    case Kind::IoError: return "IoError(" + std::get<IoErrorInfo>(value_).to_string() + ")";
    case Kind::SerializationError: return "SerializationError(" + std::get<SerializationErrorInfo>(value_).text + ")";
    case Kind::PeerIdentityError: return "PeerIdentityError(" + std::get<tessa_peer_identity::Error>(value_).debug_string() + ")";
  }
  return {};
}

}  // namespace tessa_key_store
