/*
 * Pins down the byte layout of the pack and unpack helpers and the exact text of the name and
 * description helpers. Packing writes through a pointer and returns the position after the value,
 * so calls chain, and unpacking walks the same bytes the same way. The name tables are checked at
 * known values and just past their ends, where the fallbacks differ.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "framework/Networking/Data/qx_names.h"
#include "framework/Networking/Data/qx_packing.h"

namespace qx_packing_test {

using namespace framework::networking::data;
using Bytes = std::vector<std::uint8_t>;

TEST(QXPacking, WidthsAndOrder) {
  // One byte each for 8 bits, then 2, 4 and 8 more, makes 15; the returned pointer must land
  // exactly on the end.
  Bytes out(15, 0);
  std::uint8_t* at = QXPacki8(out.data(), 0xAB);
  at = QXPacki16(at, 0x0102);
  at = QXPacki32(at, 0x01020304);
  at = QXPacki64(at, 0x0102030405060708);
  EXPECT_EQ(at, out.data() + 15);
  // The widths do not share an order: 16 and 32 bits are little-endian, but 64 bits go out highest
  // byte first, as 1 to 8. Changing either breaks data already packed.
  EXPECT_EQ(out, (Bytes{0xAB, 0x02, 0x01, 0x04, 0x03, 0x02, 0x01, 1, 2, 3, 4, 5, 6, 7, 8}));
  std::uint8_t a = 0;
  std::uint16_t b = 0;
  std::uint32_t c = 0;
  std::uint64_t d = 0;
  const std::uint8_t* from = QXUnpacki8(out.data(), &a);
  from = QXUnpacki16(from, &b);
  from = QXUnpacki32(from, &c);
  from = QXUnpacki64(from, &d);
  EXPECT_EQ(from, out.data() + 15);
  EXPECT_EQ(a, 0xAB);
  EXPECT_EQ(b, 0x0102);
  EXPECT_EQ(c, 0x01020304u);
  EXPECT_EQ(d, 0x0102030405060708u);
  // The fifth byte's top bit stays in the low half.
  const Bytes high_bit = {0, 0, 0, 0, 0x80, 0, 0, 0};
  // Byte five is the top of the low 32 bits, so the value is 0x80000000. If that half were widened
  // as a signed number, the upper 32 bits would fill with ones.
  QXUnpacki64(high_bit.data(), &d);
  EXPECT_EQ(d, 2147483648u);
  const Bytes all_ones(8, 0xFF);
  QXUnpacki64(all_ones.data(), &d);
  EXPECT_EQ(d, UINT64_MAX);
}

TEST(QXNames, ChannelsRolesAndStates) {
  // The odd spellings are part of the expected output. Unknown channels and session states show
  // their number, while an unknown peer role falls back to the unspecified name and hides it. 11
  // is named as the channel count, not as a channel.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {QXNameForChannelNumber(0), "QXChannelRoot"},
      {QXNameForChannelNumber(1), "QXChannelMessageSegment"},
      {QXNameForChannelNumber(6), "QXChannelUnusedOldState"},
      {QXNameForChannelNumber(10), "QXChannelDiagnostics"},
      {QXNameForChannelNumber(11), "QXNumberOfChannels"},
      {QXNameForChannelNumber(12), "Unknonw:12"},
      {QXNameForChannelNumber(255), "Unknonw:255"},
      {QXStringFromPeerRole(0), "QXPeerRoleUnspecified"},
      {QXStringFromPeerRole(1), "QXPeerRoleServer"},
      {QXStringFromPeerRole(2), "QXPeerRoleClient"},
      {QXStringFromPeerRole(3), "QXPeerRoleUnspecified"},
      {QXStringFromSessionState(0), "QXSessionZeroState"},
      {QXStringFromSessionState(1), "QXSessionResovingState"},
      {QXStringFromSessionState(4), "QXSessionEstablishedState"},
      {QXStringFromSessionState(5), "UnknownState:5"},
  };
  for (const auto& [got, expected] : cases) EXPECT_EQ(got, expected);
}

TEST(QXNames, MessageInfoDescription) {
  // next and nextLength are left unset on purpose, since the expected text shows their defaults,
  // 0x0 and 0.
  std::uint8_t bytes[8] = {};
  QXMessageInfo info;
  info.channel = 3;
  info.type = 7;
  info.payloadHeaderLength = 10;
  info.payloadLength = 4;
  info.payload = bytes;
  info.index = 2;
  const std::string text = QXStringFromMessageInfo(info);
  // Drops the leading address of info, which varies between runs, and keeps the rest for an exact
  // comparison.
  const std::string rest = text.substr(text.find("): {\n"));
  EXPECT_TRUE(text.starts_with("QXMessageInfo (0x")) << text;
  // Doubled braces are how fmt writes a single one. The payload is printed as an address, so the
  // expected text takes it from the same array.
  EXPECT_EQ(rest, fmt::format("): {{\n\t channel:\t 3 \n\t type:\t 7 \n\t payloadHeaderLength:\t 10 \n"
                              "\t payloadLength:\t 4 \n\t payload:\t {} \n\t index:\t 2 \n\t next:\t 0x0 \n"
                              "\t nextLength:\t 0 \n}} \n",
                              fmt::ptr(bytes)));
}

}  // namespace qx_packing_test
