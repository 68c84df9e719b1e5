/*
 * Drives the coordinator framer with hand-built byte streams and compares the messages it returns.
 * On the wire a message is a type and a body length, each four bytes with the lowest first,
 * followed by the body. The helpers build such frames, feed them in pieces of a chosen size and
 * reduce the results to type and text, so a test can compare whole lists. The framer keeps
 * unfinished input and any failure between calls, so each stream needs a framer of its own. The
 * output side and the send context are checked against the same type codes.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "framework/Networking/P2P/es_coordinator_protocol.h"

namespace {

using framework::networking::p2p::contentContext;
using framework::networking::p2p::coordinatorMessageTypeFromRawValue;
using framework::networking::p2p::ESCoordinatorFramerProtocol;
using framework::networking::p2p::ESCoordinatorMessageType;
using framework::networking::p2p::messageType;
using framework::networking::p2p::textForm;
using platform::network::FramerMessage;
using platform::network::FramerMetadata;
using Type = ESCoordinatorMessageType;
using Bytes = std::vector<std::uint8_t>;

// Takes the length separately from the body so that a test can announce a size it does not send.
// Type 11 with length 300 gives 0B 00 00 00 2C 01 00 00, since 300 is 0x012C.
Bytes frame(std::uint32_t type, const std::string& body, std::uint32_t length) {
  Bytes out;
  for (std::uint32_t v : {type, length}) {
    for (int shift = 0; shift < 32; shift += 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
  }
  out.insert(out.end(), body.begin(), body.end());
  return out;
}
// The honest form: the length field is the body's real size.
Bytes frame(std::uint32_t type, const std::string& body) { return frame(type, body, static_cast<std::uint32_t>(body.size())); }

// A message cut down to what the tests compare: its type, read back from the metadata, and its
// body as text.
struct Received {
  Type type;
  std::string body;
  friend bool operator==(const Received&, const Received&) = default;
};

std::vector<Received> received(const std::vector<FramerMessage>& messages) {
  std::vector<Received> out;
  for (const auto& m : messages) out.push_back({messageType(m.metadata), std::string(m.body.begin(), m.body.end())});
  return out;
}

// Feeds one framer from start to end in pieces of the given size, the last one shorter if the
// stream does not divide evenly, and collects the messages in order of arrival. The size must not
// be zero, or the loop would not advance.
std::vector<Received> feedInPieces(const Bytes& stream, std::size_t piece) {
  ESCoordinatorFramerProtocol framer;
  std::vector<Received> out;
  for (std::size_t at = 0; at < stream.size(); at += piece) {
    const std::size_t n = std::min(piece, stream.size() - at);
    auto got = framer.handleInput(std::span(stream).subspan(at, n), false);
    EXPECT_FALSE(got.failure.has_value());
    for (auto& r : received(got.messages)) out.push_back(r);
  }
  return out;
}

// The codes are 0 to 3, 11 and 12; 4, 10 and 13 test the edges of the gaps. Code 12 names the type
// "invalid", which is not the same as a code that names no type at all.
TEST(CoordinatorFraming, OnlyTheSixWireCodesNameATypeAndEachHasItsCaseName) {
  struct Case {
    std::uint32_t raw;
    std::optional<Type> type;
    const char* text;
  };
  const Case cases[] = {
      {0, Type::pairingApprovalRequest, "pairingApprovalRequest"},
      {1, Type::pairingApproved, "pairingApproved"},
      {2, Type::pairingApprovalWaitingForUserInteraction, "pairingApprovalWaitingForUserInteraction"},
      {3, Type::pairingApprovalDenied, "pairingApprovalDenied"},
      {4, std::nullopt, nullptr},
      {10, std::nullopt, nullptr},
      {11, Type::rawBytesPassthrough, "rawBytesPassthrough"},
      {12, Type::invalid, "invalid"},
      {13, std::nullopt, nullptr},
      {0xFFFFFFFFu, std::nullopt, nullptr},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(coordinatorMessageTypeFromRawValue(c.raw), c.type) << c.raw;
    if (c.type) {
      EXPECT_EQ(textForm(*c.type), c.text);
    }
  }
}

// The unknown code 7 is not dropped and does not stop the stream: it arrives as type invalid with
// its body intact, and the messages after it still follow.
TEST(CoordinatorFraming, AStreamSplitAnyWayYieldsTheSameWholeMessagesInOrder) {
  Bytes stream = frame(0, R"({"peer_id":"a"})");
  for (const auto& more : {frame(1, ""), frame(7, "odd"), frame(11, std::string(300, 'x')), frame(3, "Mac")}) {
    stream.insert(stream.end(), more.begin(), more.end());
  }
  const std::vector<Received> expected{{Type::pairingApprovalRequest, R"({"peer_id":"a"})"},
                                       {Type::pairingApproved, ""},
                                       {Type::invalid, "odd"},
                                       {Type::rawBytesPassthrough, std::string(300, 'x')},
                                       {Type::pairingApprovalDenied, "Mac"}};
  // Sizes 1 and 3 cut through the header, 8 ends exactly behind the first header, 9 takes one body
  // byte along, and the last size hands over all five messages in one call.
  for (std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{8}, std::size_t{9}, std::size_t{64},
                            stream.size()}) {
    EXPECT_EQ(feedInPieces(stream, piece), expected) << "pieces of " << piece;
  }
}

// The frame has 8 header bytes and 4 body bytes. The first eleven bytes, fed one at a time, must
// yield nothing while the framer reports a partial message; the twelfth delivers it and clears
// that state.
TEST(CoordinatorFraming, NothingIsDeliveredBeforeTheLastBodyByte) {
  ESCoordinatorFramerProtocol framer;
  EXPECT_FALSE(framer.holdsPartialMessage());
  const Bytes stream = frame(2, "wait");
  for (std::size_t i = 0; i + 1 < stream.size(); ++i) {
    auto got = framer.handleInput(std::span(stream).subspan(i, 1), false);
    ASSERT_FALSE(got.failure.has_value());
    EXPECT_TRUE(got.messages.empty()) << "after byte " << i;
    // From its first header byte on, the message is partial: the arrival limit watches it.
    EXPECT_TRUE(framer.holdsPartialMessage()) << "after byte " << i;
  }
  auto last = framer.handleInput(std::span(stream).last(1), false);
  ASSERT_FALSE(last.failure.has_value());
  EXPECT_EQ(received(last.messages), (std::vector<Received>{{Type::pairingApprovalWaitingForUserInteraction, "wait"}}));
  EXPECT_FALSE(framer.holdsPartialMessage());
}

// Two whole frames lie in the input, yet with the complete flag set neither is delivered, and this
// does not count as a failure.
TEST(CoordinatorFraming, InputMarkedCompleteTakesNoHeader) {
  ESCoordinatorFramerProtocol framer;
  Bytes stream = frame(1, "");
  const Bytes second = frame(3, "no");
  stream.insert(stream.end(), second.begin(), second.end());
  auto got = framer.handleInput(stream, true);
  EXPECT_FALSE(got.failure.has_value());
  EXPECT_TRUE(got.messages.empty());
}

TEST(CoordinatorFraming, ALengthAboveTheLargestReceiveFailsTheStreamForGood) {
  ESCoordinatorFramerProtocol framer;
  // Exactly the limit is still allowed: the framer accepts the header and waits for a body that
  // never comes. One byte more, 2097153, is refused below.
  const Bytes atLimit = frame(11, "", 2097152);
  auto waiting = framer.handleInput(atLimit, false);
  EXPECT_FALSE(waiting.failure.has_value());
  EXPECT_TRUE(waiting.messages.empty());

  // The messages before the bad header arrive whatever the split; nothing after it does.
  Bytes stream = frame(1, "ok");
  const Bytes bad = frame(11, "", 2097153), after = frame(3, "no");
  stream.insert(stream.end(), bad.begin(), bad.end());
  stream.insert(stream.end(), after.begin(), after.end());
  // The good frame is 10 bytes long. Pieces of 10 therefore end exactly behind it, while the whole
  // stream in one call must return the good message and the failure together.
  for (std::size_t piece : {std::size_t{1}, std::size_t{10}, stream.size()}) {
    ESCoordinatorFramerProtocol overLong;
    std::vector<Received> got;
    std::optional<platform::network::FramerError> failure;
    for (std::size_t at = 0; at < stream.size() && !failure; at += piece) {
      auto input = overLong.handleInput(std::span(stream).subspan(at, std::min(piece, stream.size() - at)), false);
      // Messages are collected before the failure is looked at, because one call can return both.
      for (auto& r : received(input.messages)) got.push_back(r);
      failure = input.failure;
    }
    EXPECT_EQ(got, (std::vector<Received>{{Type::pairingApproved, "ok"}})) << piece;
    ASSERT_TRUE(failure.has_value()) << piece;
    EXPECT_NE(failure->text.find("2097153"), std::string::npos) << failure->text;
    // Even a well-formed frame gets the same failure again and no message: once the stream has
    // failed, the framer does not recover.
    const auto later = overLong.handleInput(frame(1, ""), false);
    EXPECT_EQ(later.failure, failure);
    EXPECT_TRUE(later.messages.empty());
  }
}

// Metadata without a usable type is written as 0x0C, the code of invalid. The last row stores the
// number 1 under the type key; although 1 is the code of pairingApproved, a plain number is not
// accepted in place of the type.
TEST(CoordinatorFraming, OutputWritesTheTypeOrInvalidThenTheLengthAndTheBody) {
  struct Case {
    const char* name;
    FramerMetadata metadata;
    std::uint8_t code;
  };
  const Case cases[] = {
      {"pass-through", contentContext(Type::rawBytesPassthrough).framerMetadata, 0x0B},
      {"request", contentContext(Type::pairingApprovalRequest).framerMetadata, 0x00},
      {"no type", {}, 0x0C},
      {"another kind under the key", {{std::string(ESCoordinatorFramerProtocol::messageTypeKey), std::uint32_t{1}}}, 0x0C},
  };
  const Bytes body{'a', 'b', 'c', 'd', 'e'};
  for (const auto& c : cases) {
    ESCoordinatorFramerProtocol framer;
    Bytes out;
    framer.handleOutput(c.metadata, body, out);
    EXPECT_EQ(out, (Bytes{c.code, 0, 0, 0, 5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e'})) << c.name;
    // The header alone, for a body written from where it lies: the same bytes, appended.
    Bytes header{0xEE};
    // The 0xEE already in the buffer must survive in front of the header, which shows that the
    // call appends and does not overwrite. The length is passed as a number, so the body itself is
    // not needed.
    EXPECT_TRUE(framer.handleOutputHeader(c.metadata, body.size(), header)) << c.name;
    EXPECT_EQ(header, (Bytes{0xEE, c.code, 0, 0, 0, 5, 0, 0, 0})) << c.name;
  }
}

// The type goes in two ways: as the context's name and inside its metadata, from which messageType
// must read the same type back.
TEST(CoordinatorFraming, ASendContextIsNamedByItsTypeAndCarriesIt) {
  const auto context = contentContext(Type::pairingApprovalDenied);
  EXPECT_EQ(context.identifier, "pairingApprovalDenied");
  EXPECT_EQ(context.expirationMilliseconds, 0u);
  EXPECT_DOUBLE_EQ(context.relativePriority, 0.5);
  EXPECT_FALSE(context.isFinal);
  EXPECT_EQ(messageType(context.framerMetadata), Type::pairingApprovalDenied);
  // Two calls must give equal definitions, because the socket settings are checked by comparing
  // their protocol with this one.
  EXPECT_EQ(ESCoordinatorFramerProtocol::definition(), ESCoordinatorFramerProtocol::definition());
  EXPECT_EQ(ESCoordinatorFramerProtocol::definition()->label(), "CoordinatorFramerProtocol");
}

}  // namespace
