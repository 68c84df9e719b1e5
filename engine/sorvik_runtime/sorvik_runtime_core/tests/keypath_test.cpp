// The provided keypath operations, the reset rule of one property and the type tags.
#include <gtest/gtest.h>

#include <vector>

#include "sorvik_runtime/sorvik_runtime_core/ffi/table_root.h"
#include "sorvik_runtime/sorvik_runtime_core/tests/storage_kinds.h"

namespace sorvik_runtime_core {
namespace {

using ffi::table_root::entry;
using store::StateStore;
using testing::P;
using testing::T;

// The smallest table that covers both kinds: "p" is persistent with default 1 and "t" is temporary
// with default true. The migration does nothing and reports success.
struct Schema {
  static constexpr std::uint32_t kSchemaVersion = 1;
  static constexpr std::string_view kTypeName = "test::KeypathRoot";
  static const std::vector<ffi::table_root::Entry>& entries() {
    // Built once on the first call and kept until the program ends, so the returned reference
    // stays valid.
    static const std::vector<ffi::table_root::Entry> table{entry("p", P, std::uint32_t{1}), entry("t", T, true)};
    return table;
  }
  static std::expected<void, migration::Error> migrate(StateStore&, std::uint32_t) { return {}; }
};
using Root = ffi::table_root::TableRoot<Schema>;

// The root looks up the storage kind of a key in its table and then uses that database alone. A
// "p" placed in the temporary database is therefore invisible, and building the root over an empty
// store does not fill in the defaults.
TEST(KeypathAccess, ReadsAndWritesTheKeypathsOwnDatabaseOnly) {
  Root root(StateStore::in_memory());
  auto& store = *root.store_ref().inner();
  ASSERT_TRUE(store.set_raw_value_for_key("p", "5", T).has_value());  // the other database
  EXPECT_TRUE(root.get_raw("p").error().is_invalid_keypath());
  EXPECT_TRUE(root.set_raw("p", "6").error().is_invalid_keypath()) << "set_raw never creates a key";
  EXPECT_TRUE(root.reset_default("p").error().is_invalid_keypath());
  EXPECT_FALSE(store.contains_key("p", P));
  EXPECT_TRUE(root.get_raw("nope").error().is_invalid_keypath());

  // set_raw replaces values but does not create them, so "t" must exist first. The observer is
  // registered after this write, which leaves the event of set_raw as the one it receives.
  ASSERT_TRUE(store.set_raw_value_for_key("t", "false", T).has_value());
  auto observer = store.observe_prefix("");
  EXPECT_EQ(root.set_raw("t", "true").value(), "false");
  EXPECT_EQ(root.get_raw("t").value(), "true");
  EXPECT_TRUE(observer.try_next().has_value());
  // reset_default also needs an existing value; it then puts back the table's default, so 9
  // becomes 1.
  ASSERT_TRUE(store.set_raw_value_for_key("p", "9", P).has_value());
  ASSERT_TRUE(root.reset_default("p").has_value());
  EXPECT_EQ(root.get_raw("p").value(), "1");
}

// The temporary key is written first, so the expected order can come only from the storage kinds
// and not from the order of the writes.
TEST(KeypathAccess, IterationYieldsPersistentPairsFirstFromEitherEnd) {
  Root root(StateStore::in_memory());
  auto& store = *root.store_ref().inner();
  ASSERT_TRUE(store.set_raw_value_for_key("t", "true", T).has_value());
  ASSERT_TRUE(store.set_raw_value_for_key("p", "1", P).has_value());
  auto it = root.iter();
  EXPECT_EQ(it.next()->key, "p");
  EXPECT_EQ(it.next()->key, "t");
  EXPECT_FALSE(it.next().has_value());
  auto back = root.iter();
  EXPECT_EQ(back.next_back()->key, "t");
  EXPECT_EQ(back.next_back()->key, "p");
  // Both ends consume the same range: after two steps from the back nothing is left for the front.
  EXPECT_FALSE(back.next().has_value());
}

// The first call finds nothing and writes both the value and its "__def__" record. After the value
// is set to 2, a call with default 3 and a last argument of 0 updates the record to 3 but keeps
// the 2; the same call with 1 also overwrites the value with 3.
TEST(Reset, PersistentPropertiesGetARecordAndKeepTheirValueUnlessForced) {
  auto store = StateStore::in_memory();
  auto& inner = *store.inner();
  reset::reset_property(inner, "a.b", P, "1", 0);
  EXPECT_EQ(inner.raw_value_for_key("__def__a.b", P).value(), "1");
  EXPECT_EQ(inner.raw_value_for_key("a.b", P).value(), "1");
  ASSERT_TRUE(inner.set_raw_value_for_key("a.b", "2", P).has_value());
  reset::reset_property(inner, "a.b", P, "3", 0);
  EXPECT_EQ(inner.raw_value_for_key("a.b", P).value(), "2");
  EXPECT_EQ(inner.raw_value_for_key("__def__a.b", P).value(), "3");
  reset::reset_property(inner, "a.b", P, "3", 1);
  EXPECT_EQ(inner.raw_value_for_key("a.b", P).value(), "3");
  reset::reset_property(inner, "t", T, "true", 0);
  EXPECT_EQ(inner.raw_value_for_key("t", T).value(), "true");
  // A temporary property gets its value but no record of its default.
  EXPECT_FALSE(inner.contains_key("__def__t", P));
  // A default that is not JSON throws instead of returning an error.
  EXPECT_THROW(reset::reset_property(inner, "x", P, "not json", 1), std::logic_error);
}

// A custom type shows its name inside "Custom(...)", while name() gives the bare name. Vectors get
// a name built from the name of their element type.
TEST(Types, TextForms) {
  using ffi::ty::Tag;
  using ffi::ty::Type;
  EXPECT_EQ(Type::of(Tag::Bool).to_string(), "bool");
  EXPECT_EQ(Type::of(Tag::String).to_string(), "String");
  EXPECT_EQ(Type::custom("sorvik_runtime::store::types::Rect").to_string(),
            "Custom(sorvik_runtime::store::types::Rect)");
  EXPECT_EQ(ffi::ty::KnownType<std::vector<std::string>>::ffi_type().name(), "alloc::vec::Vec<String>");
  EXPECT_EQ(ffi::ty::KnownType<char32_t>::ffi_type().tag(), Tag::Char);
  EXPECT_EQ(ffi::ty::KnownType<std::int8_t>::ffi_type().tag(), Tag::I8);
}

}  // namespace
}  // namespace sorvik_runtime_core
