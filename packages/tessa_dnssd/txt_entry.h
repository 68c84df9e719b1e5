// One TXT entry as it goes on the wire, shared by advertising and browsing.
#pragma once

#include <optional>
#include <string>

namespace tessa_dnssd {

// Bytes of any kind as the value, or no value at all (a key written without "=").
struct RawTxtEntry {
  std::string key;
  std::optional<std::string> value;
  friend bool operator==(const RawTxtEntry&, const RawTxtEntry&) = default;
};

}  // namespace tessa_dnssd
