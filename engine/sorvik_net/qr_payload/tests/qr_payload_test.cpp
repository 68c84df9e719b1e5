/*
 * Pins down the pairing text in both directions: what from_facts keeps, how to_string writes it,
 * and which texts try_from accepts or refuses with which error. Most tests feed fixed interface
 * lists to from_facts, so their expected strings do not depend on the computer running them. The
 * last test goes through qr_payload and the real host name and interfaces, and therefore checks
 * properties instead of a fixed text.
 */
#include "sorvik_net/qr_payload/qr_payload.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace sorvik_net::qr_payload {
namespace {

using tessa_identity::AppIdentity;

// The parse result is dereferenced unchecked, so the argument has to be a valid address literal.
// The 24 is the same for IPv4 and IPv6 because from_facts does not read that field.
InterfaceAddress on(std::string interface, std::string ip) {
  return InterfaceAddress{std::move(interface), *IpAddress::parse(ip), 24};
}

// Mixes loopback, IPv4 and IPv6 entries so that filtering and order show in one list: of the
// seven, two remain without IPv6 and four with it.
std::vector<InterfaceAddress> machine() {
  return {on("lo", "127.0.0.1"),        on("lo", "::1"),           on("eth0", "192.168.1.20"),
          on("eth0", "fe80::1c2:3ff:fe4"), on("wlan0", "10.0.0.5"), on("wlan0", "2001:db8::7"),
          on("lo:1", "127.0.1.1")};
}

// The written name is not always the enumerator's: Linkscope gives "TessaDiagnostics" and
// UnknownTool gives "Tool". Changing a golden text changes what existing readers of the code must
// understand.
TEST(QrPayloadText, GoldenTextForEveryIdentityWithAQrName) {
  const std::pair<AppIdentity, std::string_view> cases[] = {
      {AppIdentity::Tessaron, "Tessaron/5/studio-mac/12-345-6-789/192.168.1.20/10.0.0.5"},
      {AppIdentity::TessaronDrennor, "TessaronDrennor/5/studio-mac/12-345-6-789/192.168.1.20/10.0.0.5"},
      {AppIdentity::ProjectQuell, "ProjectQuell/5/studio-mac/12-345-6-789/192.168.1.20/10.0.0.5"},
      {AppIdentity::VexaDisplay, "VexaDisplay/5/studio-mac/12-345-6-789/192.168.1.20/10.0.0.5"},
      {AppIdentity::VexaSecondary, "VexaDisplay/5/studio-mac/12-345-6-789/192.168.1.20/10.0.0.5"},
      {AppIdentity::Linkscope, "TessaDiagnostics/5/studio-mac/12-345-6-789/192.168.1.20/10.0.0.5"},
      {AppIdentity::UnknownTool, "Tool/5/studio-mac/12-345-6-789/192.168.1.20/10.0.0.5"},
      {AppIdentity::KestrelSketch, "KestrelSketch/5/studio-mac/12-345-6-789/192.168.1.20/10.0.0.5"},
      {AppIdentity::TessaronTovel, "TessaronTovel/5/studio-mac/12-345-6-789/192.168.1.20/10.0.0.5"},
      {AppIdentity::Forgebay, "Forgebay/5/studio-mac/12-345-6-789/192.168.1.20/10.0.0.5"},
  };
  for (const auto& [identity, golden] : cases) {
    SCOPED_TRACE(golden);
    const auto payload = QrCodePayload::from_facts(identity, "12-345-6-789", "studio-mac", machine(), false);
    EXPECT_EQ(payload.to_string(), golden);
    const auto back = QrCodePayload::try_from(golden);
    ASSERT_TRUE(back.has_value());
    // The secondary display shares the display's name, so this one identity cannot survive the
    // round trip.
    EXPECT_EQ(back->identity, identity == AppIdentity::VexaSecondary ? AppIdentity::VexaDisplay : identity);
    EXPECT_EQ(back->hostname, "studio-mac");
    EXPECT_EQ(back->secret, "12-345-6-789");
    // The comparison covers ports too: the text carries none, and try_from has to fill in the same
    // one as from_facts.
    EXPECT_EQ(back->addresses, payload.addresses);
  }
}

// Building the payload succeeds for these identities; the refusal comes when it is written.
TEST(QrPayloadText, IdentitiesWithoutAQrNameCannotBeWritten) {
  for (AppIdentity identity : {AppIdentity::VexaDiagnostics, AppIdentity::VexaIntegrity, AppIdentity::VexaFactory,
                               AppIdentity::VexaQa, AppIdentity::VexaUpdater, AppIdentity::VexaCertification,
                               AppIdentity::VexaResTester}) {
    const auto payload = QrCodePayload::from_facts(identity, "1-2-3-4", "mac", {}, false);
    EXPECT_THROW(
        {
          try {
            (void)payload.to_string();
          } catch (const std::logic_error& e) {
            EXPECT_STREQ(e.what(), "Invalid app identity for QR use");
            // Rethrown so that EXPECT_THROW still sees the exception after its message has been
            // compared.
            throw;
          }
        },
        std::logic_error);
  }
}

// from_facts stamps the current version, so the older digits are reached by setting the field by
// hand. With no addresses the texts end in the "/" that follows the secret.
TEST(QrPayloadText, VersionDigits) {
  QrCodePayload payload = QrCodePayload::from_facts(AppIdentity::Tessaron, "s", "h", {}, false);
  EXPECT_EQ(payload.version, Version::V3);
  const std::pair<Version, std::string_view> cases[] = {
      {Version::V0, "Tessaron/2/h/s/"}, {Version::V1, "Tessaron/3/h/s/"}, {Version::V2, "Tessaron/4/h/s/"},
      {Version::V3, "Tessaron/5/h/s/"}};
  for (const auto& [version, text] : cases) {
    payload.version = version;
    EXPECT_EQ(payload.to_string(), text);
  }
}

TEST(QrPayloadAddresses, WhichInterfaceAddressesAreKept) {
  struct Case {
    std::string name;
    std::vector<InterfaceAddress> list;
    bool include_ipv6;
    std::string addresses;  // the text form's address fields
  };
  // With IPv6 admitted, the "only loopback" row still expects nothing, because ::1 is dropped
  // whatever the flag says. The shared address row keeps both copies of 10.1.1.1.
  const Case cases[] = {
      {"IPv4 only by default, loopback block left out", machine(), false, "192.168.1.20/10.0.0.5"},
      {"IPv6 admitted: ::1 dropped, link-local kept, system order", machine(), true,
       "192.168.1.20/fe80::1c2:3ff:fe4/10.0.0.5/2001:db8::7"},
      {"only loopback", {on("lo", "127.0.0.1"), on("lo", "::1")}, true, ""},
      {"an address two interfaces share is listed twice", {on("br0", "10.1.1.1"), on("eth1", "10.1.1.1")}, false,
       "10.1.1.1/10.1.1.1"},
      {"no interfaces", {}, false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto payload = QrCodePayload::from_facts(AppIdentity::TessaronDrennor, "7-8-9-10", "mac", c.list, c.include_ipv6);
    // Comparing the whole text also catches a lost separator or a changed order, which a count of
    // addresses would miss.
    EXPECT_EQ(payload.to_string(), "TessaronDrennor/5/mac/7-8-9-10/" + c.addresses);
    for (const auto& address : payload.addresses) EXPECT_EQ(address.port, kPayloadPort);
  }
}

TEST(QrPayloadAddresses, AHostNameThatIsNotUtf8IsWrittenAsUnknownHost) {
  // The bytes 0xff and 0xfe never occur in UTF-8. The name is replaced as a whole, so the readable
  // "mac" is not kept.
  const auto payload = QrCodePayload::from_facts(AppIdentity::Tessaron, "1-2-3-4", "mac\xff\xfe", {}, false);
  EXPECT_EQ(payload.to_string(), "Tessaron/5/UnknownHost/1-2-3-4/");
}

// Several rows are wrong in more than one way, and the expected error shows which check came
// first. "Nope/9/..." fails on identity before version, and "Tessaron/6" on version before the
// number of pieces. "Tessaron/5/h/s/" does have five pieces, but the last is empty and is no
// address.
TEST(QrPayloadParser, ChecksRunInOrder) {
  const std::pair<std::string_view, Error> cases[] = {
      {"", Error::UnsupportedIdentity},
      {"tessaron/5/h/s/10.0.0.1", Error::UnsupportedIdentity},
      {"VexaQa/5/h/s/10.0.0.1", Error::UnsupportedIdentity},
      {"Nope/9/h/s/10.0.0.1", Error::UnsupportedIdentity},
      {"Tessaron", Error::InvalidPayload},
      {"Tessaron/6/h/s/10.0.0.1", Error::UnsupportedVersion},
      {"Tessaron/1/h/s/10.0.0.1", Error::UnsupportedVersion},
      {"Tessaron/55/h/s/10.0.0.1", Error::UnsupportedVersion},
      {"Tessaron//h/s/10.0.0.1", Error::UnsupportedVersion},
      {"Tessaron/6", Error::UnsupportedVersion},
      {"Tessaron/5", Error::InvalidPayload},
      {"Tessaron/5/h", Error::InvalidPayload},
      {"Tessaron/5/h/s", Error::InvalidPayload},
      {"Tessaron/5/h/s/", Error::InvalidPayload},
      {"Tessaron/5/h/s/10.0.0.1/", Error::InvalidPayload},
      {"Tessaron/5/h/s/10.0.0.1:44555", Error::InvalidPayload},
      {"Tessaron/5/h/s/[::1]", Error::InvalidPayload},
      {"Tessaron/5/h/s/host.local", Error::InvalidPayload},
  };
  for (const auto& [text, error] : cases) {
    SCOPED_TRACE(text);
    const auto parsed = QrCodePayload::try_from(text);
    ASSERT_FALSE(parsed.has_value());
    EXPECT_EQ(parsed.error(), error);
  }
  // The length is given because a string built from the bare literal would end at the NUL: 23
  // characters of ordinary text, the NUL and the "x" make 25.
  const std::string with_nul("Tessaron/5/h/s/10.0.0.1\0x", 25);
  EXPECT_EQ(QrCodePayload::try_from(with_nul).error(), Error::InvalidPayload);
}

TEST(QrPayloadParser, AcceptedPayloads) {
  // Splits into "Tool", "2" and two empty pieces, one short of the minimum of five.
  const auto older = QrCodePayload::try_from("Tool/2//");
  EXPECT_FALSE(older.has_value()) << "four pieces: the address is missing";

  // Empty host name and secret are accepted, since try_from checks only that their pieces exist.
  // It also takes IPv6 addresses, although qr_payload itself writes none.
  const auto parsed = QrCodePayload::try_from("Forgebay/2///10.0.0.9/fe80::1/192.168.0.2");
  ASSERT_TRUE(parsed.has_value());
  EXPECT_EQ(parsed->identity, AppIdentity::Forgebay);
  EXPECT_EQ(parsed->version, Version::V0);
  EXPECT_EQ(parsed->hostname, "");
  EXPECT_EQ(parsed->secret, "");
  // Asserted, not expected, because the lines below index the list.
  ASSERT_EQ(parsed->addresses.size(), 3u);
  EXPECT_EQ(parsed->addresses[0].ip.to_string(), "10.0.0.9");
  EXPECT_EQ(parsed->addresses[1].ip.to_string(), "fe80::1");
  EXPECT_TRUE(parsed->addresses[1].ip.v6);
  EXPECT_EQ(parsed->addresses[2].ip.to_string(), "192.168.0.2");
  for (const auto& address : parsed->addresses) EXPECT_EQ(address.port, kPayloadPort);

  // Together with the "2" above, this covers every digit the parser admits.
  for (std::string_view digit : {"3", "4", "5"}) {
    EXPECT_TRUE(QrCodePayload::try_from(fmt::format("Tessaron/{}/h/s/10.0.0.1", digit)).has_value());
  }
}

TEST(QrPayloadErrors, Texts) {
  EXPECT_EQ(to_string(Error::UnsupportedVersion), "Unsupported QR payload version");
  EXPECT_EQ(to_string(Error::UnsupportedIdentity), "Unsupported QR payload identity");
  EXPECT_EQ(to_string(Error::InvalidPayload), "String is an invalid QR payload");
}

// Uses the real interfaces, so the outcome depends on the network of the computer running it; both
// branches are valid results.
TEST(QrPayloadMachine, TheServersTextFromThisMachine) {
  auto info = tessa_identity::AppInfo::from_bundle_id_str("com.tessa-hq.TessaronDrennor", "2.1.0", "210");
  ASSERT_TRUE(info.has_value());
  const std::string text = qr_payload(*info, "1-22-333-4");
  const auto parsed = QrCodePayload::try_from(text);
  // A machine without a non-loopback IPv4 address writes no address, which does not parse back.
  if (text.ends_with("/")) {
    EXPECT_EQ(parsed.error(), Error::InvalidPayload);
    return;
  }
  ASSERT_TRUE(parsed.has_value()) << text;
  EXPECT_EQ(parsed->identity, AppIdentity::TessaronDrennor);
  EXPECT_EQ(parsed->secret, "1-22-333-4");
  // qr_payload passes false for include_ipv6 and from_facts drops 127/8, so neither kind may
  // appear here.
  for (const auto& address : parsed->addresses) {
    EXPECT_FALSE(address.ip.v6);
    EXPECT_NE(address.ip.bytes[0], 127);
  }
}

}  // namespace
}  // namespace sorvik_net::qr_payload
