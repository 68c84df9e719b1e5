// The walk of automatic migration (the "__def__" decision table) and the opening sequence of a
// state root (version gate, versioned steps, walk, reset).
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "sorvik_runtime/sorvik_runtime_core/ffi/table_root.h"
#include "sorvik_runtime/sorvik_runtime_core/runtime.h"
#include "sorvik_utils/log.h"
#include "sorvik_runtime/sorvik_runtime_core/tests/storage_kinds.h"

namespace sorvik_runtime_core {
namespace {

namespace log = sorvik_utils::log;
using ffi::table_root::Entry;
using ffi::table_root::TableRoot;
using store::StateStore;
using testing::P;
using testing::T;

// The check decodes to a general JSON value, so a test can give a key a default of any JSON type.
// The row is persistent unless a kind is passed.
Entry json_entry(std::string keypath, std::string default_bytes, store::StorageKind kind = P) {
  return Entry{std::move(keypath), kind, std::move(default_bytes), ffi::ty::Type::custom("test::Any"),
               &keypath::check_decodes<sorvik_utils::json::Value>, std::nullopt};
}

// The tree "of this release": its table is set by each test.
struct ReleaseSchema {
  static constexpr std::uint32_t kSchemaVersion = 1;
  static constexpr std::string_view kTypeName = "test::ReleaseRoot";
  // Shared by all tests in the process and read again at each opening: a test assigns it before
  // building a root, and assigns it again to play a newer release over the same store.
  static inline std::vector<Entry> table;
  static const std::vector<Entry>& entries() { return table; }
  static std::expected<void, migration::Error> migrate(StateStore&, std::uint32_t) { return {}; }
};
using ReleaseRoot = TableRoot<ReleaseSchema>;

// Any read error becomes nullopt, so a missing key and a failed read look the same to the tests.
std::optional<std::string> stored(const StateStore& s, std::string_view key, store::StorageKind kind = P) {
  auto v = s.inner()->raw_value_for_key(key, kind);
  if (!v) return std::nullopt;
  return *v;
}

// Writes to the database directly, past the Store's check and its notifier, so a test can plant
// bytes that the Store would refuse.
void put(StateStore& s, std::string_view key, std::string_view bytes, store::StorageKind kind = P) {
  s.inner()->db(kind).set_raw_value_for_key(key, bytes);  // raw: even bytes that are not JSON
}

// Filters by log target, so that lines logged elsewhere during an opening do not disturb the
// counts.
std::vector<log::Record> walk_records(const log::ScopedCapture& capture) {
  std::vector<log::Record> out;
  for (auto& r : capture.records()) {
    if (r.target == "sorvik_runtime_core::new_uninit") out.push_back(r);
  }
  return out;
}

// One row of the table: what is stored before the opening and what must be there after it. D0 is
// the recorded old default, D1 the current one. An empty optional means not stored, and an empty
// level means that the walk must log nothing.
struct DecisionCase {
  // Becomes the last part of the test's name, so it must be unique among the rows and hold only
  // letters, digits and underscores.
  const char* name;
  std::optional<std::string> record;  // D0 as stored under "__def__k"
  bool node_knows_k;                  // with the default D1 "true"
  std::optional<std::string> value;   // stored under "k"
  std::optional<std::string> value_after;
  std::optional<std::string> record_after;
  std::optional<log::Level> level;
  std::string message;  // the whole message, or its beginning when it ends in '*'
};

class DecisionTable : public ::testing::TestWithParam<DecisionCase> {};

TEST_P(DecisionTable, OneDefaultRecord) {
  const auto& c = GetParam();
  // The table is static and still holds what the previous test left there.
  ReleaseSchema::table.clear();
  if (c.node_knows_k) ReleaseSchema::table.push_back(json_entry("k", "true"));
  auto store = StateStore::in_memory();
  if (c.record) put(store, "__def__k", *c.record);
  if (c.value) put(store, "k", *c.value);

  // Has to exist before the opening, since the walk runs inside from_store.
  log::ScopedCapture capture;
  auto root = runtime::Runtime::from_store<ReleaseRoot>(std::move(store));
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(stored(root->store_ref(), "k"), c.value_after);
  EXPECT_EQ(stored(root->store_ref(), "__def__k"), c.record_after);

  auto records = walk_records(capture);
  if (!c.level) {
    // The message after << is evaluated only when the expectation fails, that is when there is a
    // record, so front() is not called on an empty vector.
    EXPECT_TRUE(records.empty()) << records.front().message;
    return;
  }
  // An ASSERT, because the lines below index records[0].
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].level, *c.level);
  if (c.message.ends_with('*')) {
    // Drops the '*' and compares the rest as a prefix, which leaves the decoder's own wording out
    // of the test.
    EXPECT_TRUE(records[0].message.starts_with(c.message.substr(0, c.message.size() - 1))) << records[0].message;
  } else {
    EXPECT_EQ(records[0].message, c.message);
  }
}

using L = log::Level;
// With record false and default true, a stored false equals the old default, so the value and the
// record both become true. A stored 7 differs from false, so it is kept and only the record moves
// to true. When record and default are both true, a stored false is the user's own and stays,
// without a log line. A record that is not JSON is replaced by true and the value false is left
// alone. For a key the node does not know, record and value are both deleted.
INSTANTIATE_TEST_SUITE_P(
    AutoMigration, DecisionTable,
    ::testing::Values(
        DecisionCase{"RecordNotJson", "{nope", true, "false", "false", "true", L::Error,
                     "auto-migrations: failed to decode stored def: *"},
        DecisionCase{"RemovedPropertyWithValue", "false", false, "false", std::nullopt, std::nullopt, L::Warn,
                     "auto-migrations found stored data for removed property k, it will be deleted"},
        DecisionCase{"RemovedPropertyWithoutValue", "false", false, std::nullopt, std::nullopt, std::nullopt, L::Warn,
                     "auto-migrations found stored data for removed property k, it will be deleted"},
        DecisionCase{"DefaultUnchanged", "true", true, "false", "false", "true", std::nullopt, ""},
        DecisionCase{"DefaultUnchangedNoValue", "true", true, std::nullopt, "true", "true", std::nullopt, ""},
        DecisionCase{"ChangedValueMissing", "false", true, std::nullopt, "true", "true", L::Error,
                     "auto-migrations: skipping check for k: given keypath is invalid"},
        DecisionCase{"ChangedValueNotJson", "false", true, "fals", "fals", "true", L::Error,
                     "auto-migrations: skipping check for k: error deserializing data: *"},
        DecisionCase{"ChangedValueIsOldDefault", "false", true, "false", "true", "true", L::Info,
                     "auto-migrations: migrating property k to its new default"},
        DecisionCase{"ChangedValueDiffers", "false", true, "7", "7", "true", std::nullopt, ""},
        DecisionCase{"SpacingNeverMatters", " false ", true, "false", "true", "true", L::Info,
                     "auto-migrations: migrating property k to its new default"}),
    [](const auto& param_info) { return std::string(param_info.param.name); });

TEST(AutoMigration, ObjectsCompareByMembersAndNumbersByKind) {
  // Both defaults differ from the records stored below, so the walk has to compare each stored
  // value with its old default.
  ReleaseSchema::table = {json_entry("obj", R"({"a":2})"), json_entry("num", "2")};
  auto store = StateStore::in_memory();
  put(store, "__def__obj", R"({"a":1,"b":[1,2]})");
  put(store, "obj", R"({"b":[1,2],"a":1})");  // other member order: equals the old default
  put(store, "__def__num", "1.0");
  put(store, "num", "1");  // an integer never equals 1.0
  auto root = runtime::Runtime::from_store<ReleaseRoot>(std::move(store));
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(stored(root->store_ref(), "obj"), R"({"a":2})");
  // Had 1 counted as equal to 1.0, the value would have been taken for the old default and
  // replaced by 2.
  EXPECT_EQ(stored(root->store_ref(), "num"), "1");
}

TEST(AutoMigration, TemporaryValuesAndRecordlessValuesAreNeverExamined) {
  ReleaseSchema::table = {json_entry("t", "true", T), json_entry("p", "true")};
  auto store = StateStore::in_memory();
  put(store, "t", "false", T);
  put(store, "__def__t", "false", T);  // a record in the temporary database is no record
  put(store, "p", "false");            // stored before records existed
  log::ScopedCapture capture;
  auto root = runtime::Runtime::from_store<ReleaseRoot>(std::move(store));
  ASSERT_TRUE(root.has_value());
  EXPECT_TRUE(walk_records(capture).empty());
  EXPECT_EQ(stored(root->store_ref(), "t", T), "true") << "the reset writes every temporary default";
  // The value differs from the default true, but without a record nothing tells whether it was a
  // default, so it is kept. The record written now lets a later change of default be judged.
  EXPECT_EQ(stored(root->store_ref(), "p"), "false");
  EXPECT_EQ(stored(root->store_ref(), "__def__p"), "true");
  // Reads the persistent database, the default kind of stored(): a temporary key gets no default
  // record there.
  EXPECT_EQ(stored(root->store_ref(), "__def__t"), std::nullopt);
}

TEST(AutoMigration, ASecondOpeningWithTheSameCodeIsSilent) {
  ReleaseSchema::table = {json_entry("a", "false")};
  auto store = StateStore::in_memory();
  // A second handle on the same inner store, which keeps it alive after the first root has taken
  // the other handle and gone.
  auto shared = store.share();
  { ASSERT_TRUE(runtime::Runtime::from_store<ReleaseRoot>(std::move(store)).has_value()); }
  // The first opening left false as both value and record. With the new default true the value
  // equals the record, so the next opening migrates it once and moves the record to true, which
  // leaves the one after that nothing to do.
  ReleaseSchema::table = {json_entry("a", "true")};
  {
    log::ScopedCapture capture;
    ASSERT_TRUE(runtime::Runtime::from_store<ReleaseRoot>(shared.share()).has_value());
    EXPECT_EQ(capture.count("auto-migrations: migrating property a to its new default"), 1u);
  }
  log::ScopedCapture capture;
  auto again = runtime::Runtime::from_store<ReleaseRoot>(shared.share());
  ASSERT_TRUE(again.has_value());
  EXPECT_TRUE(walk_records(capture).empty());
  EXPECT_EQ(stored(shared, "a"), "true");
}

TEST(AutoMigration, ANodeBuiltWithoutAPrefixRunsItsOwnWalkAndReset) {
  ReleaseSchema::table = {json_entry("a", "true")};
  auto store = StateStore::in_memory();
  put(store, "__def__a", "false");
  put(store, "a", "false");
  // The node is built without Runtime, so the walk here comes from finish_node. Record and value
  // are both false and the default is true, so the value is migrated; the shared handle lets the
  // test read the result.
  ReleaseRoot node = new_uninit::finish_node(ReleaseRoot(store.share()), /*has_prefix=*/false);
  EXPECT_EQ(stored(store, "a"), "true");
  // The store is empty, so a reset would have written true under the key; its absence shows that
  // none ran.
  ReleaseRoot prefixed = new_uninit::finish_node(ReleaseRoot(StateStore::in_memory()), /*has_prefix=*/true);
  EXPECT_EQ(stored(prefixed.store_ref(), "a"), std::nullopt) << "a node with a prefix is covered by its root";
}

// --- the opening sequence ---

struct SteppedSchema {
  // With version 3 as the current one, a store at version 1 needs two steps, from 1 and from 2.
  static constexpr std::uint32_t kSchemaVersion = 3;
  static constexpr std::string_view kTypeName = "test::SteppedRoot";
  // Collects the version each step started from, in call order. It is static, as is failing_step,
  // so each test calls clear() first.
  static inline std::vector<std::uint32_t> steps;
  static inline std::optional<std::uint32_t> failing_step;
  static const std::vector<Entry>& entries() {
    static const std::vector<Entry> table{json_entry("a", "1")};
    return table;
  }
  static std::expected<void, migration::Error> migrate(StateStore& s, std::uint32_t from) {
    // Noted before the failure check, so a failing step is listed too.
    steps.push_back(from);
    // An empty optional equals no number, so no step fails unless a test sets one.
    if (failing_step == from) return std::unexpected(migration::Error(migration::NoWayForward{"test"}));
    // Takes away the old default, so the walk that follows has nothing to compare the value with.
    // The result of the removal is dropped, and the step succeeds even where there is no record.
    s.inner()->remove_key_raw("__def__a", P).value_or("");
    return {};
  }
  static void clear() {
    steps.clear();
    failing_step.reset();
  }
};
using SteppedRoot = TableRoot<SteppedSchema>;

TEST(OpeningSequence, AStoreWithoutVersionGetsTheCurrentOneAndNoStep) {
  SteppedSchema::clear();
  auto root = runtime::Runtime::temporary<SteppedRoot>();
  ASSERT_TRUE(root.has_value());
  // A missing version is not read as an old one: no step runs, and version 3 is stored straight
  // away.
  EXPECT_TRUE(SteppedSchema::steps.empty());
  EXPECT_EQ(stored(root->store_ref(), "__version__"), "3");
  EXPECT_EQ(stored(root->store_ref(), "a"), "1");
  EXPECT_EQ(stored(root->store_ref(), "__def__a"), "1");
}

TEST(OpeningSequence, OlderStoresAreSteppedOneVersionAtATimeBeforeTheWalk) {
  SteppedSchema::clear();
  auto store = StateStore::in_memory();
  put(store, "__version__", "1");
  put(store, "__def__a", "0");
  put(store, "a", "0");  // equals the old default, but the step deletes the record first
  log::ScopedCapture capture;
  auto root = runtime::Runtime::from_store<SteppedRoot>(std::move(store));
  ASSERT_TRUE(root.has_value());
  EXPECT_EQ(SteppedSchema::steps, (std::vector<std::uint32_t>{1, 2}));
  EXPECT_EQ(capture.count("successfully migrated test::SteppedRoot from v1 to v2"), 1u);
  EXPECT_EQ(capture.count("successfully migrated test::SteppedRoot from v2 to v3"), 1u);
  EXPECT_EQ(stored(root->store_ref(), "__version__"), "3");
  // Had the walk run before the steps, it would have found value 0 equal to record 0 and changed
  // it to the new default 1.
  EXPECT_EQ(stored(root->store_ref(), "a"), "0");
  EXPECT_EQ(stored(root->store_ref(), "__def__a"), "1");
}

TEST(OpeningSequence, AFailedStepStopsWithItsErrorAndKeepsTheVersionReached) {
  SteppedSchema::clear();
  SteppedSchema::failing_step = 2;
  auto store = StateStore::in_memory();
  // The opening consumes the other handle and returns no root, so this one is needed to look at
  // the store afterwards.
  auto kept = store.share();
  put(store, "__version__", "1");
  auto root = runtime::Runtime::from_store<SteppedRoot>(std::move(store));
  ASSERT_FALSE(root.has_value());
  EXPECT_EQ(root.error().text(), "no way forward from the old version: test");
  // The step from 1 succeeded and its result was stored before the step from 2 failed, so the
  // version stands at 2 and not at 1.
  EXPECT_EQ(stored(kept, "__version__"), "2");
  EXPECT_EQ(stored(kept, "a"), std::nullopt) << "no walk, no reset";
}

TEST(OpeningSequence, ANewerStoreIsRefusedUntouched) {
  SteppedSchema::clear();
  auto store = StateStore::in_memory();
  auto kept = store.share();
  put(store, "__version__", "4");
  // The table has no such key, so a walk would delete this record; finding it afterwards proves
  // that the version gate stopped the opening before the walk.
  put(store, "__def__gone", "1");
  auto root = runtime::Runtime::from_store<SteppedRoot>(std::move(store));
  ASSERT_FALSE(root.has_value());
  ASSERT_NE(root.error().downgrade_needed(), nullptr);
  EXPECT_EQ(root.error().text(), "can't automatically downgrade a StateSync (4 -> 3)");
  EXPECT_TRUE(SteppedSchema::steps.empty());
  EXPECT_EQ(stored(kept, "__def__gone"), "1");
  EXPECT_EQ(stored(kept, "a"), std::nullopt);
}

TEST(OpeningSequence, AnUnreadableVersionIsADataError) {
  SteppedSchema::clear();
  auto store = StateStore::in_memory();
  // Valid JSON, but a string where a number is expected, so the failure comes from decoding the
  // version and not from parsing the bytes.
  put(store, "__version__", R"("three")");
  auto root = runtime::Runtime::from_store<SteppedRoot>(std::move(store));
  ASSERT_FALSE(root.has_value());
  ASSERT_NE(root.error().data_error(), nullptr);
  EXPECT_TRUE(root.error().text().starts_with("error while trying to perform migration: error deserializing data: "))
      << root.error().text();
}

}  // namespace
}  // namespace sorvik_runtime_core

namespace sorvik_runtime_core {
namespace {

// A node whose default table is broken: a programming error, not a stored-data problem.
class BrokenDefaults final : public store::StoreBacked, public keypath::KeypathDefault {
 public:
  const StateStore& store_ref() const override { return store_; }
  StateStore& store_mut() override { return store_; }
  // Fails for any key, so the first default the walk asks for hits the error.
  std::expected<std::string, kv_db::error::Error> get_raw_default(std::string_view) const override {
    return std::unexpected(kv_db::error::Error(kv_db::error::IoError::os_errno(5)));
  }
  StateStore store_ = StateStore::in_memory();
};

TEST(AutoMigrationDeathTest, ADefaultThatCannotBeAnsweredEndsTheProcess) {
  // This style runs the test binary again for the child process instead of continuing from a bare
  // fork, which matters when other threads may exist.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // The statement runs in the child, so the node is built there and the parent lives on to match
  // the text in the child's error output. The planted record gives the walk a key whose default it
  // must ask for; an empty store would give it none.
  EXPECT_DEATH(
      {
        BrokenDefaults node;
        node.store_.inner()->db(P).set_raw_value_for_key("__def__a", "1");
        new_uninit::run_auto_migrations(*node.store_.inner(), node);
      },
      "bug: get_raw_default should not fail for a valid key");
}

}  // namespace
}  // namespace sorvik_runtime_core
