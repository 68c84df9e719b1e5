/*
 * Puts the input into a service as its raw TXT record, reads the protocol version from it, writes
 * that version back and requires it to read the same.
 */
#include <cstdint>
#include <vector>

#include "../quiet_logs.h"
#include "../require.h"
#include "framework/Foundation/qx_net_service.h"

using sorvik_fuzz::require;
namespace fx = framework::foundation;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvik_fuzz::quiet_logs();
  fx::QXNetService service{{}, std::vector<std::uint8_t>(data, data + size)};
  const std::string version = fx::tessaProtocolVersion(service);
  // The default is demanded only when the key is absent. A key that is present may give any
  // version, which the write below still has to preserve.
  if (fx::txtRecordValue(service.txtRecord, fx::kTessaProtocolVersionKey) == std::nullopt) {
    require(version == fx::kDefaultTessaProtocolVersion, "no key reads the default");
  }
  fx::setTessaProtocolVersion(service, version);
  require(fx::tessaProtocolVersion(service) == version, "a written version reads back");
  return 0;
}
