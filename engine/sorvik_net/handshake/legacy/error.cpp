/*
 * Builds both texts of an error, the plain message and its quoted debug form.
 */
#include "sorvik_net/handshake/legacy/error.h"

#include <fmt/format.h>

#include "sorvik_utils/escaped_text.h"

namespace sorvik_net::handshake::legacy {

Error Error::io(const sorvik_utils::io::IoError& error) { return Error{error.to_string(), "Io(" + error.debug() + ")"}; }

Error Error::of(std::string source, std::string text) {
  std::string debug = source + "(\"";
  sorvik_utils::escaped_text::append_escaped(debug, text, true);
  debug += "\")";
  // The debug text was built from `text` above, so only now may `text` be moved away.
  return Error{std::move(text), std::move(debug)};
}

}  // namespace sorvik_net::handshake::legacy
