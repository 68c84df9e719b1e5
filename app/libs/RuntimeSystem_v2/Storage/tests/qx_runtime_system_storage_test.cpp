/*
 * Checks the stored form of a sample system in memory, without files: first which values each
 * side's filter lets through, then how an atomic system goes from leaving out its defaults to
 * writing them all.
 */
#include <gtest/gtest.h>

#include "app/libs/RuntimeSystem_v2/Foundation/System/tests/system_fixture.h"
#include "app/libs/RuntimeSystem_v2/Storage/qx_runtime_system_storage.h"

namespace app::runtime_system::testing {
namespace {

using QXRuntimeSystemStorageTest = RuntimeTest;

TEST_F(QXRuntimeSystemStorageTest, TheDiskFormKeepsChangedPersistentValuesOfTheSideAndPrivateOnes) {
  auto system = QXRuntimeSystem::make<SampleSystem>("sample");
  EXPECT_EQ(persistentPlistRepresentationForTruth(*system, 0), QXPlistDictionary{});
  system->owned->setValue(10);
  system->theirs->setValue(20);
  system->scratch->setValue(30);  // transient
  system->secret->setValue("kept");
  system->inner->p->setValue(40);
  // Filter 2 drops theirs and 1 drops owned, while secret and the nested p come through each time.
  // The changed scratch appears in none of the three.
  struct Case {
    QXRuntimePropertyTruth filter;
    QXPlistDictionary expected;
  } cases[] = {
      {0, {{"owned", 10}, {"theirs", 20}, {"secret", "kept"}, {"inner", QXPlistDictionary{{"p", 40}}}}},
      {2, {{"owned", 10}, {"secret", "kept"}, {"inner", QXPlistDictionary{{"p", 40}}}}},
      {1, {{"theirs", 20}, {"secret", "kept"}, {"inner", QXPlistDictionary{{"p", 40}}}}},
  };
  for (const auto& c : cases) EXPECT_EQ(persistentPlistRepresentationForTruth(*system, c.filter), c.expected) << c.filter;
  EXPECT_EQ(persistentPlistRepresentationForTruth(*QXRuntimeSystem::make<OpenSystem>("empty"), 0), QXPlistDictionary{});
}

TEST_F(QXRuntimeSystemStorageTest, AnAtomicSystemIsWrittenWholeOrNotAtAll) {
  auto system = QXRuntimeSystem::make<SampleSystem>("sample");
  system->inner->setAtomic(true);
  system->owned->setValue(10);
  EXPECT_EQ(persistentPlistRepresentationForTruth(*system, 0), (QXPlistDictionary{{"owned", 10}}));
  // Changing a alone also brings in p at its default 0. The outer system is not atomic yet, so its
  // own unchanged values stay out.
  system->inner->a->setValue(5);
  EXPECT_EQ(persistentPlistRepresentationForTruth(*system, 0),
            (QXPlistDictionary{{"owned", 10}, {"inner", QXPlistDictionary{{"a", 5}, {"p", 0}}}}));
  // Setting and then clearing note leaves it without a value, which must come out as the null
  // placeholder and not be dropped.
  system->note->setValue("n");
  system->note->setValue(QXPlist());
  system->setAtomic(true);
  // The whole sample now, defaults and the valueless note included; transient values still not.
  const auto whole = persistentPlistRepresentationForTruth(*system, 0);
  EXPECT_EQ(whole.at("theirs"), 2);
  EXPECT_EQ(whole.at("note"), QXPlist(QXPlistNull{}));
  EXPECT_FALSE(whole.contains("scratch"));
}

}  // namespace
}  // namespace app::runtime_system::testing
