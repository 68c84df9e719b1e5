// The session module's error type; nothing returns it yet.
#pragma once

#include <string>
#include <variant>

#include "sorvik_net/io/error.h"
#include "sorvik_net/listener/records.h"

namespace sorvik_net::session {

struct SessionError {
  struct IncorrectPeerIdentifier {
    listener::PeerIdentifier identifier;
  };
  struct Io {
    io::IoError error;
  };
  struct PairingRejected {};
  struct Usb {
    std::string error;  // the USB-multiplexer client's error text
  };
  std::variant<IncorrectPeerIdentifier, Io, PairingRejected, Usb> value;

  std::string to_string() const;
};

}  // namespace sorvik_net::session
