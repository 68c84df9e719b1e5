// Input: the bytes of one record as the tablet sends it (any length).
#include <cstddef>
#include <cstdint>
#include <span>

#include "../quiet_logs.h"
#include "../require.h"
#include "sorvik_input/types/raw_type_conversions.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvik_fuzz::quiet_logs();
  const std::span<const std::uint8_t> bytes(data, size);
  auto record = sorvik_services_shared::event::Event::try_from(bytes);
  // The size is tested first, so data[4] is read only when 40 bytes are there. Type 53 is
  // accepted, 54 refused.
  sorvik_fuzz::require(record.has_value() == (size == 40 && data[4] < 54), "a record is exactly 40 bytes of a known type");
  if (!record) return 0;
  sorvik_fuzz::require(std::equal(bytes.begin(), bytes.end(), record->bytes().begin()), "the record keeps its bytes");
  (void)record->text();
  auto typed = sorvik_input::types::raw_type_conversions::convert(*record);
  // A record may be valid and still not convert; its error text is then built too, to run the
  // formatting on it.
  if (!typed) (void)typed.error().text();
  return 0;
}
