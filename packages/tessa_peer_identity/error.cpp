/*
 * Turns an identity error into display or debug text, adding the parser's own words only for a bad
 * peer id.
 */
#include "tessa_peer_identity/error.h"

namespace tessa_peer_identity {

std::string Error::to_string() const {
  switch (kind_) {
    case Kind::InvalidCertificate:
      return "Certificate had an invalid subject name or X509 format";
    case Kind::InvalidPeerId:
      return "Error parsing PeerId: " + peer_id_error_.text;
  }
  // Reached only if kind_ holds a value outside the enumeration.
  return {};
}

std::string Error::debug_string() const {
  switch (kind_) {
    case Kind::InvalidCertificate:
      return "InvalidCertificate";
    case Kind::InvalidPeerId:
      return "InvalidPeerId(" + peer_id_error_.text + ")";
  }
  return {};
}

}  // namespace tessa_peer_identity
