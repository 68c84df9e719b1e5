// The tablet's coordinator framing against the golden bytes the server's framer is checked on.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "coordinator_frame.h"

namespace {

using tablet_sim::coordinator::Message;
using tablet_sim::coordinator::Reader;
using tablet_sim::coordinator::Type;
using Bytes = std::vector<std::uint8_t>;

// EXPECT is used because ASSERT cannot return from a function with a result. A missing file is
// reported by name and then read as empty bytes, so the comparison fails as well.
Bytes golden(const std::string& name) {
  std::ifstream in(std::string(P2P_WIRE_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  return {std::istreambuf_iterator<char>(in), {}};
}

Bytes text(const std::string& s) { return {s.begin(), s.end()}; }

struct Golden {
  const char* file;
  Type type;
  Bytes body;
  // False where a message can only be read: the last golden comes back as Type::Invalid, which no
  // longer tells the code it arrived with.
  bool sendable;
};

std::vector<Golden> goldens() {
  Bytes raw;
  // Three rounds of 256 give a body of 768 bytes that holds every byte value and needs more than
  // one byte of the length field.
  for (int round = 0; round < 3; ++round) {
    for (int b = 0; b < 256; ++b) raw.push_back(static_cast<std::uint8_t>(b));
  }
  return {
      {"pairing_approval_request.bin", Type::PairingApprovalRequest,
       text(R"({"peer_id":"0b6e8d3c-5a3f-4b1e-9a51-2f1d7c9e4a10","name":"Studio Mac","hash":"4f2a","last_seen":1700000000})"), true},
      {"pairing_approved.bin", Type::PairingApproved, text("Studio Mac"), true},
      {"pairing_waiting_for_user.bin", Type::WaitingForUser, text("Studio Mac"), true},
      {"pairing_denied.bin", Type::PairingDenied, {}, true},
      {"raw_bytes_passthrough.bin", Type::RawBytes, raw, true},
      {"invalid.bin", Type::Invalid, text("x"), true},
      {"unknown_code_7.bin", Type::Invalid, text("odd"), false},
  };
}

std::vector<Message> decode(const Bytes& stream, std::size_t piece) {
  Reader reader;
  std::vector<Message> out;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    reader.feed(std::span(stream).subspan(at, std::min(piece, stream.size() - at)));
    // One piece can complete several messages, so the reader is drained before the next feed. A
    // refusal is reported and ends only this inner loop.
    for (;;) {
      auto next = reader.next();
      EXPECT_TRUE(next.has_value());
      if (!next || !*next) break;
      out.push_back(std::move(**next));
    }
  }
  return out;
}

TEST(CoordinatorFrameTest, EverySendableTypeWritesTheGoldenBytes) {
  for (const auto& g : goldens()) {
    if (g.sendable) {
      EXPECT_EQ(tablet_sim::coordinator::frame(g.type, g.body), golden(g.file)) << g.file;
    }
  }
}

TEST(CoordinatorFrameTest, TheGoldenStreamReadsBackHoweverItIsCut) {
  std::vector<Message> expected;
  for (const auto& g : goldens()) {
    // Collected in the order of goldens(), which must therefore be the order of the messages in
    // stream.bin.
    expected.push_back({g.type, g.body});
    EXPECT_EQ(decode(golden(g.file), 1), std::vector<Message>{expected.back()}) << g.file;
  }
  const auto stream = golden("stream.bin");
  // Pieces of 1, 3 and 7 bytes cut through the eight-byte headers, while the whole stream in one
  // piece leaves several messages waiting in the reader at once.
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, std::size_t{100}, stream.size()}) {
    EXPECT_EQ(decode(stream, piece), expected) << "pieces of " << piece;
  }
}

TEST(CoordinatorFrameTest, ABodyOverTheLimitIsRefused) {
  Reader reader;
  // Type and length are four bytes each, lowest byte first: 01 00 20 00 is 0x200001, or 2,097,153.
  // No body follows, so the refusal has to come from the length alone.
  const Bytes header{11, 0, 0, 0, 0x01, 0x00, 0x20, 0x00};  // 2 MiB + 1
  reader.feed(header);
  EXPECT_FALSE(reader.next().has_value());
}

}  // namespace
