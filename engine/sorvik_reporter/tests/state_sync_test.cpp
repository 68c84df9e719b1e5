/*
 * Tests the state diagnostic at two levels: state_sync_json on a fixed list of pairs, and
 * StateSync::run on a tree. FixtureTree stands for the live tree and serves its pairs through
 * iter(), the one method of the tree that the diagnostic calls. Log capture confirms that a
 * skipped entry is reported.
 */
#include <gtest/gtest.h>

#include "sorvik_reporter/diagnostics/state_sync.h"
#include "sorvik_runtime/sorvik_runtime_core/store.h"
#include "sorvik_utils/log.h"
#include "tessa_diagnostics/reporter.h"

namespace sorvik_reporter {
namespace {

using kv_db::KvPair;

// A tree that yields fixed pairs.
class FixtureTree final : public sorvik_runtime_core::keypath::KeypathAccess {
 public:
  explicit FixtureTree(std::vector<KvPair> pairs) : pairs_(std::move(pairs)) {}
  const sorvik_runtime_core::store::StateStore& store_ref() const override { return store_; }
  sorvik_runtime_core::store::StateStore& store_mut() override { return store_; }
  // The diagnostic does not ask for defaults or storage kinds, so this and get_storage simply
  // refuse every keypath.
  std::expected<std::string, kv_db::error::Error> get_raw_default(std::string_view) const override {
    return std::unexpected(kv_db::error::InvalidKeypath{});
  }
  std::expected<sorvik_runtime_core::store::StorageKind, kv_db::error::Error> get_storage(
      std::string_view) const override {
    return std::unexpected(kv_db::error::InvalidKeypath{});
  }
  sorvik_runtime_core::keypath::Iter iter() const override { return sorvik_runtime_core::keypath::Iter(pairs_); }

 private:
  std::vector<KvPair> pairs_;
  // Exists only so that the two store accessors have something to return; iter() reads `pairs_`
  // and ignores it.
  sorvik_runtime_core::store::StateStore store_ = sorvik_runtime_core::store::StateStore::in_memory();
};

// Built once and shared by the cases. StateSync::run takes a reporter but does not use it, so
// sharing it carries nothing from one case to the next.
const tessa_diagnostics::Reporter& reporter() {
  static const auto made = tessa_diagnostics::Reporter::create(
      *tessa_identity::AppInfo::from_bundle_id_str("com.tessa-hq.TessaronDrennor", "1.0", "1"));
  return *made;
}

TEST(StateSyncJson, SortedDecodedValuesWithoutTheSecretOrWhatDoesNotDecode) {
  // Deliberately out of order, so the sorted output below cannot come from the input order.
  const std::vector<KvPair> pairs = {
      {"video.quality", "{\"z\":1,\"a\":[true,null]}"},
      {"connectivity.secret", "\"hunter2\""},
      {"__def__connectivity.secret", "\"hunter3\""},
      {"connectivity.peer_name", "\"Studio\""},
      {"__version", "3"},
      {"drawing.broken", "{not json"},
      {"_single", "0.5"},
  };
  // Has to exist before the call, or the error line for "drawing.broken" would be missed.
  sorvik_utils::log::ScopedCapture capture;
  const auto json = diagnostics::state_sync_json(pairs);
  ASSERT_TRUE(json);
  // Byte order puts '_' (0x5F) before the lowercase letters, so "__version" precedes "_single" and
  // both precede "connectivity.peer_name".
  EXPECT_EQ(*json, R"({
  "__version": 3,
  "_single": 0.5,
  "connectivity.peer_name": "Studio",
  "video.quality": {
    "a": [
      true,
      null
    ],
    "z": 1
  }
})");
  EXPECT_EQ(json->find("hunter2"), std::string::npos);
  // This search also covers the default's key, which contains the same text after its "__def__"
  // prefix.
  EXPECT_EQ(json->find("connectivity.secret"), std::string::npos);
  bool named = false;
  for (const auto& r : capture.records()) {
    // Only the start and end of the message are compared; the reader's own wording and the data
    // length lie between them.
    named |=
        r.level == sorvik_utils::log::Level::Error &&
        r.message.starts_with("failed to get StateSync value for key drawing.broken: error deserializing data: ") &&
        r.message.ends_with(", skipping entry...");
  }
  EXPECT_TRUE(named);
}

TEST(StateSyncDiagnostic, AnEmptyTreeIsTwoBraces) {
  const FixtureTree empty(std::vector<KvPair>{});
  const FixtureTree one(std::vector<KvPair>{{"a.b", "true"}});
  struct Case {
    const FixtureTree* tree;
    std::string bytes;
  };
  // The cases hold pointers and StateSync borrows the tree, so both trees are locals that outlive
  // the loop.
  for (const auto& c : {Case{&empty, "{}"}, Case{&one, "{\n  \"a.b\": true\n}"}}) {
    const auto output = diagnostics::StateSync(*c.tree).run(reporter());
    ASSERT_TRUE(output);
    EXPECT_EQ(output->name, "StateSync.json");
    EXPECT_EQ(std::get<tessa_diagnostics::Data>(output->data).bytes, c.bytes);
  }
}

}  // namespace
}  // namespace sorvik_reporter
