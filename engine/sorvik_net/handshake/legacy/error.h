// The error of the legacy exchanges and the listener's set-up: the text of whatever failed (an I/O
// error, the property-list writer, the compact decoder, the framing, DNS-SD). Callers only log it.
#pragma once

#include <string>

#include "sorvik_utils/io_error.h"

namespace sorvik_net::handshake::legacy {

struct Error {
  std::string display;
  std::string debug;

  static Error io(const sorvik_utils::io::IoError& error);
  static Error of(std::string source, std::string text);  // debug: "<source>(\"<text>\")"
};

}  // namespace sorvik_net::handshake::legacy
