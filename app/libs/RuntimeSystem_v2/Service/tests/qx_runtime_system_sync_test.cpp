/*
 * Checks the three dictionary functions on a sample system with values of both owners, a private
 * one and a nested system. The tests follow one exchange: the form that is sent, its effect on a
 * receiver, the difference after local changes, and the recorded state once a difference is merged
 * in.
 */
#include <gtest/gtest.h>

#include "app/libs/RuntimeSystem_v2/Foundation/System/tests/system_fixture.h"
#include "app/libs/RuntimeSystem_v2/Service/qx_runtime_system_sync.h"

namespace app::runtime_system::testing {
namespace {

using QXRuntimeSystemSyncTest = RuntimeTest;
const QXPlist kNull = QXPlistNull{};

TEST_F(QXRuntimeSystemSyncTest, TheNetworkFormFollowsTheFilter) {
  auto system = QXRuntimeSystem::make<SampleSystem>("sample");
  // Filters 0 and 3 name no single side and must give the same full result, whereas 1 and 2 split
  // it between them.
  struct Case {
    QXRuntimePropertyTruth filter;
    std::optional<QXPlistDictionary> expected;
  } cases[] = {
      {0, QXPlistDictionary{{"owned", 1}, {"theirs", 2}, {"scratch", 0}, {"note", kNull}, {"tags", kNull},
                            {"inner", QXPlistDictionary{{"a", 0}}}}},
      // The nested system owns nothing of the server's: it is absent, not empty.
      {2, QXPlistDictionary{{"owned", 1}, {"scratch", 0}, {"note", kNull}, {"tags", kNull}}},
      {1, QXPlistDictionary{{"theirs", 2}, {"inner", QXPlistDictionary{{"a", 0}}}}},
      {3, QXPlistDictionary{{"owned", 1}, {"theirs", 2}, {"scratch", 0}, {"note", kNull}, {"tags", kNull},
                            {"inner", QXPlistDictionary{{"a", 0}}}}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(networkPlistRepresentationForPropertyTruth(*system, c.filter), c.expected) << c.filter;
  }
  // A system with nothing to send gives no value, as opposed to an empty dictionary.
  EXPECT_EQ(networkPlistRepresentationForPropertyTruth(*QXRuntimeSystem::make<OpenSystem>("empty"), 0), std::nullopt);
}

TEST_F(QXRuntimeSystemSyncTest, ANoneValueTravelsAsNullAndClearsOnTheWayBack) {
  auto sender = QXRuntimeSystem::make<SampleSystem>("sample");
  auto receiver = QXRuntimeSystem::make<SampleSystem>("sample");
  // Set beforehand so that the clearing by the received null can be seen.
  receiver->note->setValue("stale");
  const auto form = networkPlistRepresentationForPropertyTruth(*sender, 2);
  ASSERT_TRUE(form.has_value());
  EXPECT_EQ(form->at("note"), kNull);
  receiver->updateObjectPlistValues(&*form);
  EXPECT_TRUE(receiver->note->value().isAbsent());
}

TEST_F(QXRuntimeSystemSyncTest, TheDifferenceIsNotFilteredByOwnerButSkipsPrivateAndUnknownEntries) {
  auto system = QXRuntimeSystem::make<SampleSystem>("sample");
  auto remote = *networkPlistRepresentationForPropertyTruth(*system, 0);
  remote.erase("owned");  // the peer is not believed to hold it
  // The erased "owned" is not reported as new: a child missing from the remote state is skipped
  // even though it has a value.
  EXPECT_EQ(syncDiffForRemoteSystemState(*system, remote), std::nullopt);

  system->owned->setValue(10);
  system->theirs->setValue(20);
  system->secret->setValue("changed");
  system->inner->a->setValue(30);
  system->note->setValue("n");
  const auto diff = syncDiffForRemoteSystemState(*system, remote);
  // "theirs" appears although it is the client's, "secret" is private, and "owned" is missing
  // because it was erased above.
  const QXPlistDictionary expected{{"theirs", 20}, {"note", "n"}, {"inner", QXPlistDictionary{{"a", 30}}}};
  EXPECT_EQ(diff, expected);

  // The opposite direction: the peer holds "n" and the local value is gone, so the difference must
  // say null.
  system->note->setValue(QXPlist());
  remote["note"] = "n";
  EXPECT_EQ(syncDiffForRemoteSystemState(*system, remote)->at("note"), kNull);
}

TEST_F(QXRuntimeSystemSyncTest, RecordingADifferenceDropsEntriesTheRemoteLacks) {
  auto system = QXRuntimeSystem::make<SampleSystem>("sample");
  const QXPlistDictionary remote{{"theirs", 2}, {"inner", QXPlistDictionary{{"a", 0}}}};
  // "owned" and the nested "p" are not in the remote state, so 9 and 1 must vanish while 5 and 7
  // are taken over.
  const QXPlistDictionary diff{{"theirs", 5}, {"owned", 9}, {"inner", QXPlistDictionary{{"a", 7}, {"p", 1}}}};
  const QXPlistDictionary expected{{"theirs", 5}, {"inner", QXPlistDictionary{{"a", 7}}}};
  EXPECT_EQ(updateRemoteSystemState(*system, remote, diff), expected);

  // A number where the nested system's dictionary belongs is logged, and the old entry stays.
  EXPECT_EQ(updateRemoteSystemState(*system, remote, {{"inner", 3}}), remote);
  EXPECT_TRUE(loggedContaining("system diff is an NSDictionary"));
}

}  // namespace
}  // namespace app::runtime_system::testing
