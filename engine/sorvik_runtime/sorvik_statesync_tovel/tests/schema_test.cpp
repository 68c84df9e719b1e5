// The TovelState schema over an in-memory store: its keypath tables at both levels, what an
// opening writes, reset with and without force, the synced lists of each side and the filter
// of a synced observer, and the typed accessors.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "sorvik_runtime/sorvik_statesync_tovel/tovel_state.h"
#include "sorvik_utils/log.h"

namespace sorvik_statesync_tovel {
namespace {

using sorvik_runtime::store::types::Rect;
using sorvik_runtime_core::ffi::ty::Tag;
using sorvik_runtime_core::ffi::ty::Type;
using sorvik_runtime_core::observe::Event;
using sorvik_runtime_core::store::StorageKind;
using sorvik_runtime_core::sync::Origin;

constexpr auto kPersistent = StorageKind::Persistent;
constexpr auto kTemporary = StorageKind::Temporary;

// Opens a fresh in-memory root holding only what the opening itself writes. The check is an EXPECT
// because the function returns a value, which rules out ASSERT.
TovelState open_temporary() {
  auto root = TovelState::temporary();
  EXPECT_TRUE(root.has_value());
  return std::move(*root);
}

// Returns one whole storage as a single JSON text, so a comparison with it also catches keys that
// should not be there.
std::string dump(const TovelState& root, StorageKind kind) {
  auto text = root.store_ref().inner()->as_encoded(kind, false);
  EXPECT_TRUE(text.has_value());
  return text ? *text : std::string();
}

// Gives the raw bytes under a key. "<absent>" is not valid JSON, so it cannot be confused with a
// stored value.
std::string stored(const TovelState& root, std::string_view keypath, StorageKind kind) {
  auto v = root.store_ref().inner()->raw_value_for_key(keypath, kind);
  return v ? *v : "<absent>";
}

// Keys stand in byte order. Both persistent root keys appear twice, as value and as "__def__"
// record, while the version has no record. No nested key appears, because those live in temporary
// storage.
constexpr const char* kPersistentAfterOpen =
    R"({"__def__counter":0,"__def__target_display_id":0,"__version__":1,"counter":0,"target_display_id":0})";
// The nested keys as the reset stores them, in its order.
const std::vector<std::pair<std::string, std::string>> kNestedDefaults = {
    {"focused_input_field.generation", "0"},
    {"focused_input_field.is_focused", "false"},
    {"focused_input_field.id", R"("")"},
    {"focused_input_field.text", R"("")"},
    {"focused_input_field.frame", R"({"x":0.0,"y":0.0,"width":0.0,"height":0.0})"},
    {"focused_input_field.selected_text_range_location", "0"},
    {"focused_input_field.selected_text_range_length", "0"},
};

// Counts the temporary keys before comparing them, so a surplus key fails as well as a missing or
// wrong one.
void expect_nested_defaults(const TovelState& root) {
  std::size_t temporary_keys = 0;
  auto all = root.store_ref().inner()->iter_for_storage(kTemporary);
  while (all.next()) ++temporary_keys;
  EXPECT_EQ(temporary_keys, kNestedDefaults.size());
  for (const auto& [keypath, bytes] : kNestedDefaults) EXPECT_EQ(stored(root, keypath, kTemporary), bytes) << keypath;
}

// Runs each keypath through the default, storage and type lookups and then the value check, so
// that the tables cannot drift apart unnoticed.
TEST(TovelSchema, KeypathTablesAtBothLevels) {
  const TovelState root = open_temporary();
  struct Case {
    const char* keypath;
    std::optional<std::string> raw_default;  // none: InvalidKeypath
    std::optional<StorageKind> storage;      // none: InvalidKeypath
    std::optional<Type> type;                // none: unknown
  };
  const Type u32 = Type::of(Tag::U32);
  // The two version keypaths have a storage and a type but no default, which is why the
  // expectations are separate optionals. The nested version is known to the tables although
  // opening the store writes nothing under it.
  const Case cases[] = {
      {"counter", "0", kPersistent, u32},
      {"target_display_id", "0", kPersistent, u32},
      {"__version__", std::nullopt, kPersistent, u32},
      {"focused_input_field.generation", "0", kTemporary, u32},
      {"focused_input_field.is_focused", "false", kTemporary, Type::of(Tag::Bool)},
      {"focused_input_field.id", R"("")", kTemporary, Type::of(Tag::String)},
      {"focused_input_field.text", R"("")", kTemporary, Type::of(Tag::String)},
      {"focused_input_field.frame", R"({"x":0.0,"y":0.0,"width":0.0,"height":0.0})", kTemporary,
       Type::custom("sorvik_runtime::store::types::Rect")},
      {"focused_input_field.selected_text_range_location", "0", kTemporary, Type::of(Tag::I32)},
      {"focused_input_field.selected_text_range_length", "0", kTemporary, u32},
      {"focused_input_field.__version__", std::nullopt, kPersistent, u32},
      // Unknown to every table.
      {"focused_input_field", std::nullopt, std::nullopt, std::nullopt},
      {"focused_input_field.frame.x", std::nullopt, std::nullopt, std::nullopt},
      {"focused_input_field.", std::nullopt, std::nullopt, std::nullopt},
      {"Counter", std::nullopt, std::nullopt, std::nullopt},
      {"", std::nullopt, std::nullopt, std::nullopt},
      {"counter.x", std::nullopt, std::nullopt, std::nullopt},
      {"Focused_input_field.text", std::nullopt, std::nullopt, std::nullopt},
      {"focused_input_field.Text", std::nullopt, std::nullopt, std::nullopt},
      {"other.text", std::nullopt, std::nullopt, std::nullopt},
      {"__def__counter", std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.keypath);
    const auto raw_default = root.get_raw_default(c.keypath);
    if (c.raw_default) {
      ASSERT_TRUE(raw_default.has_value());
      EXPECT_EQ(*raw_default, *c.raw_default);
    } else {
      ASSERT_FALSE(raw_default.has_value());
      EXPECT_TRUE(raw_default.error().is_invalid_keypath());
    }
    const auto storage = root.get_storage(c.keypath);
    if (c.storage) {
      ASSERT_TRUE(storage.has_value());
      EXPECT_EQ(*storage, *c.storage);
    } else {
      ASSERT_FALSE(storage.has_value());
      EXPECT_TRUE(storage.error().is_invalid_keypath());
    }
    // Compares optionals, so an unknown keypath must give an empty result here and not an error.
    EXPECT_EQ(root.get_type(c.keypath), c.type);
    // The value check knows exactly the keypaths the storage table knows.
    const auto checked = root.check_value(c.keypath, "0");
    // Only the kind of refusal matters. For "focused_input_field.is_focused" the text "0" is
    // refused as a non-boolean, yet the keypath is known, so both sides are false. For "Counter"
    // the keypath itself is refused and both sides are true.
    EXPECT_EQ(!checked && checked.error().is_invalid_keypath(), !c.storage);
  }
}

TEST(TovelSchema, ValueCheckFollowsEachKeysType) {
  const TovelState root = open_temporary();
  struct Case {
    const char* keypath;
    const char* bytes;
    bool accepted;
  };
  // The pairs probe the edge of each type: -3 suits the signed location but not the unsigned
  // length, a quoted "7" is no number, 1 is no boolean, and a rectangle in array form needs all
  // four elements.
  for (const Case& c : {Case{"counter", "7", true}, Case{"counter", "-1", false}, Case{"counter", "\"7\"", false},
                        Case{"__version__", "1", true}, Case{"focused_input_field.is_focused", "true", true},
                        Case{"focused_input_field.is_focused", "1", false},
                        Case{"focused_input_field.selected_text_range_location", "-3", true},
                        Case{"focused_input_field.selected_text_range_length", "-3", false},
                        Case{"focused_input_field.frame", "[1,2,3,4]", true},
                        Case{"focused_input_field.frame", "[1,2,3]", false},
                        Case{"focused_input_field.text", "\"a\"", true}}) {
    SCOPED_TRACE(std::string(c.keypath) + " " + c.bytes);
    EXPECT_EQ(root.check_value(c.keypath, c.bytes).has_value(), c.accepted);
  }
}

TEST(TovelSchema, OpeningANewStoreWritesVersionDefaultsAndRecords) {
  // The capture must be in place before the root is opened, or the messages of the opening would
  // be missed.
  sorvik_utils::log::ScopedCapture log;
  const TovelState root = open_temporary();
  EXPECT_EQ(dump(root, kPersistent), kPersistentAfterOpen);
  expect_nested_defaults(root);
  // A new store gets its version written directly, and this must not be logged as a migration.
  for (const auto& r : log.records()) {
    EXPECT_EQ(r.message.find("successfully migrated"), std::string::npos) << r.message;
  }
}

TEST(TovelSchema, ResetWithAndWithoutForce) {
  // Each pass opens its own root, so the forced reset does not start from what the unforced one
  // left.
  for (const std::uint8_t force : {0, 1}) {
    SCOPED_TRACE(int(force));
    TovelState root = open_temporary();
    root.set_counter(7);
    root.set_target_display_id(42);
    root.focused_input_field.set_text("word");
    root.focused_input_field.set_is_focused(true);
    root.focused_input_field.set_frame(Rect{1, 2, 3, 4});
    auto* inner = root.store_ref().inner().get();
    // Removing the record shows that reset writes it anew; otherwise the "0" found afterwards
    // could be the one from the opening.
    ASSERT_TRUE(inner->remove_key_raw("__def__counter", kPersistent));

    root.reset(force);
    // Persistent values change only under force: 7 stays 7 with flag 0 and becomes 0 with flag 1.
    EXPECT_EQ(root.counter(), force ? 0u : 7u);
    EXPECT_EQ(root.target_display_id(), force ? 0u : 42u);
    EXPECT_EQ(stored(root, "__def__counter", kPersistent), "0") << "default records are rewritten";
    expect_nested_defaults(root);  // whatever the flag
    // Nested keys get their defaults as plain values, without a "__def__" record beside them.
    EXPECT_EQ(stored(root, "__def__focused_input_field.text", kPersistent), "<absent>");
  }
}

// Fixes the order of the writes as observers see it: default records of the root first, then the
// nested keys. The values counter and target_display_id are missing because reset runs without
// force.
TEST(TovelSchema, ResetWritesEveryKeyInOrderAsObservedChanges) {
  TovelState root = open_temporary();
  // Observing starts after the opening, so its writes are not in the list. The nested keys already
  // hold their defaults, yet each still produces an event when it is written again.
  auto observer = root.observe();
  root.reset(0);
  std::vector<std::string> seen;
  while (auto e = observer.try_next()) seen.push_back((*e)->keypath);
  const std::vector<std::string> expected = {
      "__def__counter",
      "__def__target_display_id",
      "focused_input_field.generation",
      "focused_input_field.is_focused",
      "focused_input_field.id",
      "focused_input_field.text",
      "focused_input_field.frame",
      "focused_input_field.selected_text_range_location",
      "focused_input_field.selected_text_range_length",
  };
  EXPECT_EQ(seen, expected);
}

TEST(TovelSchema, SyncedKeysPerSide) {
  const TovelState root = open_temporary();
  const std::vector<std::string> nested = {
      "focused_input_field.generation",
      "focused_input_field.is_focused",
      "focused_input_field.id",
      "focused_input_field.text",
      "focused_input_field.frame",
      "focused_input_field.selected_text_range_location",
      "focused_input_field.selected_text_range_length",
  };
  // Takes head by value and appends the nested keys to that copy, mirroring how the root lists its
  // own keys ahead of those of the node.
  auto with = [&](std::vector<std::string> head) {
    head.insert(head.end(), nested.begin(), nested.end());
    return head;
  };
  // The nested keys are published by the server alone, so the client list holds nothing but
  // counter. Either is the union, with counter before target_display_id.
  EXPECT_EQ(root.synced_keys(Origin::Client), std::vector<std::string>{"counter"});
  EXPECT_EQ(root.synced_keys(Origin::Server), with({"target_display_id"}));
  EXPECT_EQ(root.synced_keys(Origin::Either), with({"counter", "target_display_id"}));
  EXPECT_TRUE(root.focused_input_field.synced_keys(Origin::Client).empty());
  EXPECT_EQ(root.focused_input_field.synced_keys(Origin::Either), nested);

  // A node without prefix lists bare field names.
  const FocusedInputField bare = FocusedInputField::new_uninit(node::StateStore::in_memory(), std::nullopt);
  EXPECT_EQ(bare.synced_keys(Origin::Server).front(), "generation");
}

TEST(TovelSchema, SyncedObserverPassesWholeListedKeypathsOnly) {
  const TovelState root = open_temporary();
  struct Case {
    Origin origin;
    const char* keypath;
    bool passes;
  };
  // Near misses matter most here: ".tex" is shorter than a listed keypath and ".text.more" longer,
  // so a filter that compared prefixes would let one of them through. Default records and the
  // version are never synced, not even those of a listed key.
  const Case cases[] = {
      {Origin::Server, "focused_input_field.text", true},
      {Origin::Server, "target_display_id", true},
      {Origin::Server, "counter", false},
      {Origin::Server, "focused_input_field", false},
      {Origin::Server, "focused_input_field.text.more", false},
      {Origin::Server, "focused_input_field.tex", false},
      {Origin::Server, "__def__target_display_id", false},
      {Origin::Server, "__version__", false},
      {Origin::Client, "counter", true},
      {Origin::Client, "focused_input_field.frame", false},
      {Origin::Client, "target_display_id", false},
      {Origin::Either, "counter", true},
      {Origin::Either, "focused_input_field.selected_text_range_length", true},
      {Origin::Either, "Counter", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.keypath) + " for " + std::to_string(int(c.origin)));
    // Feeds a made-up event straight into the filter, so no write or waiting is needed for the
    // table.
    EXPECT_EQ(root.observe_synced(c.origin).accepts(Event{c.keypath, "0"}), c.passes);
  }

  // And live: a write of an unlisted key is dropped, a listed one comes through.
  auto server = root.observe_synced(Origin::Server);
  // The counter is written first, so if the filter let it pass it would be the event received
  // below.
  root.set_counter(3);
  root.focused_input_field.set_text("hello");
  auto event = server.next_timeout(std::chrono::seconds(1));
  ASSERT_TRUE(event.has_value());
  EXPECT_EQ((*event)->keypath, "focused_input_field.text");
  EXPECT_EQ((*event)->value, R"("hello")");
}

// Three observers of different width watch the same three writes; each must receive its own share
// and none of the others.
TEST(TovelSchema, ObserversOfTheRootAndTheNode) {
  const TovelState root = open_temporary();
  auto node_observer = root.focused_input_field.observe();
  // The key is named relative to the node, but the event carries the full keypath with the node
  // prefix.
  auto key_observer = root.focused_input_field.observe_key("id");
  auto root_key = root.observe_key("counter");
  root.set_counter(1);
  root.focused_input_field.set_generation(2);
  root.focused_input_field.set_id("field-1");

  // The counter write came before this one, so finding generation first shows that the node
  // observer ignores root keys.
  auto first = node_observer.try_next();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ((*first)->keypath, "focused_input_field.generation");
  auto id = key_observer.try_next();
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ((*id)->keypath, "focused_input_field.id");
  // The generation write must not reach an observer of id, so a second event here would mean the
  // filter is too wide.
  EXPECT_FALSE(key_observer.try_next().has_value());
  auto counter = root_key.try_next();
  ASSERT_TRUE(counter.has_value());
  EXPECT_EQ((*counter)->value, "1");
  EXPECT_FALSE(root_key.try_next().has_value());
}

TEST(TovelSchema, TypedAccessorsRoundTripAndCopiesShareTheStore) {
  // The root is const, yet its setters are called through a copy: they write into the shared store
  // and leave the object itself unchanged.
  const TovelState root = open_temporary();
  const TovelState copy = root;  // NOLINT(performance-unnecessary-copy-initialization)
  // Cloned before any write, so the values read from it at the end can only come from a store
  // shared with root.
  auto boxed = root.clone_box();

  // Lies above 2147483647, the largest signed 32-bit value, so it checks that the key stays
  // unsigned all the way.
  copy.set_counter(4'000'000'000u);
  copy.set_target_display_id(69733378);
  const auto& field = copy.focused_input_field;
  field.set_generation(9);
  field.set_is_focused(true);
  field.set_id("search");
  // Mixes a non-ASCII letter with quotes, which have to be escaped in the stored JSON and
  // unescaped on reading.
  field.set_text("héllo \"quoted\"");
  // All four numbers are exact in binary floating point (0.25 is 2^-2), so the comparison after
  // the round trip may demand equality.
  field.set_frame(Rect{10.5f, -2.0f, 300.0f, 0.25f});
  field.set_selected_text_range_location(-1);
  field.set_selected_text_range_length(5);

  EXPECT_EQ(root.counter(), 4'000'000'000u);
  EXPECT_EQ(root.target_display_id(), 69733378u);
  const auto& seen = root.focused_input_field;
  EXPECT_EQ(seen.generation(), 9u);
  EXPECT_TRUE(seen.is_focused());
  EXPECT_EQ(seen.id(), "search");
  EXPECT_EQ(seen.text(), "héllo \"quoted\"");
  EXPECT_EQ(seen.frame(), (Rect{10.5f, -2.0f, 300.0f, 0.25f}));
  EXPECT_EQ(seen.selected_text_range_location(), -1);
  EXPECT_EQ(seen.selected_text_range_length(), 5u);
  // Whole floats keep a decimal part in the stored text, so -2 becomes -2.0.
  EXPECT_EQ(stored(root, "focused_input_field.frame", kTemporary), R"({"x":10.5,"y":-2.0,"width":300.0,"height":0.25})");
  EXPECT_EQ(stored(root, "counter", kPersistent), "4000000000");

  ASSERT_TRUE(boxed->get_raw("focused_input_field.id").has_value());
  EXPECT_EQ(*boxed->get_raw("focused_input_field.id"), R"("search")");
  // The any holds a const TovelState pointer, and the cast must name exactly that type, const
  // included; any_cast by value throws on a mismatch.
  const auto* back = std::any_cast<const TovelState*>(boxed->as_any());
  ASSERT_NE(back, nullptr);
  EXPECT_EQ(back->counter(), 4'000'000'000u);
}

TEST(TovelSchema, GetterOfBytesOfAnotherTypeGivesTheDefault) {
  TovelState root = open_temporary();
  // set_raw does not compare the bytes with the type of the key, so well-formed JSON of the wrong
  // type gets into the store. The typed getter cannot decode it and falls back to the default
  // instead of failing.
  ASSERT_TRUE(root.set_raw("counter", R"("seven")").has_value());
  ASSERT_TRUE(root.set_raw("focused_input_field.frame", "[1,2]").has_value());
  EXPECT_EQ(root.counter(), 0u);
  // Two elements are too few for a rectangle, and the result is the whole default, not a partly
  // filled one.
  EXPECT_EQ(root.focused_input_field.frame(), Rect{});
  // The setter stores the good value over it.
  root.set_counter(2);
  EXPECT_EQ(root.counter(), 2u);
}

TEST(TovelSchema, KeypathAccessRules) {
  TovelState root = open_temporary();
  // set_raw takes any one JSON value for a stored key, "__version__" included.
  auto replaced = root.set_raw("__version__", R"("x")");
  ASSERT_TRUE(replaced.has_value());
  // On success set_raw returns the bytes it replaced, here the version written when the store was
  // opened.
  EXPECT_EQ(*replaced, "1");
  EXPECT_EQ(stored(root, "__version__", kPersistent), R"("x")");
  // The version has no default to return to, so the reset reports an invalid keypath although
  // reading and writing work.
  EXPECT_TRUE(root.reset_default("__version__").error().is_invalid_keypath());

  // A known keypath under which nothing is stored is not created.
  ASSERT_TRUE(root.store_ref().inner()->remove_key_raw("focused_input_field.id", kTemporary));
  EXPECT_TRUE(root.set_raw("focused_input_field.id", R"("a")").error().is_invalid_keypath());
  EXPECT_TRUE(root.reset_default("focused_input_field.id").error().is_invalid_keypath());
  EXPECT_TRUE(root.get_raw("focused_input_field.id").error().is_invalid_keypath());
  EXPECT_TRUE(root.get_raw("nope").error().is_invalid_keypath());

  root.focused_input_field.set_text("x");
  // The counterpart to the removed key: text is still stored, so resetting it works and brings
  // back the empty default.
  ASSERT_TRUE(root.reset_default("focused_input_field.text").has_value());
  EXPECT_EQ(root.focused_input_field.text(), "");
}

}  // namespace
}  // namespace sorvik_statesync_tovel
