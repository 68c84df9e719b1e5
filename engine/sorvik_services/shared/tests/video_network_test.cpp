/*
 * Pins the results of the video channel's reader and handshake writer exactly. Raw payload text is
 * wrapped in a network message and passed to process_client_msg, and the outcome is compared with
 * a typed value or with the full error text, column included. One test captures the log to count
 * what the calls record. The last one compares write_handshake's output character for character,
 * so a change in member order, spacing or number format fails here.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "sorvik_net/protocol/channel.h"
#include "sorvik_services/shared/video_network.h"
#include "sorvik_utils/log.h"

namespace {

using namespace sorvik_services_shared::video_network;
using sorvik_net::protocol::Channel;
using sorvik_net::protocol::NetworkMessage;

NetworkMessage video(std::uint8_t type, std::string_view payload) {
  return NetworkMessage::make(Channel::Video, type, sorvik_net::protocol::Bytes(payload.begin(), payload.end()));
}

// Gives "(read)" for a payload that was accepted, so an unexpected success shows up as an ordinary
// text mismatch.
std::string error_of(std::uint8_t type, std::string_view payload) {
  auto read = process_client_msg(video(type, payload));
  return read ? std::string("(read)") : read.error().to_string();
}

TEST(VideoNetwork, ReadsTheTabletMessages) {
  struct Case {
    const char* name;
    std::uint8_t type;
    const char* payload;
    ClientVideoMessage expected;
  };
  const Case cases[] = {
      {"init with integers and an unknown key", 0,
       R"({"size":{"width":1024,"height":768},"scale":2,"color_gamut":"P3","hdr":[true,{"x":null}]})",
       MessageInit{{1024.0f, 768.0f}, 2.0f, ColorGamut::P3}},
      {"init in another order", 0, R"( {"color_gamut":"SRGB","scale":1.5,"size":{"height":768.5,"width":1024}} )",
       MessageInit{{1024.0f, 768.5f}, 1.5f, ColorGamut::SRGB}},
      {"init as arrays", 0, R"([[2732,2048],2.0,"P3"])", MessageInit{{2732.0f, 2048.0f}, 2.0f, ColorGamut::P3}},
      {"start false", 2, R"({"success":false})", MessageStart{false}},
      {"start as array", 2, R"([true])", MessageStart{true}},
      {"resize", 3, R"({"size":{"width":1194,"height":834},"scale":2})", ClientScreenInfo{{1194.0f, 834.0f}, 2.0f}},
  };
  for (const auto& c : cases) {
    auto read = process_client_msg(video(c.type, c.payload));
    // ASSERT stops the test before the dereference below when the read failed. The streamed
    // error() is evaluated only on failure, so it is not called while a value is held.
    ASSERT_TRUE(read) << c.name << ": " << read.error().to_string();
    EXPECT_EQ(*read, c.expected) << c.name;
  }
}

TEST(VideoNetwork, RefusesWithTheErrorTexts) {
  struct Case {
    std::uint8_t type;
    std::string payload;
    const char* text;
  };
  // Columns count from 1. In the row without color_gamut, 46 is the closing brace, as a field is
  // known to be missing only once the object ends. In the duplicate row, 26 is the colon after the
  // second name, ahead of its value. The row with type 255 and an empty payload shows that the
  // type is judged first.
  const Case cases[] = {
      {4, R"({"success":true})", "Invalid message type: 4"},
      {255, "", "Invalid message type: 255"},
      {1, R"({"size":{"width":1,"height":1},"scale":1,"config":""})", "Invalid message type: 1"},
      {0, R"({"size":{"width":1024,"height":768},"scale":2})",
       "Error processing JSON in protocol: missing field `color_gamut` at line 1 column 46"},
      {3, R"({"size":{"width":1024},"scale":2})",
       "Error processing JSON in protocol: missing field `height` at line 1 column 22"},
      {2, R"({"success":1})", "Error processing JSON in protocol: invalid type: integer `1`, expected a boolean at line 1 column 12"},
      {2, R"({"success":true,"success":false})",
       "Error processing JSON in protocol: duplicate field `success` at line 1 column 26"},
      {0, R"({"size":[1,2],"scale":2,"color_gamut":"AdobeRGB"})",
       "Error processing JSON in protocol: unknown variant `AdobeRGB`, expected `SRGB` or `P3` at line 1 column 48"},
      {2, R"({"success":true} x)", "Error processing JSON in protocol: trailing characters at line 1 column 18"},
      {2, "[true,false]", "Error processing JSON in protocol: trailing characters at line 1 column 6"},
      {2, "{\"success\":true,\"k\":\"\xff\"}", "Error processing JSON in protocol: invalid UTF-8 in payload"},
      {0, "\xc3", "Error processing JSON in protocol: invalid UTF-8 in payload"},
  };
  for (const auto& c : cases) EXPECT_EQ(error_of(c.type, c.payload), c.text) << c.payload;
}

TEST(VideoNetwork, LogsThePayloadAndAHandshakeFromTheTablet) {
  sorvik_utils::log::ScopedCapture capture;
  (void)process_client_msg(video(2, R"({"success":true})"));
  (void)process_client_msg(video(1, "{}"));
  (void)process_client_msg(video(2, "\xfe"));
  EXPECT_EQ(capture.count(R"(Received payload: {"success":true})"), 1u);
  EXPECT_EQ(capture.count("Unexpected message from server: Handshake"), 1u);
  // The Start message logs one record, the Handshake logs its payload and then the error, and the
  // last logs nothing: 1 + 2 + 0 = 3.
  EXPECT_EQ(capture.records().size(), 3u);  // the bytes that are not UTF-8 are not logged
}

TEST(VideoNetwork, WritesTheHandshakeCompactWithShortestFloats) {
  std::string out;
  write_handshake(out, MessageHandshake{{2048.0f, 1536.5f}, 2.0f, "{\"qtables\":{\"q0\":[1,2]}}\n\x01"});
  EXPECT_EQ(out, R"({"size":{"width":2048.0,"height":1536.5},"scale":2.0,"config":"{\"qtables\":{\"q0\":[1,2]}}\n\u0001"})");

  std::string odd;
  // 0.1f has to be printed as a float, since the same value widened to double would need
  // 0.10000000149011612. JSON has no infinity or NaN, so both become null.
  write_handshake(odd, MessageHandshake{{0.1f, std::numeric_limits<float>::infinity()},
                                        std::numeric_limits<float>::quiet_NaN(), ""});
  EXPECT_EQ(odd, R"({"size":{"width":0.1,"height":null},"scale":null,"config":""})");
}

}  // namespace
