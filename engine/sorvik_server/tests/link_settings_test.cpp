/*
 * Checks that GlobalLinkSettings is a view of the connectivity node in the global state and keeps
 * no values apart from it. Values are written on one side and read on the other, and changes made
 * on the node have to arrive through the receiver that observe_key returns. The last test watches
 * the thread behind that receiver, from its start with the observation to its end with the reader.
 */
#include "sorvik_server/link_settings.h"

#include <gtest/gtest.h>

#include <thread>

#include "sorvik_utils/tests/prompt.h"
#include "tests/support/process_threads.h"

namespace sorvik_server {
namespace {

using namespace std::chrono_literals;
namespace net = sorvik_net::connectivity_state;

// Settings and test share this one root, so a write through either is seen by the other.
std::shared_ptr<sorvik_runtime::store::GlobalState> temporary_root() {
  return std::make_shared<sorvik_runtime::store::GlobalState>(std::move(*sorvik_runtime::store::GlobalState::temporary()));
}

TEST(GlobalLinkSettingsTest, DataLinkKeysRoundTripThroughTheNode) {
  auto root = temporary_root();
  GlobalLinkSettings settings(root);
  for (auto t : {net::DataLinkType::None, net::DataLinkType::WiFi, net::DataLinkType::P2PWiFi, net::DataLinkType::P2PUSB}) {
    settings.set_current_data_link_type(t);
    EXPECT_EQ(settings.current_data_link_type(), t);
  }
  // The settings and the store each have their own ResolvedDataLinkType, so this also checks the
  // translation between the two enums.
  settings.set_resolved_data_link_type(net::ResolvedDataLinkType::EthernetAndWiFi);
  EXPECT_EQ(root->connectivity.resolved_data_link_type(),
            sorvik_runtime::store::connectivity::ResolvedDataLinkType::EthernetAndWiFi);
  settings.set_connected(true);
  EXPECT_TRUE(root->connectivity.connected());
  root->connectivity.set_direct_link_wifi_priority_enabled(false);
  EXPECT_FALSE(settings.direct_link_wifi_priority_enabled());
}

TEST(GlobalLinkSettingsTest, ObservedChangesArriveAsKeypaths) {
  auto root = temporary_root();
  GlobalLinkSettings settings(root);
  // The observation has to exist before the write below, which is the change it is meant to
  // report.
  auto changes = settings.observe_key(net::kPreferenceKey);
  root->connectivity.set_direct_link_wifi_priority_enabled(false);
  auto keypath = changes.recv_timeout(2s);
  ASSERT_TRUE(keypath.has_value());
  EXPECT_EQ(*keypath, net::kPreferenceKey);
  root->connectivity.set_office_mode(true);  // another key: not observed
  EXPECT_FALSE(changes.recv_timeout(300ms).has_value());
}

// The thread that carries the changes sleeps until one comes (it woke five times a second to see
// whether its reader was still there) and ends once the reader is gone.
TEST(GlobalLinkSettingsTest, TheCarrierSleepsUntilAChangeAndEndsWithItsReader) {
  using test_support::hasThreadNamed;
  using test_support::voluntarySwitchesOfThreadsNamed;
  // The prefix is 15 characters long, as much as Linux keeps of a thread name.
  constexpr std::string_view kThread = "sorvik_server: ";
  auto root = temporary_root();
  GlobalLinkSettings settings(root);
  // With no such thread beforehand, the one found later must come from observe_key.
  ASSERT_FALSE(hasThreadNamed(kThread));
  auto changes = settings.observe_key(net::kPreferenceKey);
  // Gives the new thread time to start and go to sleep, so that its start-up switches fall before
  // the first count.
  std::this_thread::sleep_for(200ms);
  ASSERT_TRUE(hasThreadNamed(kThread));
  const long before = voluntarySwitchesOfThreadsNamed(kThread);
  std::this_thread::sleep_for(1s);
  // Polling every 200 ms would add about five switches in this second; the two allowed leave room
  // for a stray wake-up.
  EXPECT_LE(voluntarySwitchesOfThreadsNamed(kThread) - before, 2) << "woken at rest";

  root->connectivity.set_direct_link_wifi_priority_enabled(false);
  // Comparing the optional itself checks arrival and content at once: a timeout gives an empty
  // optional, which is unequal to the string.
  EXPECT_EQ(changes.recv_timeout(2s), std::string(net::kPreferenceKey));

  // Assigning an empty receiver destroys the old one, and that is the only sign the thread gets
  // that its reader has gone.
  changes = {};
  const auto gone_by = std::chrono::steady_clock::now() + sorvik_utils::test::kPrompt;
  while (hasThreadNamed(kThread) && std::chrono::steady_clock::now() < gone_by) std::this_thread::sleep_for(5ms);
  EXPECT_FALSE(hasThreadNamed(kThread)) << "still running without its reader";
}

}  // namespace
}  // namespace sorvik_server
