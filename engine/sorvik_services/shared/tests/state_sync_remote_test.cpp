// Which received entries a store's remote record takes: only keys the peer publishes, over both
// roots and both sides, values up to the cap; and refused entries, however many, take no room.
#include <gtest/gtest.h>

#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_runtime/sorvik_statesync_tovel/tovel_state.h"
#include "sorvik_services/shared/state_sync/remote_state.h"

namespace sorvik_services_shared::state_sync {
namespace {

// One root seen from one side: own_keys are what that side publishes, peer_keys what the opposite
// side publishes and may therefore write.
struct Side {
  const char* root;
  Origin origin;  // the side the service runs for
  std::vector<std::string> own_keys, peer_keys;
};

// The key lists are held in vectors inside Side, so they outlive the two temporary stores, which
// end with this function.
std::vector<Side> sides() {
  auto global = *sorvik_runtime::store::GlobalState::temporary();
  auto tovel = *sorvik_statesync_tovel::TovelState::temporary();
  std::vector<Side> out;
  for (const Origin origin : {Origin::Server, Origin::Client}) {
    out.push_back({"GlobalState", origin, global.synced_keys(origin), global.synced_keys(peer_of(origin))});
    out.push_back({"TovelState", origin, tovel.synced_keys(origin), tovel.synced_keys(peer_of(origin))});
  }
  return out;
}

TEST(StateSyncRemote, APeerMayWriteExactlyTheKeysItPublishes) {
  EXPECT_EQ(peer_of(Origin::Server), Origin::Client);
  EXPECT_EQ(peer_of(Origin::Client), Origin::Server);
  // Either has no opposite, so it maps to itself; the loop below covers the two real sides.
  EXPECT_EQ(peer_of(Origin::Either), Origin::Either);
  for (const auto& side : sides()) {
    SCOPED_TRACE(std::string(side.root) + " for " + std::string(sorvik_runtime_core::sync::to_string(side.origin)));
    ASSERT_FALSE(side.own_keys.empty());
    ASSERT_FALSE(side.peer_keys.empty());
    // The peer's list is all that the record is given to judge keys by. A fresh one for each side
    // keeps admitted values from leaking into the next case.
    RemoteState remote(side.peer_keys);
    for (const auto& key : side.own_keys) {
      EXPECT_EQ(remote.admit(key, "true"), Refusal::NotPublishedByPeer) << key;
      EXPECT_FALSE(remote.holds(key, "true")) << key;
    }
    // The text true is admitted for all of these keys whatever type they have, so the record
    // judges key and size and leaves the type to the store.
    for (const auto& key : side.peer_keys) {
      EXPECT_EQ(remote.admit(key, "true"), std::nullopt) << key;
      EXPECT_TRUE(remote.holds(key, "true")) << key;
    }
    // Besides plain strangers these include a bare group name and a path with further segments, so
    // a match on part of a key is not enough.
    for (const std::string key : {"nope", "", "drawing", "drawing.pressure.curve", "__version__"}) {
      EXPECT_EQ(remote.admit(key, "1"), Refusal::NotPublishedByPeer) << key;
    }
  }
}

TEST(StateSyncRemote, AValueOverTheCapIsRefusedAndTheLastAdmittedOneStays) {
  // With a cap of 8, eight bytes pass and nine are refused, so the cap itself is still allowed.
  RemoteState remote({"counter"}, 8);
  EXPECT_EQ(remote.admit("counter", "12345678"), std::nullopt);
  EXPECT_EQ(remote.admit("counter", "123456789"), Refusal::ValueTooLarge);
  EXPECT_TRUE(remote.holds("counter", "12345678"));
  // Held bytes count the key as well as the value: 7 for the key and 8 for the value that stayed.
  EXPECT_EQ(remote.held_bytes(), 7u + 8u);
  EXPECT_EQ(RemoteState({"counter"}).max_value(), kMaxReceivedValue);
}

TEST(StateSyncRemote, RefusedEntriesLeaveItsSizeFlat) {
  auto global = *sorvik_runtime::store::GlobalState::temporary();
  const auto own = global.synced_keys(Origin::Server);
  const auto peer = global.synced_keys(Origin::Client);
  RemoteState remote(peer);
  // Both what was sent and what was admitted are filled in first, so the size taken below is that
  // of a record in use.
  for (const auto& key : own) remote.record_sent(key, "false");
  for (const auto& key : peer) ASSERT_EQ(remote.admit(key, "true"), std::nullopt);
  const auto before = remote.held_bytes();
  ASSERT_GT(before, 0u);

  const std::string large(30 * 1024, '7');
  const std::string over(kMaxReceivedValue + 1, '7');
  // admit returns the refusal, so a true result here means refused. Each round tries a key nobody
  // publishes, one of the service's own keys, and a peer key with a value one byte over the cap.
  for (int i = 0; i < 10'000; ++i) {
    ASSERT_TRUE(remote.admit("stranger." + std::to_string(i), large)) << i;
    ASSERT_TRUE(remote.admit(own[static_cast<std::size_t>(i) % own.size()], large)) << i;
    ASSERT_TRUE(remote.admit(peer[static_cast<std::size_t>(i) % peer.size()], over)) << i;
  }
  EXPECT_EQ(remote.held_bytes(), before);

  // Admitted values replace each other: at most the peer's keys at the cap, whatever it sends.
  for (int i = 0; i < 10'000; ++i) (void)remote.admit(peer[static_cast<std::size_t>(i) % peer.size()], std::to_string(i));
  // A deliberately loose bound: the size before, plus each peer key once more with a value at the
  // full cap. Growth with the number of messages would pass it, replacement cannot.
  std::size_t bound = before;
  for (const auto& key : peer) bound += key.size() + kMaxReceivedValue;
  EXPECT_LE(remote.held_bytes(), bound);
}

}  // namespace
}  // namespace sorvik_services_shared::state_sync
