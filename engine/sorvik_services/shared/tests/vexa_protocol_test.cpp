/*
 * Checks how vexa messages are turned into commands and back. Messages built from a type byte and
 * a JSON payload go through try_from, and the resulting command or the exact error text is
 * compared; try_into is then checked for the payload it writes. Size texts get a test of their
 * own, because they are read leniently while the JSON around them is read strictly. Log captures
 * show when a missing physical size was estimated and when a move was turned down.
 */
#include <gtest/gtest.h>

#include <limits>
#include <string>

#include "sorvik_net/protocol/channel.h"
#include "sorvik_services/shared/vexa_protocol.h"
#include "sorvik_utils/log.h"

namespace {

using namespace sorvik_services_shared::vexa_protocol;
using sorvik_net::protocol::Channel;
using sorvik_net::protocol::NetworkMessage;

NetworkMessage vexa(std::uint8_t type, std::string_view payload) {
  return NetworkMessage::make(Channel::Vexa, type, sorvik_net::protocol::Bytes(payload.begin(), payload.end()));
}

// Built from the iterator pair, so a payload holding a zero byte keeps its length.
std::string payload_text(const NetworkMessage& m) {
  const auto p = m.message_payload_slice();
  return std::string(p.begin(), p.end());
}

constexpr const char* kEstimateWarning = "Client has no physical dimensions, using rough calculation...";

TEST(VexaProtocol, InitMessagesBecomeScreenInfo) {
  struct Case {
    const char* name;
    const char* payload;
    ScreenInfo expected;
    bool warned;
  };
  // Without a usable physical size it is estimated as size times scale over 10: 1024 * 2 / 10 =
  // 204.8 and 768 * 2 / 10 = 153.6, while size 1 at scale 1 gives 0.1. A missing or null refresh
  // becomes 60. A physical size text that cannot be read also leads to the estimate, but without
  // the warning. The array form takes its fields in the order size, scale, refresh, physical size.
  const Case cases[] = {
      {"size and scale only", R"({"size":"{1024, 768}","scale":2})", {{1024, 768}, 2.0, 60.0, {204.8f, 153.6f}}, true},
      {"every key", R"({"physical_size":"{250, 180}","refresh":120,"scale":2,"size":"{1024, 768}"})",
       {{1024, 768}, 2.0, 120.0, {250, 180}}, false},
      {"null refresh and size", R"({"size":"{1024, 768}","scale":2,"refresh":null,"physical_size":null})",
       {{1024, 768}, 2.0, 60.0, {204.8f, 153.6f}}, true},
      {"physical size without comma", R"({"size":"{1024, 768}","scale":2,"physical_size":"250x180"})",
       {{1024, 768}, 2.0, 60.0, {204.8f, 153.6f}}, false},
      {"array form", R"(["{196.5, 147.4}",1.5,90.5,"{30,20,10}"])", {{196.5f, 147.4f}, 1.5, 90.5, {30, 20}}, false},
      {"unknown keys", R"({"size":"{1, 2}","scale":1,"extra":{"a":[1]}})", {{1, 2}, 1.0, 60.0, {0.1f, 0.2f}}, true},
  };
  for (const auto& c : cases) {
    // A new capture for each case, so the warning count belongs to that case alone.
    sorvik_utils::log::ScopedCapture capture;
    auto command = try_from(vexa(1, c.payload));
    ASSERT_TRUE(command) << c.name << ": " << command.error().to_string();
    const auto* init = std::get_if<command::Init>(&*command);
    ASSERT_TRUE(init) << c.name;
    EXPECT_EQ(init->info, c.expected) << c.name;
    EXPECT_EQ(capture.count(kEstimateWarning), c.warned ? 1u : 0u) << c.name;
  }
}

TEST(VexaProtocol, SizeTextsNeverFail) {
  struct Case {
    const char* text;
    float w, h;
  };
  // The first and last characters are cut off whatever they are, the rest is split at commas, and
  // the first two parts are read as numbers, a bad one giving 0. So {1,2,3,4} gives 1 and 2, and
  // {abc, 768} gives 0 and 768. Without a comma both are 0, even for {1024}. A multi-byte
  // character at either end makes the whole text unreadable.
  const Case cases[] = {
      {"{1024, 768}", 1024, 768},   {"{abc, 768}", 0, 768},     {"{1024}", 0, 0},         {"", 0, 0},
      {"{", 0, 0},                  {"{}", 0, 0},               {"{,}", 0, 0},            {"[ +1.5 ,\t-2e1 ]", 1.5f, -20},
      {"{1e50, 1e-50}", std::numeric_limits<float>::infinity(), 0},                       {"{1,2,3,4}", 1, 2},
      {"\xc3\xa9" "1, 2}", 0, 0},  // a two-byte character first
      {"{1, 2\xc3\xa9", 0, 0},     // and last
      {"x\xc3\xa9, 2}", 0, 2},     // a multi-byte character inside is only a bad number
      {"{+-1, 0x10}", 0, 0},        {"{1., .5}", 1, 0.5f},      {"{inf, NaN}", std::numeric_limits<float>::infinity(), 0},
  };
  for (const auto& c : cases) {
    const Size s = parse_size_text(c.text);
    EXPECT_EQ(s.width, c.w) << c.text;
    // NaN is unequal to itself, so this case cannot go through EXPECT_EQ.
    if (std::string_view(c.text) == "{inf, NaN}") {
      EXPECT_TRUE(std::isnan(s.height));
    } else {
      EXPECT_EQ(s.height, c.h) << c.text;
    }
  }
  EXPECT_EQ(size_text(Size{1024, 768}), "{1024, 768}");
  EXPECT_EQ(size_text(Size{196.5f, 147.4f}), "{196.5, 147.4}");
  // Large numbers are written out in full without an exponent, and negative zero keeps its sign.
  EXPECT_EQ(size_text(Size{1e20f, -0.0f}), "{100000000000000000000, -0}");
}

TEST(VexaProtocol, RefusedMessagesAndTheirTexts) {
  struct Case {
    std::uint8_t type;
    const char* payload;
    const char* text;
  };
  // Types 0 and 5 are unknown, while 2 is known but not supported. The JSON errors carry a
  // position: {"scale":2} is 11 characters long and the missing size is noticed at its end, hence
  // column 11, whereas a wrong direction is reported at the value itself, column 14.
  const Case cases[] = {
      {0, "{}", "the msg received is not recognized: 0"},
      {5, "x", "the msg received is not recognized: 5"},
      {2, R"({"size":"{1, 2}","scale":1})", "the command received is not supported"},
      {1, R"({"scale":2})", "the command received is not supported: missing field `size` at line 1 column 11"},
      {1, R"({"size":"{1, 2}","size":"{1, 2}","scale":1})",
       "the command received is not supported: duplicate field `size` at line 1 column 24"},
      {1, R"(["{1, 2}",2])",
       "the command received is not supported: invalid length 2, expected struct InitMsg with 4 elements at line 1 column 12"},
      {1, R"({"size":"{1, 2}","scale":null})",
       "the command received is not supported: invalid type: null, expected f64 at line 1 column 29"},
      {3, R"({"direction":7,"alignment":0})",
       "the command received is not supported: invalid value: 7, expected one of: 0, 1, 2, 3 at line 1 column 14"},
      {3, R"({"direction":0,"alignment":5})",
       "the command received is not supported: invalid value: 5, expected one of: 0, 1, 2, 3, 4 at line 1 column 28"},
      {3, R"({"direction":0})", "the command received is not supported: missing field `alignment` at line 1 column 15"},
      {3, R"({"direction":2,"alignment":0})", "the command received is not supported"},
  };
  for (const auto& c : cases) {
    auto command = try_from(vexa(c.type, c.payload));
    ASSERT_FALSE(command) << c.payload;
    EXPECT_EQ(command.error().to_string(), c.text) << c.payload;
  }
}

TEST(VexaProtocol, MovesAndSettingsRequests) {
  // Alignment is read and must be valid, but it does not change a sideways move: 4 here and 2
  // below both give the plain command.
  EXPECT_EQ(try_from(vexa(3, R"({"direction":1,"alignment":4})")), NetworkCommand{command::MoveRight{}});
  EXPECT_EQ(try_from(vexa(3, R"([0,2])")), NetworkCommand{command::MoveLeft{}});
  EXPECT_EQ(try_from(vexa(4, "")), NetworkCommand{command::DisplaySystemPreferences{}});
  // The settings request has no arguments, so neither an empty payload nor the non-UTF-8 byte 0xFF
  // is refused.
  EXPECT_EQ(try_from(vexa(4, "\xff\x00 anything")), NetworkCommand{command::DisplaySystemPreferences{}});

  sorvik_utils::log::ScopedCapture capture;
  // Direction 2 passes the JSON reader and fails afterwards, because there is no command for a
  // vertical move. The error therefore carries just the message type, and the details go to the
  // log.
  auto vertical = try_from(vexa(3, R"({"direction":2,"alignment":0})"));
  ASSERT_FALSE(vertical);
  EXPECT_EQ(vertical.error(), NetworkCommandError{command_error::NotSupported{3}});
  EXPECT_EQ(capture.count("unsupported vexa movement: MoveMsg { direction: Top, alignment: Center }"), 1u);
}

TEST(VexaProtocol, EncodesEveryCommand) {
  struct Case {
    NetworkCommand command;
    std::uint8_t type;
    std::string payload;
  };
  // Scale and refresh are written with a decimal part, sizes as quoted text, and numbers that are
  // not finite as null. Both moves go out with alignment 2, and the settings request with a single
  // zero byte.
  const Case cases[] = {
      {command::Init{{{1024, 768}, 2.0, 60.0, {196.5f, 147.4f}}}, 1,
       R"({"size":"{1024, 768}","scale":2.0,"refresh":60.0,"physical_size":"{196.5, 147.4}"})"},
      {command::Init{{{1, 2}, std::numeric_limits<double>::infinity(), std::numeric_limits<double>::quiet_NaN(), {0, 0}}},
       1, R"({"size":"{1, 2}","scale":null,"refresh":null,"physical_size":"{0, 0}"})"},
      {command::MoveLeft{}, 3, R"({"direction":0,"alignment":2})"},
      {command::MoveRight{}, 3, R"({"direction":1,"alignment":2})"},
      {command::DisplaySystemPreferences{}, 4, std::string(1, '\0')},
  };
  for (const auto& c : cases) {
    auto message = try_into(c.command);
    ASSERT_TRUE(message) << message.error();
    EXPECT_EQ(message->header.channel, Channel::Vexa);
    EXPECT_EQ(message->header.msg_type, c.type);
    EXPECT_EQ(payload_text(*message), c.payload);
  }
  // A scale that is not finite is written as null, which the reader then refuses.
  auto written = try_into(command::Init{{{1, 2}, std::numeric_limits<double>::infinity(), 60.0, {1, 1}}});
  ASSERT_TRUE(written);
  // Scale is required to be a number, so null is an error; a null refresh would have been read as
  // 60.
  EXPECT_FALSE(try_from(std::move(*written)));
  // A whole round trip.
  const ScreenInfo info{{2732, 2048}, 2.0, 120.0, {263.5f, 197.5f}};
  auto back = try_from(*try_into(command::Init{info}));
  ASSERT_TRUE(back);
  EXPECT_EQ(std::get<command::Init>(*back).info, info);
}

}  // namespace
