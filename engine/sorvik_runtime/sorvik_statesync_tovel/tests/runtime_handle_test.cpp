// TovelState behind a runtime handle, driven through the exported state functions: typed and
// JSON access to keys of the root and of the nested node, "__version__", unknown keypaths, type
// records, the synced subscriber of each side and the full reset.
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "sorvik/runtime.h"
#include "sorvik_ffi/core/tests/outcome.h"
#include "sorvik_runtime/sorvik_runtime_core/ffi/runtime.h"
#include "sorvik_runtime/sorvik_statesync_tovel/tovel_state.h"

namespace sorvik_statesync_tovel {
namespace {

using sorvik_ffi_core::testing::Outcome;
using sorvik_ffi_core::testing::take;

// Each test gets a fresh in-memory root, so no test sees keys written by another. Loops inside one
// test do share the root, and values written in one pass are still there in the next.
class TovelHandle : public ::testing::Test {
 protected:
  void SetUp() override {
    auto root = TovelState::temporary();
    ASSERT_TRUE(root.has_value());
    // The root is moved into the handle; from here on the tests reach it only through handle_,
    // which TearDown releases.
    handle_ = sorvik_runtime_core::ffi::runtime::into_handle(std::move(*root));
  }
  void TearDown() override { sorvik_runtime_free(handle_); }

  // Reads a key as JSON text and copies it into a std::string before the C string is given back,
  // so callers have nothing to free. The check is an EXPECT because ASSERT cannot be used in a
  // function that returns a value; a failed read is recorded and yields an empty string if out was
  // left null.
  std::string json(const char* keypath) {
    char* out = nullptr;
    EXPECT_EQ(take(sorvik_runtime_get_json(handle_, keypath, &out)).code, SorvikResultSuccess) << keypath;
    std::string s = out ? out : "";
    sorvik_string_free(out);
    return s;
  }

  // Stays null when SetUp stops early. Googletest still runs TearDown in that case.
  sorvik_runtime_handle* handle_ = nullptr;
};

TEST_F(TovelHandle, RootKeysReadAndWriteAsUnsigned32) {
  for (const char* key : {"counter", "target_display_id"}) {
    SCOPED_TRACE(key);
    // Starts at a value that is not the default, so reading 0 proves the call really wrote to v.
    std::uint32_t v = 99;
    ASSERT_EQ(take(sorvik_runtime_get_u32(handle_, key, &v)).code, SorvikResultSuccess);
    EXPECT_EQ(v, 0u);
    bool is_default = false;
    ASSERT_EQ(take(sorvik_runtime_is_default(handle_, key, &is_default)).code, SorvikResultSuccess);
    EXPECT_TRUE(is_default);
    // The largest 32-bit unsigned value, 2^32 - 1, which a detour through a signed 32-bit integer
    // would not preserve.
    ASSERT_EQ(take(sorvik_runtime_set_u32(handle_, key, 4'294'967'295u)).code, SorvikResultSuccess);
    ASSERT_EQ(take(sorvik_runtime_get_u32(handle_, key, &v)).code, SorvikResultSuccess);
    EXPECT_EQ(v, 4'294'967'295u);
    ASSERT_EQ(take(sorvik_runtime_is_default(handle_, key, &is_default)).code, SorvikResultSuccess);
    EXPECT_FALSE(is_default);
    EXPECT_EQ(take(sorvik_runtime_reset_default(handle_, key)).code, SorvikResultSuccess);
    EXPECT_EQ(json(key), "0");
  }
}

TEST_F(TovelHandle, NestedKeysOfEachType) {
  const char* const text = "focused_input_field.text";
  ASSERT_EQ(take(sorvik_runtime_set_str(handle_, text, "Grüße")).code, SorvikResultSuccess);
  char* s = nullptr;
  ASSERT_EQ(take(sorvik_runtime_get_str(handle_, text, &s)).code, SorvikResultSuccess);
  EXPECT_STREQ(s, "Grüße");
  sorvik_string_free(s);

  // Starts as the opposite of the expected default, so an untouched output would fail the check.
  bool focused = true;
  ASSERT_EQ(take(sorvik_runtime_get_bool(handle_, "focused_input_field.is_focused", &focused)).code, SorvikResultSuccess);
  EXPECT_FALSE(focused);
  ASSERT_EQ(take(sorvik_runtime_set_bool(handle_, "focused_input_field.is_focused", true)).code, SorvikResultSuccess);
  EXPECT_EQ(json("focused_input_field.is_focused"), "true");

  // A negative location is legal because this key is signed, unlike the length key.
  ASSERT_EQ(take(sorvik_runtime_set_i32(handle_, "focused_input_field.selected_text_range_location", -5)).code,
            SorvikResultSuccess);
  std::int32_t location = 0;
  ASSERT_EQ(take(sorvik_runtime_get_i32(handle_, "focused_input_field.selected_text_range_location", &location)).code,
            SorvikResultSuccess);
  EXPECT_EQ(location, -5);

  // The frame is custom: JSON in either accepted form, read back as stored.
  EXPECT_EQ(json("focused_input_field.frame"), R"({"x":0.0,"y":0.0,"width":0.0,"height":0.0})");
  // The array form is accepted for a rectangle and kept byte for byte: the spaces survive and
  // nothing is rewritten into the object form.
  ASSERT_EQ(take(sorvik_runtime_set_json(handle_, "focused_input_field.frame", "[1, 2, 3, 4]")).code, SorvikResultSuccess);
  EXPECT_EQ(json("focused_input_field.frame"), "[1, 2, 3, 4]");
  bool is_default = true;
  ASSERT_EQ(take(sorvik_runtime_is_default(handle_, "focused_input_field.frame", &is_default)).code, SorvikResultSuccess);
  EXPECT_FALSE(is_default);
  // Three elements cannot fill the four members, so the value check refuses the text before it
  // replaces the stored one.
  const Outcome wrong = take(sorvik_runtime_set_json(handle_, "focused_input_field.frame", "[1, 2, 3]"));
  EXPECT_EQ(wrong.code, SorvikResultStateSyncError);
  EXPECT_EQ(json("focused_input_field.frame"), "[1, 2, 3, 4]") << "a refused value leaves the stored one";

  // Each successful get_type call hands out a record that must be freed, so the pointer is
  // released before it is reused for the second key.
  SorvikType* type = nullptr;
  ASSERT_EQ(take(sorvik_runtime_get_type(handle_, "focused_input_field.frame", &type)).code, SorvikResultSuccess);
  EXPECT_EQ(type->tag, static_cast<std::uint32_t>(SorvikTypeCustom));
  EXPECT_STREQ(type->name, "sorvik_runtime::store::types::Rect");
  sorvik_runtime_type_free(type);
  ASSERT_EQ(take(sorvik_runtime_get_type(handle_, "focused_input_field.selected_text_range_length", &type)).code,
            SorvikResultSuccess);
  EXPECT_EQ(type->tag, static_cast<std::uint32_t>(SorvikTypeU32));
  sorvik_runtime_type_free(type);

  // Through the handle the framework's copy of the root sees the writes at once.
  auto* root = handle_->runtime->downcast<TovelState>();
  // The pointer is dereferenced next, so a downcast that finds another type has to end the test
  // here.
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->focused_input_field.text(), "Grüße");
}

TEST_F(TovelHandle, VersionKeyAndUnknownKeypaths) {
  std::uint32_t version = 0;
  ASSERT_EQ(take(sorvik_runtime_get_u32(handle_, "__version__", &version)).code, SorvikResultSuccess);
  EXPECT_EQ(version, 1u);
  // The version can be read and written like an ordinary u32 key, but it has no default, so asking
  // whether it is default or resetting it is an error.
  EXPECT_EQ(take(sorvik_runtime_set_u32(handle_, "__version__", 1)).code, SorvikResultSuccess);
  bool is_default = false;
  EXPECT_EQ(take(sorvik_runtime_is_default(handle_, "__version__", &is_default)).code, SorvikResultStateSyncError);
  EXPECT_EQ(take(sorvik_runtime_reset_default(handle_, "__version__")).code, SorvikResultStateSyncError);

  // None of these is a key of its own: the node without a field, a member inside a stored value, a
  // wrong capital, and a default record, which lies in the store but is not reachable by keypath.
  for (const char* unknown : {"", "focused_input_field", "focused_input_field.frame.x", "Counter", "__def__counter"}) {
    SCOPED_TRACE(unknown);
    std::uint32_t v = 0;
    EXPECT_EQ(take(sorvik_runtime_get_u32(handle_, unknown, &v)).msg, "given keypath is invalid");
    EXPECT_EQ(take(sorvik_runtime_set_u32(handle_, unknown, 1)).msg, "given keypath is invalid");
    SorvikType* type = nullptr;
    EXPECT_EQ(take(sorvik_runtime_get_type(handle_, unknown, &type)).msg, "given keypath is invalid");
    // A failed lookup leaves the output pointer alone, so there is nothing to free.
    EXPECT_EQ(type, nullptr);
  }
}

TEST_F(TovelHandle, SyncedSubscriberOfEachSide) {
  struct Case {
    std::uint32_t origin;
    const char* expected;  // the first keypath that comes through, none: nothing
  };
  // All three cases make the same writes in the same order: version, counter, id. Client and
  // Either therefore see counter first, while Server must skip two events before id comes through.
  // By the Either pass counter already holds 1, so the case also shows that writing an equal value
  // still sends an event.
  for (const Case& c : {Case{SorvikOriginClient, "counter"}, Case{SorvikOriginServer, "focused_input_field.id"},
                        Case{SorvikOriginEither, "counter"}}) {
    SCOPED_TRACE(c.origin);
    sorvik_runtime_filtered_observer* observer = nullptr;
    // The subscriber has to exist before the writes, because the events it waits for are sent by
    // them.
    ASSERT_EQ(take(sorvik_runtime_synced_subscriber_new(handle_, c.origin, &observer)).code, SorvikResultSuccess);
    ASSERT_EQ(take(sorvik_runtime_set_json(handle_, "__version__", "1")).code, SorvikResultSuccess);
    ASSERT_EQ(take(sorvik_runtime_set_u32(handle_, "counter", 1)).code, SorvikResultSuccess);
    ASSERT_EQ(take(sorvik_runtime_set_str(handle_, "focused_input_field.id", "f")).code, SorvikResultSuccess);
    SorvikStateSyncEvent* event = nullptr;
    ASSERT_EQ(take(sorvik_runtime_filtered_observer_recv_timeout(observer, 1000, &event)).code, SorvikResultSuccess);
    ASSERT_NE(event, nullptr);
    EXPECT_STREQ(event->keypath, c.expected);
    // Converting one side to std::string makes this a comparison of text; two plain C strings
    // would be compared by address.
    EXPECT_EQ(event->type->tag, static_cast<std::uint32_t>(c.expected == std::string("counter") ? SorvikTypeU32
                                                                                                : SorvikTypeString));
    sorvik_runtime_event_free(event);
    take(sorvik_runtime_filtered_observer_free(observer));
  }
}

// Sets one persistent and one temporary key before each reset. Without force the persistent 77
// survives, and with force it returns to 0; the temporary generation falls back to 0 either way.
TEST_F(TovelHandle, FullResetPassesItsFlag) {
  for (const std::uint8_t force : {0, 1}) {
    SCOPED_TRACE(int(force));
    ASSERT_EQ(take(sorvik_runtime_set_u32(handle_, "target_display_id", 77)).code, SorvikResultSuccess);
    ASSERT_EQ(take(sorvik_runtime_set_u32(handle_, "focused_input_field.generation", 3)).code, SorvikResultSuccess);
    ASSERT_EQ(take(sorvik_statesync_reset(handle_, force)).code, SorvikResultSuccess);
    EXPECT_EQ(json("target_display_id"), force ? "0" : "77");
    EXPECT_EQ(json("focused_input_field.generation"), "0");
  }
}

}  // namespace
}  // namespace sorvik_statesync_tovel
