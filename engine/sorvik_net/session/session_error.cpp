/*
 * Renders a SessionError as text by dispatching on the alternative its variant holds, with the
 * carried detail appended where there is one.
 */
#include "sorvik_net/session/session_error.h"
#include "sorvik_net/overloaded.h"

namespace sorvik_net::session {
std::string SessionError::to_string() const {
  // A new alternative in the variant needs a handler here, or the visit will not compile.
  return std::visit(Overloaded{
                        [](const IncorrectPeerIdentifier& e) { return "Incorrect Peer Identifier: " + e.identifier.debug(); },
                        [](const Io& e) { return "IoError: " + e.error.to_string(); },
                        [](const PairingRejected&) { return std::string("Pairing was rejected by peer"); },
                        [](const Usb& e) { return "Error with USB connection: " + e.error; },
                    },
                    value);
}

}  // namespace sorvik_net::session
