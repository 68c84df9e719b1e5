/*
 * Pins the outward forms of the manager's events and commands: event numbers and names, the debug
 * text of commands, and the width of a QR code. The event and command tests are tables with one
 * row for each form, so a new variant needs a new row here. Nothing is started; each value is
 * built, asked for its form and compared.
 */
#include "sorvik_server/commands.h"

#include <gtest/gtest.h>

namespace sorvik_server {
namespace {

// The numbers are a contract with callers outside C++, so a new event takes the next free one, 12,
// and the existing ones keep theirs.
TEST(ServerManagerEventTest, EventTypeNumbersAreTheCFacadeContract) {
  struct Case {
    ServerManagerEvent event;
    std::uint32_t number;
    std::string_view name;
  };
  // push_back moves each temporary into the vector, whereas an initializer list would have to copy
  // the events.
  std::vector<Case> cases;
  cases.push_back({{event::QrCodeGenerated{}}, 0, "QrCodeGenerated"});
  cases.push_back({{event::ClientConnected{}}, 1, "ClientConnected"});
  cases.push_back({{event::PairRequest{}}, 2, "PairRequest"});
  cases.push_back({{event::IncompatibleNetProtocol{}}, 3, "IncompatibleNetProtocol"});
  cases.push_back({{event::IncompatibleApplication{}}, 4, "IncompatibleApplication"});
  cases.push_back({{event::ClientDisconnected{}}, 5, "ClientDisconnected"});
  cases.push_back({{event::ServicesStarted{}}, 6, "ServicesStarted"});
  cases.push_back({{event::ServicesStopped{}}, 7, "ServicesStopped"});
  cases.push_back({{event::VideoStarted{}}, 8, "VideoStarted"});
  cases.push_back({{event::QualityUpdate{}}, 9, "QualityUpdate"});
  cases.push_back({{event::MeteredThroughputRequest{}}, 10, "MeteredThroughputRequest"});
  cases.push_back({{event::ConnectionTypeChanged{}}, 11, "ConnectionTypeChanged"});
  for (const auto& c : cases) {
    EXPECT_EQ(c.event.event_type(), c.number) << c.name;
    EXPECT_EQ(c.event.name(), c.name);
  }
}

// A variant without payload prints its bare name; a payload follows in parentheses, with two
// values parted by a comma. A default DebugCommand prints TestCrashClient.
TEST(ServerManagerCommandTest, DebugFormsNameVariantAndPayload) {
  struct Case {
    ServerManagerCommand command;
    std::string_view text;
  };
  const Case cases[] = {
      {{command::Stop{}}, "Stop"},
      {{command::ApprovePairing{true}}, "ApprovePairing(true)"},
      {{command::Disconnect{}}, "Disconnect"},
      {{command::DebugCommand{}}, "DebugCommand(TestCrashClient)"},
      {{command::SetConnectivityEnabled{false}}, "SetConnectivityEnabled(false)"},
      {{command::MeteredThroughputUpdate{1048576}}, "MeteredThroughputUpdate(1048576)"},
      {{command::ResetPairing{}}, "ResetPairing"},
      {{command::ExternalSocketRuntimeAvailable{false, ResolvedAdapterType::P2PUSB}},
       "ExternalSocketRuntimeAvailable(false, P2PUSB)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.command.debug(), c.text);
}

TEST(QrCodeInfoTest, WidthIsTheSideOfTheSquare) {
  // The width is not given but worked out from the number of modules: 21 * 21 = 441 bytes, whose
  // square root is 21.
  QrCodeInfo info{"x", std::vector<std::uint8_t>(21 * 21, 0)};
  EXPECT_EQ(info.width(), 21u);
}

}  // namespace
}  // namespace sorvik_server
