// Input: the record's bytes as the daemon hands them over (at most 65,535).
#include <cctype>
#include <cstddef>
#include <cstdint>
#include <set>
#include <string>

#include "../quiet_logs.h"
#include "../require.h"
#include "sorvik_utils/utf8.h"
#include "tessa_dnssd/os/apple/browse.h"
#include "tessa_dnssd/os/apple/txt.h"

namespace {

using sorvik_fuzz::require;
namespace apple = tessa_dnssd::os::apple;

std::optional<tessa_dnssd::browse::TxtMap> read(const std::uint8_t* data, std::size_t size) {
  return apple::browse::read_txt_record(static_cast<std::uint16_t>(size), data);
}

std::string folded(const std::string& key) {
  std::string out = key;
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvik_fuzz::quiet_logs();
  if (size > 65535) return 0;
  const auto entries = read(data, size);
  if (!entries) return 0;
  require(!entries->empty(), "a record read as an empty map rather than none");
  tessa_dnssd::browse::TxtMap encodable;
  std::set<std::string> keys;
  bool distinct = true;
  for (const auto& [key, value] : *entries) {
    require(!key.empty() && !value.empty(), "an empty key or value is kept");
    require(sorvik_utils::utf8::is_valid(key) && sorvik_utils::utf8::is_valid(value), "a text that is not UTF-8 is kept");
    require(key.find('=') == std::string::npos && key.find('\0') == std::string::npos, "a key holding '=' or NUL");
    distinct = keys.insert(folded(key)).second && distinct;
    // A bare key reads as key=key, which may be longer than one entry can hold.
    if (key.size() + 1 + value.size() <= apple::txt::kMaxEntryBytes) encodable.emplace(key, value);
  }
  // The library matches keys without regard to case: two such keys become one entry.
  if (!distinct) return 0;
  const apple::txt::TXTRecord record(encodable);
  const auto again = read(static_cast<const std::uint8_t*>(record.raw_bytes_ptr()), record.raw_bytes_len());
  if (encodable.empty()) {
    require(!again.has_value(), "an empty record reads as entries");
  } else {
    require(again.has_value() && *again == encodable, "the encoded entries do not read back");
  }
  return 0;
}
