// Browse answers per interface turned into result changes, and TXT records from raw entries.
#include <gtest/gtest.h>

#include "platform/network/discovery.h"
#include "platform/network/dnssd_discovery.h"

namespace platform::network {
namespace {

using Answer = BrowseChangeTracker::Answer;
using Kind = BrowseChange::Kind;

TxtRecord txt(std::string version) { return TxtRecord::fromDictionary({{"app_version", std::move(version)}}); }

// The defaults keep the record at "1" and the type at wifi, so a repeated call with the same
// interface is an equal answer, and a row that changes one argument should raise just the flag for
// that argument.
Answer add(std::string interface, std::optional<TxtRecord> record = txt("1")) {
  return {true, "TessaServer", "_TessaronP2P._tcp.", "local.", {std::move(interface), InterfaceType::wifi},
          std::move(record), HostPort{"peer.local.", 5000}};
}
// Carries neither a record nor a target: a loss is matched by the instance and the interface
// alone.
Answer lose(std::string interface, std::string name = "TessaServer") {
  return {false, std::move(name), "_TessaronP2P._tcp.", "local.", {std::move(interface), InterfaceType::wifi}, {}, {}};
}

std::vector<std::string> names(const std::vector<Interface>& interfaces) {
  std::vector<std::string> out;
  for (const auto& i : interfaces) out.push_back(i.name);
  return out;
}

// One tracker runs through all the rows, so their order matters: each expectation rests on the
// interfaces and the record the rows before it left behind. A new row in the middle can change
// what the later ones should report.
TEST(BrowseChangeTrackerTest, PerInterfaceAnswersBecomeOneResultsChanges) {
  struct Step {
    const char* label;
    Answer answer;
    std::optional<Kind> kind;  // none: nothing reported
    unsigned flags;
    std::vector<std::string> interfaces;  // of the reported result
  };
  // The last interface lost still shows up in the removed result, as {"eth1"}, instead of an empty
  // list. Coming back without a record sets up the last row, where the record goes from absent to
  // "1" while eth1 joins, so both flags are raised in one change.
  const Step steps[] = {
      {"first interface", add("awdl0"), Kind::added, 0, {"awdl0"}},
      {"same answer again", add("awdl0"), std::nullopt, 0, {}},
      {"second interface", add("eth1"), Kind::changed, BrowseChangeFlags::interfaceAdded, {"awdl0", "eth1"}},
      {"new TXT", add("eth1", txt("2")), Kind::changed, BrowseChangeFlags::metadataChanged, {"awdl0", "eth1"}},
      {"unknown instance lost", lose("awdl0", "Other"), std::nullopt, 0, {}},
      {"interface it never had lost", lose("lo"), std::nullopt, 0, {}},
      {"one interface lost", lose("awdl0"), Kind::changed, BrowseChangeFlags::interfaceRemoved, {"eth1"}},
      {"last interface lost", lose("eth1"), Kind::removed, 0, {"eth1"}},
      {"after removal", lose("eth1"), std::nullopt, 0, {}},
      {"back again without TXT", add("awdl0", std::nullopt), Kind::added, 0, {"awdl0"}},
      {"interface and TXT at once", add("eth1"), Kind::changed,
       BrowseChangeFlags::interfaceAdded | BrowseChangeFlags::metadataChanged, {"awdl0", "eth1"}},
  };
  BrowseChangeTracker tracker;
  for (const auto& step : steps) {
    auto change = tracker.apply(step.answer);
    // Has to stop the test on a mismatch: the checks below dereference both optionals, and the
    // `continue` covers only the case where both are empty.
    ASSERT_EQ(change.has_value(), step.kind.has_value()) << step.label;
    if (!change) continue;
    EXPECT_EQ(change->kind, *step.kind) << step.label;
    EXPECT_EQ(change->flags.bits, step.flags) << step.label;
    EXPECT_EQ(names(change->result.interfaces), step.interfaces) << step.label;
  }
  // Both interfaces gave the same host and port, yet two targets are kept in the one result, so
  // targets are held per interface and not merged by address.
  ASSERT_EQ(tracker.results().size(), 1u);
  EXPECT_EQ(tracker.results().front().targets.size(), 2u);
}

TEST(BrowseChangeTrackerTest, ChangedKeepsTheOldResultAndTheEndpointNamesASingleInterface) {
  BrowseChangeTracker tracker;
  auto added = tracker.apply(add("awdl0"));
  ASSERT_TRUE(added);
  // With one interface the endpoint names it; once eth1 joins, neither of the two could stand for
  // the result, and the endpoint names none.
  EXPECT_EQ(std::get<ServiceEndpoint>(added->result.endpoint).interface, (Interface{"awdl0", InterfaceType::wifi}));
  auto changed = tracker.apply(add("eth1"));
  ASSERT_TRUE(changed);
  EXPECT_EQ(names(changed->old.interfaces), std::vector<std::string>{"awdl0"});
  EXPECT_EQ(std::get<ServiceEndpoint>(changed->result.endpoint).interface, std::nullopt);
}

TEST(BrowseChangeFlagsTest, NamesInFixedOrder) {
  EXPECT_EQ(BrowseChangeFlags{}.description(), "");
  // Combining bits keeps no order, so the order of the words can only come from description()
  // itself.
  EXPECT_EQ((BrowseChangeFlags{BrowseChangeFlags::metadataChanged | BrowseChangeFlags::identical}).description(),
            "Identical,MetadataChanged");
  EXPECT_EQ((BrowseChangeFlags{BrowseChangeFlags::interfaceRemoved | BrowseChangeFlags::interfaceAdded}).description(),
            "InterfaceAdded,InterfaceRemoved");
}

TEST(TxtFromRawEntriesTest, ValuelessAndBinaryEntriesReadAsAbsentAndRoundTrip) {
  // The bytes ff fe can't occur in UTF-8, so "bin" stands for a value that has no reading as text.
  const std::vector<tessa_dnssd::RawTxtEntry> raw{
      {"app_identity", "TessaronDrennor"}, {"flag", std::nullopt}, {"bin", std::string("\xff\xfe", 2)}, {"empty", ""}};
  const auto record = txtRecordFromRaw(raw);
  EXPECT_EQ(record.text("app_identity"), "TessaronDrennor");
  EXPECT_EQ(record.text("flag"), std::nullopt);
  // A key without a value is still in the record: the entry is found but holds nothing, which
  // text() alone can't tell from an unreadable or an empty value.
  ASSERT_NE(record.entry("flag"), nullptr);
  EXPECT_EQ(*record.entry("flag"), std::nullopt);
  EXPECT_EQ(record.text("bin"), std::nullopt);
  EXPECT_EQ(record.text("empty"), std::nullopt);
  EXPECT_EQ(txtRecordFromRaw(rawEntries(record)), record);
}

}  // namespace
}  // namespace platform::network
