// Input: the bytes of a table file (UTF-8, or UTF-16 after a byte-order mark).
#include <cstddef>
#include <cstdint>

#include "../require.h"
#include "app/libs/L10n/Foundation/strings_file.h"
#include "sorvik_utils/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using sorvik_fuzz::require;
  namespace l10n = app::libs::l10n;
  const auto table = l10n::read_strings_data({data, size});
  // Malformed bytes may be refused as long as the refusal carries a message. Only accepted tables
  // go on to the round trip.
  if (!table) {
    require(!table.error().empty(), "a refusal without a reason");
    return 0;
  }
  for (const auto& [key, value] : *table) {
    require(sorvik_utils::utf8::is_valid(key) && sorvik_utils::utf8::is_valid(value), "an entry that is not UTF-8");
  }
  // Parsed entries are compared, not text, so the written form may differ from the input in
  // encoding or layout but not in its keys and values.
  const std::string text = l10n::write_strings_text(*table);
  const auto again = l10n::read_strings_data({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
  require(again.has_value(), "a written table does not read back");
  require(*again == *table, "a written table reads back other entries");
  return 0;
}
