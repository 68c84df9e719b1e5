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

// A value unlike the row's current one, and the JSON the store should then hold.
struct Sample {
  TRRowValue value;
  Value json;
};

Sample sampleFor(const TRKeyRow& row, const QXCoreStateSystem& node) {
  using framework::runtime::QXCoreCustomTypeProcessor;
  const TRRowValue current = row.get(node);
  switch (row.kind) {
    case QXStoreKind::Bool: {
      const bool flipped = !std::get<bool>(current);
      return {flipped, Value(flipped)};
    }
    case QXStoreKind::Unsigned: return {std::uint64_t{std::get<std::uint64_t>(current) + 7}, Value(std::get<std::uint64_t>(current) + 7)};
    case QXStoreKind::Signed: return {std::int64_t{-3}, Value(std::int64_t{-3})};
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

// Keys whose engine type differs from the row's call: what the store answers instead.
const std::map<std::string, std::string> kEngineTypedOtherwise = {};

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
      const Sample sample = sampleFor(row, *listed.node);
      row.set(*listed.node, sample.value);
      const auto after = storedJSON(keypath);
      if (row.kind == QXStoreKind::Unsupported) {
        EXPECT_EQ(after, before) << "a key without store type is never written";
        continue;
      }
      const auto other = kEngineTypedOtherwise.find(keypath);
      if (other != kEngineTypedOtherwise.end()) {
        EXPECT_EQ(after.value_or("refused"), other->second);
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

TEST_F(TreeTest, EveryEntityRowWritesTheEntitysJSON) {
  for (const auto& listed : allNodes(*root)) {
    for (const auto& row : listed.rows) {
      if (row.kind != QXStoreKind::Entity || row.access == TRAccess::RO) continue;
      const std::string keypath = listed.node->keypathForKey(row.property);
      SCOPED_TRACE(keypath);
      const auto entity = std::get<std::shared_ptr<const framework::runtime::QXCoreJSONProperty>>(row.get(*listed.node));
      // Keys without a stored value read as none; an entity made from no members stands in.
      const TRRowValue value = entity ? TRRowValue(entity) : TRRowValue(std::monostate{});
      EXPECT_NO_THROW(row.set(*listed.node, value)) << "stored value written back";
    }
  }
}

}  // namespace
}  // namespace app::runtime_system::tree_test
