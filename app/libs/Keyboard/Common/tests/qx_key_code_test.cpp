// Both tables against the listings in fixtures/ (runs "a–b→c–d" step together), the pass-through
// of codes beyond the tables and the pairs that are deliberately not inverse.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <sstream>
#include <string>

#include "app/libs/Keyboard/Common/qx_key_code.h"
#include "framework/Foundation/tests/log_recorder.h"
#include "sorvik_utils/log.h"

namespace app::keyboard {
namespace {

using Table = std::array<std::uint8_t, kQXKeyCodeTableSize>;

Table tableFromListing(const std::string& name) {
  std::ifstream in(std::string(KEY_CODE_FIXTURES) + "/" + name);
  std::stringstream text;
  text << in.rdbuf();
  const std::string listing = text.str();
  EXPECT_FALSE(listing.empty()) << name;
  Table table{};
  // "18–21→30–33" or "5→11"; the dashes are en dashes.
  const std::regex entry(R"((\d+)(?:\xE2\x80\x93(\d+))?\xE2\x86\x92(\d+)(?:\xE2\x80\x93(\d+))?)");
  for (auto it = std::sregex_iterator(listing.begin(), listing.end(), entry); it != std::sregex_iterator(); ++it) {
    const int from = std::stoi((*it)[1]);
    const int last = (*it)[2].matched ? std::stoi((*it)[2]) : from;
    const int to = std::stoi((*it)[3]);
    if ((*it)[4].matched) {
      EXPECT_EQ(std::stoi((*it)[4]) - to, last - from) << it->str();
    }
    for (int i = 0; i <= last - from; ++i) table[static_cast<std::size_t>(from + i)] = static_cast<std::uint8_t>(to + i);
  }
  return table;
}

TEST(QXKeyCodeTest, TablesMatchTheirListings) {
  EXPECT_EQ(QXMacToHIDTable(), tableFromListing("mac_to_hid.txt"));
  EXPECT_EQ(QXHIDToMacTable(), tableFromListing("hid_to_mac.txt"));
}

TEST(QXKeyCodeTest, LookupsAndPassThrough) {
  framework::foundation::testing::LogRecorder log;
  const struct {
    std::uint16_t (*convert)(std::uint16_t, const framework::foundation::QXLogSink&);
    std::uint16_t in;
    std::uint16_t out;
    bool warns;
  } cases[] = {
      {QXHIDUsageFromMacKeyCode, 300, 300, true},
      {QXHIDUsageFromMacKeyCode, 257, 257, true},
      {QXHIDUsageFromMacKeyCode, QXInvalidKeyCode, QXInvalidKeyCode, false},
      {QXHIDUsageFromMacKeyCode, 54, 0, false},   // right Command has no usage
      {QXHIDUsageFromMacKeyCode, 256, 0, false},  // the last index is inside the table
      {QXHIDUsageFromMacKeyCode, 0, 4, false},
      {QXMacKeyCodeFromHIDUsage, 231, 55, false},  // right-hand usages give left-hand codes
      {QXMacKeyCodeFromHIDUsage, 50, 42, false},
      {QXMacKeyCodeFromHIDUsage, 104, 105, false},
      {QXMacKeyCodeFromHIDUsage, 1000, 1000, true},
      {QXMacKeyCodeFromHIDUsage, QXInvalidKeyCode, QXInvalidKeyCode, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.in);
    log.clear();
    sorvik_utils::log::advance_rate_limit_clock(std::chrono::hours(1));  // each case as the first
    EXPECT_EQ(c.convert(c.in, log.sink()), c.out);
    const auto lines = log.lines();
    if (c.warns) {
      ASSERT_EQ(lines.size(), 1u);
      EXPECT_EQ(lines[0].level, framework::foundation::QXLogLevel::Warn);
      EXPECT_EQ(lines[0].message, "Unexpected keycode '" + std::to_string(c.in) + "' larger than 257");
    } else {
      EXPECT_TRUE(lines.empty());
    }
  }
}

// A tablet that sends key records with usages past the table, as fast as it likes, writes one line
// now and then with the count of those it replaced; each still comes back unchanged.
TEST(QXKeyCodeTest, AFloodOfUnknownUsagesWritesALineNowAndThenWithItsCount) {
  framework::foundation::testing::LogRecorder log;
  sorvik_utils::log::advance_rate_limit_clock(std::chrono::hours(1));
  for (std::uint16_t usage = 300; usage < 1300; ++usage) EXPECT_EQ(QXMacKeyCodeFromHIDUsage(usage, log.sink()), usage);
  sorvik_utils::log::advance_rate_limit_clock(std::chrono::seconds(11));
  EXPECT_EQ(QXHIDUsageFromMacKeyCode(2000, log.sink()), 2000);
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].message, "Unexpected keycode '300' larger than 257");
  EXPECT_EQ(lines[1].message, "Unexpected keycode '2000' larger than 257 (999 more like this dropped)");
}

TEST(QXKeyCodeTest, FunctionKeysThirteenToFifteenRoundTripToTheirOwnUsagesOnly) {
  for (std::uint16_t usage : {104, 105, 106}) {
    const std::uint16_t code = QXMacKeyCodeFromHIDUsage(usage);
    EXPECT_EQ(QXHIDUsageFromMacKeyCode(code), usage - 34) << usage;
  }
}

}  // namespace
}  // namespace app::keyboard
