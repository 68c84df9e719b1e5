// Input: the record's bytes as the daemon hands them over (at most 65,535).
#include <cstddef>
#include <cstdint>
#include <string>

#include "../quiet_logs.h"
#include "../require.h"
#include "framework/Networking/Connectivity/internal/connectivity_log.h"
#include "framework/Networking/P2P/es_handshake.h"
#include "platform/network/dnssd_discovery.h"
#include "tessa_dnssd/os/apple/browse.h"
#include "tessa_dnssd/os/apple/txt.h"

namespace {

using framework::networking::p2p::ESHandshake;
using sorvik_fuzz::require;
namespace apple = tessa_dnssd::os::apple;

// The record this side would advertise, built on the first call and then shared. It stands for the
// local peer when an input's record is validated.
const platform::network::TxtRecord& ours() {
  static const auto record = framework::networking::p2p::initWithHandshakeAppInfo({"TessaronDrennor", 1021, "2.1"});
  return record;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The initialiser of a static local runs once per process, so the logs are silenced and the sink
  // is replaced by an empty one on the first input only.
  static const bool quiet = [] {
    sorvik_fuzz::quiet_logs();
    framework::networking::connectivity::internal::exchange_log_sink([](framework::foundation::QXLogLevel, const std::string&) {});
    return true;
  }();
  (void)quiet;
  // The reader takes a 16-bit length, so a longer input would wrap in the cast below: 65,536 would
  // turn into 0.
  if (size > 65535) return 0;
  const auto entries = apple::browse::read_raw_txt_entries(static_cast<std::uint16_t>(size), data);
  const auto record = platform::network::txtRecordFromRaw(entries);

  // The record written again (one entry per key, as the record keeps them) reads back the same.
  const auto rewritten = platform::network::rawEntries(record);
  auto encoded = apple::txt::TXTRecord::with_raw({}, rewritten);
  // The pointer refers to storage reached through encoded, which therefore has to stay alive until
  // the bytes are read again.
  const auto* bytes = static_cast<const unsigned char*>(encoded.raw_bytes_ptr());
  const auto reread = platform::network::txtRecordFromRaw(apple::browse::read_raw_txt_entries(encoded.raw_bytes_len(), bytes));
  require(reread == record, "rewritten record reads back the same");

  const auto valid = ESHandshake::validatePeers(ours(), record);
  // Only approval is checked. A refused record ends the input normally, whatever the reason for
  // the refusal.
  if (valid) {
    require(record.text("network_protocol_version") == ours().text("network_protocol_version"),
            "an approved peer speaks our protocol version");
    require(record.text("app_identity").has_value(), "an approved peer names its identity");
  }
  return 0;
}
