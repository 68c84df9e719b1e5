// The generated key tables against the node listing, and every row written on a real tree.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>

#include "app/libs/RuntimeSystem_v2/Global/tests/tr_tree_fixture.h"
#include "framework/Foundation/qx_string_utils.h"
#include "framework/Runtime/qx_core_custom_type_processor.h"
#include "sorvik_utils/json/reader.h"

namespace app::runtime_system::tree_test {
namespace {

using sorvik_utils::json::Value;

std::string declaredColumn(const TRKeyRow& row) {
  std::string type = row.declaredType();
  if (row.access == TRAccess::RO) type += ", read-only";
  return type;
}

std::vector<std::string> generatedListing(const TRGlobal& root) {
  std::vector<std::string> out;
  for (const auto& listed : allNodes(root)) {
    for (const auto& row : listed.rows) {
      std::ostringstream line;
      line << listed.className << '\t' << row.property << '\t' << declaredColumn(row) << '\t'
           << storeAccessName(row.kind) << '\t' << listed.node->keypathForKey(row.property);
      out.push_back(line.str());
    }
  }
  return out;
}

std::vector<std::string> goldenListing() {
  std::ifstream file(std::string(TR_TREE_FIXTURES) + "/state_tree_keys.tsv");
  std::vector<std::string> out;
  for (std::string line; std::getline(file, line);) {
    if (!line.empty()) out.push_back(line);
  }
  return out;
}

TEST_F(TreeTest, GeneratedKeyTablesEqualTheListing) {
  const auto golden = goldenListing();
  ASSERT_FALSE(golden.empty());
  EXPECT_EQ(generatedListing(*root), golden);
}

// A value unlike the row's current one that the store's type takes, and the JSON it then holds.
struct Sample {
  TRRowValue value;
  Value json;
};

Sample sampleFor(const TRKeyRow& row, const QXCoreStateSystem& node, const std::string& keypath) {
  using framework::runtime::QXCoreCustomTypeProcessor;
  const TRRowValue current = row.get(node);
  switch (row.kind) {
    case QXStoreKind::Bool: {
      const bool flipped = !std::get<bool>(current);
      return {flipped, Value(flipped)};
    }
    case QXStoreKind::Unsigned: {
      // Most unsigned keys are small enumerations in the store; the layout is a four-letter code.
      std::uint64_t next = std::get<std::uint64_t>(current) == 0 ? 1 : 0;
      if (keypath == "keyboard.layout") next = 1230196512;
      return {next, Value(next)};
    }
    case QXStoreKind::Signed: {
      const std::int64_t next = std::get<std::int64_t>(current) == 0 ? 1 : 0;
      return {next, Value(next)};
    }
    case QXStoreKind::Float: return {0.5f, Value(0.5)};
    case QXStoreKind::Text: return {std::optional<std::string>("walk"), Value("walk")};
    case QXStoreKind::Rect: {
      const CGRect rect{{1, 2}, {30, 40}};
      return {rect, QXCoreCustomTypeProcessor::JSONForRect(rect)};
    }
    case QXStoreKind::Size: {
      const CGSize size{640, 480};
      return {size, QXCoreCustomTypeProcessor::JSONForSize(size)};
    }
    default: return {std::monostate{}, Value()};
  }
}

TEST_F(TreeTest, EveryWritableRowWritesItsKeypathInTheStore) {
  for (const auto& listed : allNodes(*root)) {
    for (const auto& row : listed.rows) {
      const std::string keypath = listed.node->keypathForKey(row.property);
      SCOPED_TRACE(keypath);
      if (row.access == TRAccess::RO) {
        EXPECT_EQ(row.set, nullptr);
        continue;
      }
      ASSERT_NE(row.set, nullptr);
      if (row.kind == QXStoreKind::Entity) continue;  // the entity rows: below
      const auto before = storedJSON(keypath);
      const Sample sample = sampleFor(row, *listed.node, keypath);
      row.set(*listed.node, sample.value);
      const auto after = storedJSON(keypath);
      if (row.kind == QXStoreKind::Unsupported) {
        EXPECT_EQ(after, before) << "a key without store type is never written";
        continue;
      }
      ASSERT_TRUE(after) << "not stored";
      const auto parsed = sorvik_utils::json::reader::parse(*after);
      ASSERT_TRUE(parsed) << *after;
      EXPECT_EQ(*parsed, sample.json) << *after;
      EXPECT_EQ(row.get(*listed.node), sample.value) << "reads back";
    }
  }
}

// An entity of no class, standing for "whatever the row's class makes of this JSON".
class JSONOnly final : public framework::runtime::QXCoreJSONProperty {
 public:
  explicit JSONOnly(Value json) : json_(std::move(json)) {}
  Value coreJSONObject() const override { return json_; }

 private:
  Value json_;
};

Value withoutNulls(const Value& json) {
  if (const auto* object = json.as_object()) return framework::foundation::dictionaryByRemovingNulls(*object);
  return json;
}

TEST_F(TreeTest, EveryEntityRowWritesItsEntitysJSON) {
  for (const auto& listed : allNodes(*root)) {
    for (const auto& row : listed.rows) {
      if (row.kind != QXStoreKind::Entity) continue;
      const std::string keypath = listed.node->keypathForKey(row.property);
      SCOPED_TRACE(keypath);
      auto entity = std::get<std::shared_ptr<const framework::runtime::QXCoreJSONProperty>>(row.get(*listed.node));
      if (row.access == TRAccess::RO) {
        EXPECT_NE(entity, nullptr) << "the store's defaults read";
        continue;
      }
      // A key without a value gets the row class's entity made from no members.
      if (!entity) {
        row.set(*listed.node, std::make_shared<JSONOnly>(sorvik_utils::json::Object{}));
        entity = std::get<std::shared_ptr<const framework::runtime::QXCoreJSONProperty>>(row.get(*listed.node));
      }
      ASSERT_NE(entity, nullptr) << "an entity of no members is stored";
      row.set(*listed.node, entity);
      const auto after = storedJSON(keypath);
      ASSERT_TRUE(after);
      const auto parsed = sorvik_utils::json::reader::parse(*after);
      ASSERT_TRUE(parsed) << *after;
      EXPECT_EQ(withoutNulls(*parsed), withoutNulls(entity->coreJSONObject())) << *after;
    }
  }
}

// Keys the store types otherwise than the row's call: what a write leaves and a read gives.
TEST_F(TreeTest, KeysTheStoreTypesOtherwiseKeepTheRowsCall) {
  const auto& workspace = *root->workspace();
  workspace.setSidebarPosition(-3);  // a byte in the store: refused
  EXPECT_EQ(storedJSON("workspace.sidebar_position"), "16");
  EXPECT_EQ(workspace.sidebarPosition(), 16);
  workspace.setOptionsKeysPosition(300);
  EXPECT_EQ(storedJSON("workspace.options_keys_position"), "24");

  const auto& video = *root->video();
  video.setDebugOverlayFlags(0x85);
  EXPECT_EQ(storedJSON("video.debug_overlay_flags"), "133") << "a byte through the unsigned 32-bit call";
  EXPECT_EQ(video.debugOverlayFlags(), 0x85);

  // Optional text without a value: the string read fails and answers none.
  EXPECT_EQ(root->connectivity()->currentWifiSsid(), std::nullopt);
  EXPECT_EQ(root->orivane()->screenIdentifier(), std::nullopt);
}

}  // namespace
}  // namespace app::runtime_system::tree_test
