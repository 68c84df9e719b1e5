// tablet-sim's video mode without a server: its options, which datagrams count as video, the drop
// decisions, and the command lines it refuses.
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "sorvik_net/protocol/network_message.h"
#include "sorvik_net/runtime/datagram/packet.h"
#include "video.h"
#include "video_display_move.h"
#include "video_display_product.h"
#include "video_drop.h"

namespace {

using sorvik_net::protocol::Channel;
using sorvik_net::protocol::NetworkMessage;

// Gives the braced words an array that can be passed as a span. The views own nothing, so the
// words must outlive the vector, as the string literals used here do.
std::vector<std::string_view> words(std::initializer_list<std::string_view> list) { return list; }

// Pins the contract between parse_video_option and its caller: the index comes in at the option,
// moves on to the value when the pair is taken, and stays put when it is refused.
TEST(TabletSimVideoOptions, EachOptionTakesItsValueAndRefusesOneThatDoesNotRead) {
  struct Row {
    std::string_view option, value;
    bool taken;
  };
  // Rows sit on both sides of each limit, such as 100 and 101 percent. Names match case exactly,
  // so p3 is refused, and "tile," fails because an empty codec name follows its comma. --protocol
  // is refused as an option this parser does not know.
  const Row rows[] = {
      {"--size", "1280x800", true}, {"--size", "1280", false},   {"--size", "0x800", false},
      {"--size", "axb", false},     {"--scale", "2", true},      {"--scale", "0", false},
      {"--scale", "-1", false},     {"--gamut", "P3", true},     {"--gamut", "SRGB", true},
      {"--gamut", "p3", false},     {"--drop", "5", true},       {"--drop", "0", true},
      {"--drop", "100", true},      {"--drop", "101", false},    {"--drop", "-1", false},
      {"--drop", "nan", false},     {"--out", "a.png", true},    {"--out", "", false},
      {"--seconds", "2.5", true},   {"--seconds", "0", false},   {"--protocol", "x", false},
      {"--codecs", "tile,h264", true}, {"--codecs", "h264", true}, {"--codecs", "tile,", false},
      {"--codecs", "vp9", false},   {"--codecs", "", false},     {"--resize", "1024x768", true},
      {"--resize", "0x768", false}, {"--resize", "1024", false},  {"--get", "screen.all_screens", true},
      {"--get", "", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.option) + " " + std::string(row.value));
    const auto args = words({"video", "127.0.0.1", row.option, row.value});
    std::size_t i = 2;
    tablet_sim::VideoOptions options;
    EXPECT_EQ(tablet_sim::parse_video_option(args, i, options), row.taken);
    // The option is at 2 and its value at 3. A taken pair leaves the index on the value, so the
    // caller's own increment reaches the next option.
    EXPECT_EQ(i, row.taken ? 3u : 2u);
  }
  // An option without its value is not taken.
  const auto args = words({"video", "127.0.0.1", "--drop"});
  std::size_t i = 2;
  tablet_sim::VideoOptions options;
  EXPECT_FALSE(tablet_sim::parse_video_option(args, i, options));
}

TEST(TabletSimVideoOptions, ValuesLandInTheOptions) {
  const auto args = words({"--size", "1024x768", "--scale", "2", "--gamut", "P3", "--drop", "5", "--out", "p.png",
                           "--seconds", "3", "--codecs", "tile,h264", "--resize", "640x400", "--get", "screen.all_screens"});
  tablet_sim::VideoOptions options;
  // The parser steps over each value and the loop's increment steps off it, so the 18 words take
  // nine passes. A parser that left the index on the option would make the next pass read a value
  // as an option.
  for (std::size_t i = 0; i < args.size(); ++i) ASSERT_TRUE(tablet_sim::parse_video_option(args, i, options)) << i;
  EXPECT_EQ(options.width, 1024.0f);
  EXPECT_EQ(options.height, 768.0f);
  EXPECT_EQ(options.scale, 2.0f);
  EXPECT_EQ(options.color_gamut, "P3");
  // The command line speaks in percent and the options hold a share from 0 to 1, so 5 becomes
  // 0.05.
  EXPECT_DOUBLE_EQ(options.drop, 0.05);
  EXPECT_EQ(options.out, "p.png");
  EXPECT_EQ(options.seconds, 3.0);
  EXPECT_EQ(options.codecs, (std::vector<std::string>{"tile", "h264"}));
  EXPECT_EQ(options.resize, (std::pair{640.0f, 400.0f}));
  EXPECT_EQ(options.get, "screen.all_screens");
}

TEST(TabletSimVideoOptions, TheDisplayProductFlagTakesNoValueAndSendsTheTabletsScreen) {
  // In the first list the flag is the last word, which shows that it needs nothing after it. In
  // the second an option follows, and the index staying at 2 shows that the flag does not swallow
  // it.
  for (const auto& args : {words({"video", "127.0.0.1", "--display-product"}),
                           words({"video", "127.0.0.1", "--display-product", "--size", "1366x1024"})}) {
    std::size_t i = 2;
    tablet_sim::VideoOptions options;
    EXPECT_TRUE(tablet_sim::parse_video_option(args, i, options));
    EXPECT_EQ(i, 2u);
    EXPECT_TRUE(options.display_product);
  }
  tablet_sim::VideoOptions options;
  options.width = 1366;
  options.height = 1024;
  options.scale = 2;
  // The whole text is compared, so key order, the braces inside the strings and the .0 on refresh
  // and scale are all part of what is checked.
  EXPECT_EQ(tablet_sim::display_product_init_text(options),
            R"({"physical_size":"{0, 0}","refresh":60.0,"scale":2.0,"size":"{1366, 1024}"})");
}

TEST(TabletSimVideoOptions, MoveTakesLeftOrRightAndSendsBottomAlignment) {
  struct Case {
    const char* word;
    std::optional<std::uint64_t> direction;
  };
  // A refused word must leave no direction behind, so the test compares the optional itself as
  // well as the parser's answer.
  for (const Case& c : {Case{"left", 0}, Case{"right", 1}, Case{"up", std::nullopt}}) {
    const auto args = words({"--move", c.word});
    std::size_t i = 0;
    tablet_sim::VideoOptions options;
    EXPECT_EQ(tablet_sim::parse_video_option(args, i, options), c.direction.has_value()) << c.word;
    EXPECT_EQ(options.move_direction, c.direction) << c.word;
  }
  EXPECT_EQ(tablet_sim::display_move_text(0), R"({"alignment":2,"direction":0})");
}

// Builds the bytes of one packet with a 40-byte message of type 255 for each channel given, in
// that order. An empty list gives a valid packet that carries no message.
sorvik_net::protocol::Bytes datagram(std::initializer_list<Channel> channels) {
  sorvik_net::runtime::datagram::DgramPacket packet(7);
  for (Channel c : channels) packet.add_message(NetworkMessage::make(c, 255, sorvik_net::protocol::Bytes(40, 1)));
  return packet.to_bytes();
}

// One video message is enough even when an event message comes before it. Bytes too short to be a
// packet count as no video instead of failing.
TEST(TabletSimVideoDrop, OnlyDatagramsCarryingVideoOrAFragmentCount) {
  EXPECT_TRUE(tablet_sim::is_video_datagram(datagram({Channel::Video})));
  EXPECT_TRUE(tablet_sim::is_video_datagram(datagram({Channel::MessageFragment})));
  EXPECT_TRUE(tablet_sim::is_video_datagram(datagram({Channel::Event, Channel::Video})));
  EXPECT_FALSE(tablet_sim::is_video_datagram(datagram({Channel::Event})));
  EXPECT_FALSE(tablet_sim::is_video_datagram(datagram({})));
  const std::vector<std::uint8_t> garbage{1, 2};
  EXPECT_FALSE(tablet_sim::is_video_datagram(garbage));
}

TEST(TabletSimVideoDrop, TheShareIsKeptAndASeedRepeatsItsDecisions) {
  struct Row {
    double share;
    int low, high;  // dropped of 10,000
  };
  // Shares 0 and 1 must be exact. For 0.05 the expected count is 500 with a standard deviation of
  // about 22, so 400 to 600 leaves more than four deviations on either side.
  const Row rows[] = {{0.0, 0, 0}, {1.0, 10000, 10000}, {0.05, 400, 600}};
  for (const auto& row : rows) {
    tablet_sim::DropDecider decider(row.share), again(row.share);
    int dropped = 0;
    bool same = true;
    for (int i = 0; i < 10000; ++i) {
      const bool d = decider.drop();
      dropped += d;
      // The second decider is built alike and must agree draw for draw. After a first mismatch it
      // is no longer asked, which does no harm because same can never become true again.
      same = same && d == again.drop();
    }
    EXPECT_GE(dropped, row.low) << row.share;
    EXPECT_LE(dropped, row.high) << row.share;
    EXPECT_TRUE(same) << row.share;
  }
}

TEST(TabletSimVideoCommandLine, RefusesWhatDoesNotReadWithTheUsageStatus) {
  const char* tool = std::getenv("TABLET_SIM");
  ASSERT_NE(tool, nullptr) << "TABLET_SIM names the program";
  // The refusals cover a missing server, a value out of range, a size without its height, an
  // unknown gamut, an option at the end without its value, and an option that video does not have.
  const char* refused[] = {"video",
                           "video 127.0.0.1 --drop 101",
                           "video 127.0.0.1 --size 1280",
                           "video 127.0.0.1 --gamut CMYK",
                           "video 127.0.0.1 --seconds",
                           "video 127.0.0.1 --set input.pan_enabled=false"};
  for (const char* arguments : refused) {
    // The shell runs the real program and both output streams are thrown away, so only the exit
    // status is judged.
    const std::string command = std::string(tool) + " " + arguments + " >/dev/null 2>&1";
    const int status = std::system(command.c_str());
    // WEXITSTATUS has a meaning only after a normal exit, so that is asserted first.
    ASSERT_TRUE(WIFEXITED(status)) << arguments;
    EXPECT_EQ(WEXITSTATUS(status), 2) << arguments;
  }
}

}  // namespace
