// Text forms of the records between the connectivity state, its thread and the server manager.
#include <gtest/gtest.h>

#include "sorvik_net/connectivity_state/records.h"

namespace sorvik_net::connectivity_state {
namespace {

// Commands are compared through to_string and the result records through debug, always as whole
// strings, so a change of spacing, field order or wording in one of these forms fails here.
TEST(ConnectivityRecords, TextForms) {
  using C = ConnectivityCommand;
  // The command form spells this one as separate words; the result of the same name prints as
  // UpdatedNetworkQuality.
  EXPECT_EQ(C{C::UpdatedNetworkQuality{}}.to_string(), "ConnectivityCommand::Updated network quality");
  EXPECT_EQ(C{C::Shutdown{}}.to_string(), "ConnectivityCommand::Shutdown");
  EXPECT_EQ(C{C::Terminated{}}.to_string(), "ConnectivityCommand::Terminated");
  EXPECT_EQ(C{C::ProcessedDiscoveredInterface{}}.to_string(), "ConnectivityCommand::ProcessedDiscoveredInterface");
  // The adapter the command carries is not part of its text.
  EXPECT_EQ(C{C::ShutdownExternalSocket{ResolvedAdapterType::P2PUSB}}.to_string(),
            "ConnectivityCommand::ShutdownExternalSocket");

  using R = ConnectivityCommandResult;
  const DiscoveredInterfaceResult made{ResolvedAdapterType::WiFi, true};
  EXPECT_EQ(made.debug(), "DiscoveredInterfaceResult { connection_type: Some(WiFi), made_active: true }");
  EXPECT_EQ(R{R::ProcessedDiscoveredInterface{made}}.debug(),
            "ProcessedDiscoveredInterface(Some(DiscoveredInterfaceResult { connection_type: Some(WiFi), made_active: "
            "true }))");
  // Without a result the text is None, which differs from a result whose own connection_type is
  // empty.
  EXPECT_EQ(R{R::ProcessedDiscoveredInterface{}}.debug(), "ProcessedDiscoveredInterface(None)");
  EXPECT_EQ(R{R::Terminated{}}.debug(), "Terminated");
  EXPECT_EQ(R{R::UpdatedNetworkQuality{}}.debug(), "UpdatedNetworkQuality");
  EXPECT_EQ(ConnectionInfo{ResolvedAdapterType::P2PWiFi}.debug(), "ConnectionInfo { resolved_adapter_type: P2PWiFi }");
}

}  // namespace
}  // namespace sorvik_net::connectivity_state
