// Input: one state-sync body as the tablet sends it.
#include <cstddef>
#include <cstdint>
#include <span>

#include "../require.h"
#include "sorvik_services/shared/state_sync/protocol.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  namespace p = sorvik_services_shared::state_sync::protocol;
  auto decoded = p::decode(std::span<const std::uint8_t>(data, size));
  if (!decoded) return 0;
  // The decoded maps are compared, not the bytes, so the encoder may choose another form for the
  // same map, provided it is no longer than the input.
  const auto again = p::encode(*decoded);
  auto round = p::decode(again);
  sorvik_fuzz::require(round && *round == *decoded, "what decodes encodes and decodes to the same map");
  sorvik_fuzz::require(again.size() <= size, "re-encoding adds no bytes");
  return 0;
}
