// Input: the file's text, any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "../quiet_logs.h"
#include "../require.h"
#include "tessa_key_store/tessa_key_data.h"

using tessa_key_store::TessaKeyData;
using sorvik_fuzz::require;

// Follows a record that reads through both written forms and back. Text that does not read ends
// the run without a complaint.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvik_fuzz::quiet_logs();
  const auto record = TessaKeyData::from_json(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!record) return 0;
  const auto file = record->to_file_json();
  require(file.has_value(), "a record that read does not write");
  const auto again = TessaKeyData::from_json(*file);
  require(again.has_value() && *again == *record, "the written file does not read back");
  // Compared as text, which also catches changes that equal records would hide, such as another
  // field order. The input itself is not compared, as it may be laid out differently.
  const auto twice = again->to_file_json();
  require(twice.has_value() && *twice == *file, "the written file does not write back the same");
  // The compact form need not match the file's text, only give the same record.
  const auto compact = record->to_compact_json();
  require(compact.has_value(), "a record that read does not write compactly");
  const auto from_compact = TessaKeyData::from_json(*compact);
  require(from_compact.has_value() && *from_compact == *record, "the compact text does not read back");
  return 0;
}
