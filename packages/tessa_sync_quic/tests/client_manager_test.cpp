/*
 * Checks how the client remembers server names by address and that it will not connect without a
 * server check. Names reach the lookup directly or through an approver once a server is approved,
 * and all connectors of one manager read the same lookup.
 */
#include "tessa_sync_quic/client/client_manager.h"

#include "tessa_sync_quic/client/server_approver.h"

#include <gtest/gtest.h>

namespace tessa_sync_quic::client {
namespace {

// The text must be a valid address, as the parse result is dereferenced unchecked.
IpAddr ip(const std::string& text) { return *IpAddr::parse(text); }

TEST(ServerNameLookup, AnswersTheAddressTextUntilANameIsSaved) {
  ServerNameLookup lookup;
  EXPECT_EQ(lookup.name_for_ip(ip("192.0.2.7")), "192.0.2.7");
  lookup.save_name(ip("192.0.2.7"), "Studio Mac");
  // A second save for the same address replaces the first name.
  lookup.save_name(ip("192.0.2.7"), "Studio Mac 2");
  EXPECT_EQ(lookup.name_for_ip(ip("192.0.2.7")), "Studio Mac 2");
  // The IPv6 address that maps it is another key.
  EXPECT_EQ(lookup.name_for_ip(ip("::ffff:192.0.2.7")), ip("::ffff:192.0.2.7").to_string());
}

TEST(ServerNameLookup, ConnectorsShareTheManagersLookup) {
  auto manager = QuicClientManager::create();
  ASSERT_TRUE(manager.has_value());
  auto first = manager->new_connector();
  auto second = manager->new_connector();
  first.name_lookup()->save_name(ip("192.0.2.8"), "Desk");
  EXPECT_EQ(second.name_lookup()->name_for_ip(ip("192.0.2.8")), "Desk");
}

TEST(ServerApprover, RemembersOnlyApprovedServers) {
  auto lookup = std::make_shared<ServerNameLookup>();
  ServerApprover approver(lookup, ip("192.0.2.9"));
  tessa_peer_identity::PeerInfo server;
  server.name = "Office Mac";
  approver.needs_approval(server, {});
  approver.mismatched({"a", "b"});
  // Neither pending nor mismatched servers may leave a name behind, so the address text is still
  // the answer.
  EXPECT_EQ(lookup->name_for_ip(ip("192.0.2.9")), "192.0.2.9");
  approver.approved(server);
  EXPECT_EQ(lookup->name_for_ip(ip("192.0.2.9")), "Office Mac");
}

TEST(QuicClientConnector, RefusesOptionsWithoutAServerCheck) {
  // The manager is a temporary that ends with this statement; the connector has to work without
  // it.
  auto connector = QuicClientManager::create()->new_connector();
  ConnectOptions options;
  options.server = *SocketAddress::v4("127.0.0.1", 9);
  auto connection = connector.connect(options);
  ASSERT_FALSE(connection.has_value());
  EXPECT_EQ(connection.error().kind(), Error::Kind::QuicConnectError);
}

}  // namespace
}  // namespace tessa_sync_quic::client
