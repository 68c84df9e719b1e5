// Where tablet-sim connects: typed addresses and the addresses of a pairing code's text.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sorvik_net/qr_payload/qr_payload.h"
#include "target.h"

namespace {

using platform::systemconfiguration::InterfaceAddress;
using platform::systemconfiguration::IpAddress;
using sorvik_net::qr_payload::QrCodePayload;

// Presence is asserted before the text is compared, so a refused address is never dereferenced. An
// address without a port gets 44555, and 65535 is the highest port taken, while 65536, an empty
// port after the colon and trailing letters refuse the whole text.
TEST(TabletSimTarget, TypedAddresses) {
  struct Case {
    std::string text;
    std::optional<std::string> parsed;  // as SocketAddress::to_string, none when refused
  };
  const std::vector<Case> cases = {
      {"127.0.0.1", "127.0.0.1:44555"},
      {"10.1.2.3:9", "10.1.2.3:9"},
      {"10.1.2.3:65535", "10.1.2.3:65535"},
      {"10.1.2.3:65536", std::nullopt},
      {"10.1.2.3:", std::nullopt},
      {"10.1.2.3:4a", std::nullopt},
      {"10.1.2.3:123456", std::nullopt},
      {"not-an-address", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto parsed = tablet_sim::parse_target(c.text);
    ASSERT_EQ(parsed.has_value(), c.parsed.has_value()) << c.text;
    if (parsed) {
      EXPECT_EQ(parsed->to_string(), *c.parsed) << c.text;
    }
  }
}

// Keeps order and duplicates, so a comparison with its result checks both.
std::vector<std::string> texts(const std::vector<tessa_sync_quic::SocketAddress>& addresses) {
  std::vector<std::string> out;
  for (const auto& a : addresses) out.push_back(a.to_string());
  return out;
}

TEST(TabletSimTarget, PairingCodeGivesItsIpv4AddressesInOrderOnThePayloadPort) {
  // The IPv6 address stands between the two IPv4 ones, so the expected list shows both that it is
  // left out and that the others keep their order.
  const std::vector<InterfaceAddress> machine = {
      {"en0", *IpAddress::parse("192.168.1.20"), 24},
      {"en0", *IpAddress::parse("fe80::1"), 64},
      {"en1", *IpAddress::parse("10.0.0.7"), 8},
  };
  auto payload =
      QrCodePayload::from_facts(tessa_identity::AppIdentity::TessaronDrennor, "12-345-6-789", "studio", machine, true);
  EXPECT_EQ(texts(tablet_sim::targets_from_qr(payload.to_string())),
            (std::vector<std::string>{"192.168.1.20:44555", "10.0.0.7:44555"}));
}

TEST(TabletSimTarget, TextThatIsNoPairingCodeGivesNothing) {
  for (const std::string text : {"", "hello", "127.0.0.1", "TessaronDrennor/"}) {
    EXPECT_TRUE(tablet_sim::targets_from_qr(text).empty()) << text;
  }
  // A well-formed code without addresses also gives an empty list, so a caller cannot tell it from
  // unreadable text by the result.
  auto no_addresses = QrCodePayload::from_facts(tessa_identity::AppIdentity::TessaronDrennor, "1-2-3-4", "studio", {}, false);
  EXPECT_TRUE(tablet_sim::targets_from_qr(no_addresses.to_string()).empty());
}

}  // namespace
