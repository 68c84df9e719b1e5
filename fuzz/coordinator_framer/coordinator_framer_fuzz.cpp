/*
 * Checks that message framing does not depend on how the bytes arrive: the same stream goes
 * through one framer whole and through another in small pieces, and both must give the same
 * messages and the same success or failure. The first input byte sets the piece size, from 1 to
 * 17.
 */
#include <cstdint>
#include <span>
#include <vector>

#include "../require.h"
#include "framework/Networking/P2P/es_coordinator_protocol.h"

using framework::networking::p2p::ESCoordinatorFramerProtocol;
using framework::networking::p2p::kCoordinatorMaxBodyLength;
using framework::networking::p2p::messageType;
using sorvik_fuzz::require;

namespace {

struct Outcome {
  std::vector<std::pair<std::uint32_t, std::vector<std::uint8_t>>> messages;
  bool failed = false;
};

// Uses a fresh framer and stops after the first failure; messages returned by the failing call are
// still kept.
Outcome feed(std::span<const std::uint8_t> stream, std::size_t piece) {
  ESCoordinatorFramerProtocol framer;
  Outcome out;
  for (std::size_t at = 0; at < stream.size() && !out.failed; at += piece) {
    auto got = framer.handleInput(stream.subspan(at, std::min(piece, stream.size() - at)), false);
    for (auto& m : got.messages) out.messages.emplace_back(static_cast<std::uint32_t>(messageType(m.metadata)), std::move(m.body));
    out.failed = got.failure.has_value();
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* bytes, std::size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + bytes[0] % 17;
  const std::span<const std::uint8_t> stream(bytes + 1, size - 1);
  const Outcome whole = feed(stream, stream.size() + 1);
  const Outcome split = feed(stream, piece);
  require(whole.failed == split.failed, "a split stream fails as the whole one does");
  require(whole.messages == split.messages, "a split stream yields the same messages");
  std::size_t framed = 0;
  for (const auto& [type, body] : whole.messages) {
    require(body.size() <= kCoordinatorMaxBodyLength, "no body exceeds the largest receive");
    require(type <= 3 || type == 11 || type == 12, "every delivered type is one of the six");
    // Each message costs an 8-byte header plus its body, so bodies of 5 and 0 bytes account for 21
    // bytes of stream.
    framed += 8 + body.size();
  }
  require(framed <= stream.size(), "nothing is delivered that the bytes did not hold");
  return 0;
}
