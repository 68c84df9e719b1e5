// Property-list values to and from libplist trees and file bytes (binary written, binary or XML
// read). Only this package's user defaults use it. Keys and strings that are not UTF-8 are read
// and written with U+FFFD in place of each bad sequence: the binary form cannot hold them, and
// what is written must read back. Dates are read to whole milliseconds, within the 32-bit
// seconds from 2001 that libplist keeps, for the same reason.
#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "platform/foundation/property_list.h"

namespace platform::foundation::internal {

// The binary form of a dictionary.
std::expected<std::string, std::string> to_binary(const PlistDictionary& dictionary);
// A dictionary from file bytes; empty bytes are an empty dictionary.
std::expected<PlistDictionary, std::string> dictionary_from_bytes(std::string_view bytes);

}  // namespace platform::foundation::internal
