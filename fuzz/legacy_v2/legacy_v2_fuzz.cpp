#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>

#include "../quiet_logs.h"
#include "fuzz/require.h"
#include "sorvik_net/handshake/legacy/v2.h"

using sorvik_net::handshake::legacy::LegacyPeerInfoPacket;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  sorvik_fuzz::quiet_logs();
  const auto packet = LegacyPeerInfoPacket::decode(std::span(data, size));
  if (!packet) return 0;
  // Whatever reads writes back to bytes that read as the same record, and are a prefix of the input.
  const auto bytes = packet->encode();
  sorvik_fuzz::require(bytes.size() <= size, "the record is longer than its input");
  sorvik_fuzz::require(std::equal(bytes.begin(), bytes.end(), data), "the record does not write back to its input");
  const auto again = LegacyPeerInfoPacket::decode(bytes);
  sorvik_fuzz::require(again.has_value() && *again == *packet, "the written record does not read back");
  return 0;
}
