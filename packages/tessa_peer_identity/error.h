// The errors of reading a peer's identity from its certificate or its id text.
#pragma once

#include <string>

namespace tessa_peer_identity {

// Why a peer id text did not parse; the wording is ours, not part of any format.
struct PeerIdParseError {
  std::string text;
  friend bool operator==(const PeerIdParseError&, const PeerIdParseError&) = default;
};

class Error {
 public:
  enum class Kind { InvalidCertificate, InvalidPeerId };

  static Error invalid_certificate() { return Error(Kind::InvalidCertificate, {}); }
  static Error invalid_peer_id(PeerIdParseError cause) { return Error(Kind::InvalidPeerId, std::move(cause)); }

  Kind kind() const { return kind_; }
  // The parse error behind `InvalidPeerId` (empty for `InvalidCertificate`).
  const PeerIdParseError& peer_id_error() const { return peer_id_error_; }

  std::string to_string() const;   // display text
  std::string debug_string() const;

  friend bool operator==(const Error&, const Error&) = default;

 private:
  Error(Kind kind, PeerIdParseError cause) : kind_(kind), peer_id_error_(std::move(cause)) {}
  Kind kind_;
  PeerIdParseError peer_id_error_;
};

}  // namespace tessa_peer_identity
