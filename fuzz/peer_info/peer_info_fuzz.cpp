/*
 * Decodes a peer record from arbitrary text and, if that works, writes it out and decodes it
 * again, expecting an equal record. Text that is refused ends the run.
 */
#include <cstdint>
#include <string>
#include <string_view>

#include "../require.h"
#include "framework/Networking/Connectivity/internal/connectivity_log.h"
#include "framework/Networking/P2P/es_shared_util.h"

namespace peer_info = framework::networking::p2p::ESSharedUtil::Connectivity::PeerInfo;
using sorvik_fuzz::require;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  // Refusals log one Error line each; the fuzzer's own output would drown in them.
  static const bool quiet = [] {
    // The static initialiser swaps the log sink once per process, before the first decode.
    framework::networking::connectivity::internal::exchange_log_sink([](framework::foundation::QXLogLevel, const std::string&) {});
    return true;
  }();
  (void)quiet;
  const std::string_view text(reinterpret_cast<const char*>(bytes), size);
  const auto info = peer_info::peerInfo(text);
  if (!info) return 0;
  const std::string again = framework::networking::p2p::peerInfoJson(*info);
  // The whole results are compared, so a second decode that yields nothing fails as well.
  require(peer_info::peerInfo(again) == info, "a decoded record reads back from its own text");
  return 0;
}
