/*
 * Checks the small helpers around the object layer: service records and addresses, the displayed
 * host name, bitmap buffers, and the calls that cross into the Sorvik C interface. The service
 * cases build raw TXT records with a local encoder, so the parser meets real length-prefixed
 * bytes, including a damaged one. Where a helper reports a problem by logging, a ScopedCapture is
 * opened before the call and its lines are counted afterwards. Objects handed out by the C
 * interface are released here with their own free functions, as any caller has to do.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/Foundation/qx_bitmap_context.h"
#include "framework/Foundation/qx_net_service.h"
#include "framework/Foundation/qx_sorvik_helpers.h"
#include "sorvik_utils/log.h"

namespace qx_foundation_helpers_test {

namespace fx = framework::foundation;
using Bytes = std::vector<std::uint8_t>;

// Encodes entries in TXT record form, one length byte followed by the text: a=b becomes 03 'a' '='
// 'b'. The length is narrowed to a byte, so an entry must not exceed 255 bytes.
Bytes txt(std::initializer_list<std::string> entries) {
  Bytes out;
  for (const auto& e : entries) {
    out.push_back(static_cast<std::uint8_t>(e.size()));
    out.insert(out.end(), e.begin(), e.end());
  }
  return out;
}

TEST(NetService, ProtocolVersionFromTheTxtRecord) {
  struct Case {
    const char* name;
    Bytes record;
    const char* version;
  };
  Bytes cut = txt({"TessaProtocolVersion=1021"});
  // The entry is 25 bytes long (20 for the key, 5 for =1021), so a length of 40 claims 15 bytes
  // that are not there. The parser has to drop the entry and not read on.
  cut[0] = 40;  // runs past the end
  // 1003 is the fallback whenever no usable value is found. A key that is present without a value
  // is different: it gives an empty version, not the fallback.
  const std::vector<Case> cases = {
      {"present", txt({"other=1", "TessaProtocolVersion=1021"}), "1021"},
      {"missing", txt({"other=1"}), "1003"},
      {"empty record", {}, "1003"},
      {"first of repeated keys", txt({"TessaProtocolVersion=7", "TessaProtocolVersion=8"}), "7"},
      {"not UTF-8", txt({std::string("TessaProtocolVersion=\xFF\xFE")}), "1003"},
      {"key without a value", txt({"TessaProtocolVersion"}), ""},
      {"entry past the end", cut, "1003"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(fx::tessaProtocolVersion({{}, c.record}), c.version) << c.name;
  }
  fx::QXNetService service{{}, txt({"a=b", "c=d"})};
  // The setter replaces the whole record instead of adding to it; a=b and c=d are gone afterwards.
  fx::setTessaProtocolVersion(service, "1021");
  EXPECT_EQ(service.txtRecord, txt({"TessaProtocolVersion=1021"}));
  EXPECT_EQ(fx::tessaProtocolVersion(service), "1021");
}

TEST(NetService, AddressesByFamilyAndServiceType) {
  // The sizes are those of sockaddr_in and sockaddr_in6 on Linux. The contents are filler, not
  // real addresses.
  const Bytes v4(16, 4), v6(28, 6);
  const fx::QXNetService service{{v4, v6}, {}};
  using List = std::vector<Bytes>;
  EXPECT_EQ(fx::addressesForProtocol(service, 0), (List{v4, v6}));
  EXPECT_EQ(fx::addressesForProtocol(service, 1), (List{v4}));
  EXPECT_EQ(fx::addressesForProtocol(service, 2), (List{v6}));
  // A service without addresses gives no list at all, which callers must tell apart from an empty
  // one.
  EXPECT_EQ(fx::addressesForProtocol({}, 1), std::nullopt);
  sorvik_utils::log::ScopedCapture capture;
  // An unknown protocol number does not fail: it is logged once and treated like 0, so both
  // addresses come back.
  EXPECT_EQ(fx::addressesForProtocol(service, 5), (List{v4, v6}));
  EXPECT_EQ(capture.count("proto unknown: 5"), 1u);
  EXPECT_EQ(fx::QXNetServiceType("tessaron", 1), "_tessaron._tcp");
  EXPECT_EQ(fx::QXNetServiceType("tessaron", 2), "_tessaron._udp");
  // An unknown socket type still returns a string, cut off before the protocol part, and logs a
  // line. Callers cannot rely on an empty result to detect it.
  EXPECT_EQ(fx::QXNetServiceType("tessaron", 3), "_tessaron._");
  EXPECT_EQ(capture.count("unknown socketType, can't set NetService protocol"), 1u);
}

// Every .local is removed, not just the one at the end, so a.localb.local becomes ab. The limit of
// 64 counts characters and not bytes: 63 x and one é are kept, which is 65 bytes in UTF-8. Text
// that is not UTF-8 is replaced as a whole.
TEST(HostName, DisplayForm) {
  const std::string long_name(70, 'h');
  for (const auto& [raw, shown] : std::vector<std::pair<std::string, std::string>>{
           {"studio.local", "studio"},
           {"a.localb.local", "ab"},
           {long_name + ".local", std::string(64, 'h')},
           {std::string(63, 'x') + "éé", std::string(63, 'x') + "é"},
           {"bad\xFF", "Unknown Host"}}) {
    EXPECT_EQ(fx::QXHostNameForDisplay(raw), shown) << raw;
  }
  const auto name = fx::QXHostName();
  ASSERT_TRUE(name.has_value());
  // The real name depends on the machine, so only the missing .local can be checked.
  EXPECT_EQ(name->find(".local"), std::string::npos);
}

TEST(BitmapContext, OwnedArgbNativeEndianRows) {
  auto context = fx::QXCopyBitmapContext(4, 2);
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->bytesPerRow % 4, 0u);
  // Four pixels of 4 bytes need 16 bytes. A row may be padded beyond that, so later offsets use
  // bytesPerRow and never a fixed 16.
  EXPECT_GE(context->bytesPerRow, 16u);
  EXPECT_EQ(context->pixels.size(), context->bytesPerRow * 2);
  context->row(0)[0] = 0x80402010u;
  context->row(1)[3] = 0xFF000000u;
  // On a little-endian machine the pixel 0x80402010 lies in memory as 10 20 40 80, lowest byte
  // first. In the same way, byte 15 of row 1 is the alpha byte of its fourth pixel.
  EXPECT_EQ(Bytes(context->pixels.begin(), context->pixels.begin() + 4), (Bytes{0x10, 0x20, 0x40, 0x80}));
  EXPECT_EQ(context->pixels[context->bytesPerRow + 15], 0xFF);
  EXPECT_EQ(fx::QXCopyBitmapContext(0, 2), nullptr);
  // The product of these sizes does not fit in 64 bits. The request has to be refused before a
  // wrapped, much too small size reaches the allocation.
  EXPECT_EQ(fx::QXCopyBitmapContext(UINT64_MAX, UINT64_MAX), nullptr);
}

TEST(SorvikHelpers, AppInfoFromABundle) {
  const platform::foundation::Bundle good({"com.tessa-hq.TessaronDrennor", "T", "T", "2.1", "77"}, "/x");
  // The error starts with a marker value, so the check after the successful call shows that
  // success leaves the caller's error alone.
  platform::foundation::QXError error{"untouched", 1, ""};
  sorvik_appinfo_t* info = fx::sorvikAppInfoWithError(&good, &error);
  ASSERT_NE(info, nullptr);
  EXPECT_EQ(error.domain, "untouched");
  sorvik_appinfo_free(info);
  // A version that is not UTF-8 cannot cross the boundary: -2, logged and handed back.
  const platform::foundation::Bundle bad({"com.tessa-hq.TessaronDrennor", "T", "T", "\xFF", "77"}, "/x");
  sorvik_utils::log::ScopedCapture capture;
  EXPECT_EQ(fx::sorvikAppInfoWithError(&bad, &error), nullptr);
  EXPECT_EQ(error.domain, "SorvikCore");
  // The result code -2 is stored as an unsigned 32-bit value: 4294967296 - 2 = 4294967294.
  EXPECT_EQ(error.code, 4294967294);
  EXPECT_EQ(capture.count("Failed to create appinfo: -2: (null)"), 1u);
  // The error pointer is optional; failure still shows as a null result.
  EXPECT_EQ(fx::sorvikAppInfoWithError(&bad, nullptr), nullptr);
  // The panic hook raises the panic exception.
  EXPECT_THROW(fx::SorvikPanicTest(), platform::foundation::NamedException);
  EXPECT_TRUE(fx::SorvikIsServer());
  EXPECT_FALSE(fx::SorvikIsClient());
  // The path export's own refusal comes back unchanged.
  char* path = nullptr;
  const SorvikResult refused = fx::SorvikStateSyncGetPath(nullptr, 0, &path);
  EXPECT_EQ(refused.code, -1);
  EXPECT_EQ(path, nullptr);
  // The refusal's message is the caller's to release, as for every result that carries one.
  ASSERT_NE(refused.msg, nullptr);
  sorvik_string_free(refused.msg);
}

}  // namespace qx_foundation_helpers_test
