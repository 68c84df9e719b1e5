/*
 * Checks the coordinator's message framing against stored byte files, in both directions.
 * goldenMessages() is the single table of expected types and bodies. For decoding, a file is fed
 * to a framer in pieces of a chosen size and the result is compared with the table; for encoding,
 * the table's entries are framed and compared with the files. The table's order matters too,
 * because stream.bin must decode to the same messages in the same sequence.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "framework/Networking/P2P/es_coordinator_protocol.h"

namespace {

using framework::networking::p2p::contentContext;
using framework::networking::p2p::ESCoordinatorFramerProtocol;
using framework::networking::p2p::ESCoordinatorMessageType;
using framework::networking::p2p::messageType;
using Type = ESCoordinatorMessageType;
using Bytes = std::vector<std::uint8_t>;

// A missing file is reported by name but does not stop the test; the empty result then fails the
// comparison that follows.
Bytes golden(const std::string& name) {
  std::ifstream in(std::string(P2P_WIRE_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return {std::istreambuf_iterator<char>(in), {}};
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

struct GoldenMessage {
  const char* file;
  Type type;
  Bytes body;
  bool sendable;  // a message of this type is what we write
};

// The raw body is 3 × 256 = 768 bytes and holds every byte value, so none can be mistaken for
// framing. The last entry decodes to `invalid` like the one before it, but encoding `invalid`
// gives the bytes of invalid.bin, so it is for decoding only.
std::vector<GoldenMessage> goldenMessages() {
  Bytes raw;
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) raw.push_back(static_cast<std::uint8_t>(b));
  }
  return {
      {"pairing_approval_request.bin", Type::pairingApprovalRequest,
       text(R"({"peer_id":"0b6e8d3c-5a3f-4b1e-9a51-2f1d7c9e4a10","name":"Studio Mac","hash":"4f2a","last_seen":1700000000})"),
       true},
      {"pairing_approved.bin", Type::pairingApproved, text("Studio Mac"), true},
      {"pairing_waiting_for_user.bin", Type::pairingApprovalWaitingForUserInteraction, text("Studio Mac"), true},
      {"pairing_denied.bin", Type::pairingApprovalDenied, {}, true},
      {"raw_bytes_passthrough.bin", Type::rawBytesPassthrough, raw, true},
      {"invalid.bin", Type::invalid, text("x"), true},
      {"unknown_code_7.bin", Type::invalid, text("odd"), false},
  };
}

// One framer takes all pieces, so it has to keep unfinished input between calls. The last piece
// may be shorter: 10 bytes in pieces of 7 go in as 7 and 3. `piece` must be above 0, or the loop
// would not advance.
std::vector<std::pair<Type, Bytes>> decode(const Bytes& stream, std::size_t piece) {
  ESCoordinatorFramerProtocol framer;
  std::vector<std::pair<Type, Bytes>> out;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    auto got = framer.handleInput(std::span(stream).subspan(at, std::min(piece, stream.size() - at)), false);
    EXPECT_FALSE(got.failure.has_value());
    for (auto& m : got.messages) out.emplace_back(messageType(m.metadata), std::move(m.body));
    if (got.failure) break;
  }
  return out;
}

TEST(CoordinatorWire, EveryGoldenMessageDecodesHoweverItIsFed) {
  for (const auto& g : goldenMessages()) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{7}, std::size_t{1} << 20}) {
      const auto got = decode(golden(g.file), piece);
      ASSERT_EQ(got.size(), 1u) << g.file << " in pieces of " << piece;
      EXPECT_EQ(got[0].first, g.type) << g.file;
      EXPECT_EQ(got[0].second, g.body) << g.file;
    }
  }
}

TEST(CoordinatorWire, TheWholeStreamDecodesInOrder) {
  const auto messages = goldenMessages();
  // Small pieces end in the middle of messages, while 1 << 20 hands over the whole stream, so that
  // a single call has to return several messages.
  for (std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{64}, std::size_t{1} << 20}) {
    const auto got = decode(golden("stream.bin"), piece);
    ASSERT_EQ(got.size(), messages.size()) << piece;
    for (std::size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].first, messages[i].type) << messages[i].file;
      EXPECT_EQ(got[i].second, messages[i].body) << messages[i].file;
    }
  }
}

TEST(CoordinatorWire, EverySendableTypeEncodesToItsGoldenBytes) {
  for (const auto& g : goldenMessages()) {
    if (!g.sendable) continue;
    ESCoordinatorFramerProtocol framer;
    Bytes out;
    framer.handleOutput(contentContext(g.type).framerMetadata, g.body, out);
    EXPECT_EQ(out, golden(g.file)) << g.file;
  }
}

}  // namespace
