// Input: the scanned text, any bytes.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "../quiet_logs.h"
#include "../require.h"
#include "sorvik_net/qr_payload/qr_payload.h"

using sorvik_net::qr_payload::QrCodePayload;
using sorvik_fuzz::require;

// Reads scanned text as a payload and checks that its written form is stable. Text that is not a
// payload ends the run.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvik_fuzz::quiet_logs();
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto payload = QrCodePayload::try_from(text);
  if (!payload) return 0;
  for (const auto& address : payload->addresses) require(address.port == sorvik_net::qr_payload::kPayloadPort, "the payload port");
  const std::string written = payload->to_string();
  const auto again = QrCodePayload::try_from(written);
  require(again.has_value() && *again == *payload, "the written payload does not read back");
  // Asked of the written text, not of the scanned one, which may spell the same payload
  // differently.
  require(again->to_string() == written, "the written payload does not write back the same");
  return 0;
}
