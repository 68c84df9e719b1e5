// The runtime interface through the exported functions for typed values, JSON, defaults, types
// and reset, over the test root.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "sorvik_runtime/sorvik_runtime_core/ffi/table_root.h"
#include "sorvik_runtime/sorvik_runtime_core/runtime.h"
#include "sorvik_runtime/sorvik_runtime_core/tests/ffi_support.h"
#include "sorvik_utils/log.h"
#include "sorvik_runtime/sorvik_runtime_core/tests/storage_kinds.h"

namespace sorvik_runtime_core {
namespace {

using namespace testing;
using testing::P;

// One row for each exported function that takes a runtime and a keypath. The void pointer gives
// functions with different third arguments the same signature, so a single loop can drive them
// all.
struct NullCase {
  const char* name;
  std::function<SorvikResult(sorvik_runtime_handle*, const char*, void*)> call;
  const char* third;  // the third pointer's name, or null for the two-pointer functions
};

// Each lambda casts the untyped pointer back to the type its function takes. Setters that take
// their value directly ignore the pointer and pass a fixed value that suits their type. A new
// function of this shape needs a row here, or its argument checks go untested.
std::vector<NullCase> keyed_functions() {
  return {
      {"get_bool", [](auto r, auto k, void* o) { return sorvik_runtime_get_bool(r, k, static_cast<bool*>(o)); }, "out"},
      {"get_f32", [](auto r, auto k, void* o) { return sorvik_runtime_get_f32(r, k, static_cast<float*>(o)); }, "out"},
      {"get_i32", [](auto r, auto k, void* o) { return sorvik_runtime_get_i32(r, k, static_cast<int32_t*>(o)); }, "out"},
      {"get_u32", [](auto r, auto k, void* o) { return sorvik_runtime_get_u32(r, k, static_cast<uint32_t*>(o)); }, "out"},
      {"get_u8", [](auto r, auto k, void* o) { return sorvik_runtime_get_u8(r, k, static_cast<uint8_t*>(o)); }, "out"},
      {"get_str", [](auto r, auto k, void* o) { return sorvik_runtime_get_str(r, k, static_cast<char**>(o)); }, "out"},
      {"get_json", [](auto r, auto k, void* o) { return sorvik_runtime_get_json(r, k, static_cast<char**>(o)); }, "out"},
      {"is_default", [](auto r, auto k, void* o) { return sorvik_runtime_is_default(r, k, static_cast<bool*>(o)); }, "out"},
      {"get_type", [](auto r, auto k, void* o) { return sorvik_runtime_get_type(r, k, static_cast<SorvikType**>(o)); }, "out"},
      {"set_str", [](auto r, auto k, void* o) { return sorvik_runtime_set_str(r, k, static_cast<const char*>(o)); }, "val"},
      {"set_json", [](auto r, auto k, void* o) { return sorvik_runtime_set_json(r, k, static_cast<const char*>(o)); }, "json_str"},
      {"set_json_from_buf", [](auto r, auto k, void* o) { return sorvik_runtime_set_json_from_buf(r, k, static_cast<const uint8_t*>(o), 4); }, "data"},
      {"reset_default", [](auto r, auto k, void*) { return sorvik_runtime_reset_default(r, k); }, nullptr},
      {"set_bool", [](auto r, auto k, void*) { return sorvik_runtime_set_bool(r, k, true); }, nullptr},
      {"set_f32", [](auto r, auto k, void*) { return sorvik_runtime_set_f32(r, k, 1.0f); }, nullptr},
      {"set_i32", [](auto r, auto k, void*) { return sorvik_runtime_set_i32(r, k, 1); }, nullptr},
      {"set_u32", [](auto r, auto k, void*) { return sorvik_runtime_set_u32(r, k, 1); }, nullptr},
      {"set_u8", [](auto r, auto k, void*) { return sorvik_runtime_set_u8(r, k, 1); }, nullptr},
  };
}

// Several arguments are null at once in the first two calls, so the name in the error shows which
// check ran first. With all null the runtime is reported; with only the runtime given, the keypath
// is.
TEST(RuntimeFunctions, PointerArgumentsAreCheckedFirstInOrder) {
  Handle h;
  for (const auto& f : keyed_functions()) {
    SCOPED_TRACE(f.name);
    EXPECT_EQ(take(f.call(nullptr, nullptr, nullptr)), null_arg("runtime"));
    EXPECT_EQ(take(f.call(h, nullptr, nullptr)), null_arg("keypath"));
    if (f.third) {
      // This keypath is not in the schema. Getting the null argument error, and not the invalid
      // keypath one, shows that the third pointer is checked before the keypath is looked up.
      EXPECT_EQ(take(f.call(h, "no.such_key", nullptr)), null_arg(f.third));
    }
  }
  EXPECT_EQ(take(sorvik_statesync_reset(nullptr, 1)), null_arg("state_sync"));
  // Releasing null succeeds, unlike the calls above, so callers may free a handle they never
  // obtained. The type release returns nothing, so this only checks that it accepts null.
  EXPECT_EQ(take(sorvik_runtime_free(nullptr)), kOk);
  sorvik_runtime_type_free(nullptr);
}

// Writes one value of each type and then reads all of them back, so a write that disturbed another
// key would show up. The values sit where a wrong conversion would alter them: 4000000000 is above
// the signed 32-bit maximum of 2147483647, 255 is the largest u8, and -7 needs the sign.
TEST(RuntimeFunctions, EveryTypedValueRoundTrips) {
  Handle h;
  bool b = false;
  float f = 0;
  int32_t i = 0;
  uint32_t u = 0;
  uint8_t u8 = 0;
  char* s = nullptr;
  // Read before anything is written, so the value can only come from the defaults.
  EXPECT_EQ(take(sorvik_runtime_get_f32(h, "drawing.smoothing", &f)), kOk);
  EXPECT_EQ(f, 0.5f) << "defaults are in place";
  EXPECT_EQ(take(sorvik_runtime_set_bool(h, "debug.enabled", true)), kOk);
  // A quarter has an exact binary form, as does the default of one half, so the reads can be
  // compared with plain equality.
  EXPECT_EQ(take(sorvik_runtime_set_f32(h, "drawing.smoothing", 0.25f)), kOk);
  EXPECT_EQ(take(sorvik_runtime_set_i32(h, "drawing.offset", -7)), kOk);
  EXPECT_EQ(take(sorvik_runtime_set_u32(h, "video.fps_limit", 4000000000u)), kOk);
  EXPECT_EQ(take(sorvik_runtime_set_u8(h, "screen.brightness", 255)), kOk);
  // The quotes must be escaped in the stored JSON and unescaped on reading, and the accented
  // letter takes more than one byte in UTF-8.
  EXPECT_EQ(take(sorvik_runtime_set_str(h, "user.name", "Zoë \"z\"")), kOk);
  EXPECT_EQ(take(sorvik_runtime_set_bool(h, "connectivity.connected", true)), kOk);
  EXPECT_EQ(take(sorvik_runtime_get_bool(h, "debug.enabled", &b)), kOk);
  EXPECT_TRUE(b);
  EXPECT_EQ(take(sorvik_runtime_get_f32(h, "drawing.smoothing", &f)), kOk);
  EXPECT_EQ(f, 0.25f);
  EXPECT_EQ(take(sorvik_runtime_get_i32(h, "drawing.offset", &i)), kOk);
  EXPECT_EQ(i, -7);
  EXPECT_EQ(take(sorvik_runtime_get_u32(h, "video.fps_limit", &u)), kOk);
  EXPECT_EQ(u, 4000000000u);
  EXPECT_EQ(take(sorvik_runtime_get_u8(h, "screen.brightness", &u8)), kOk);
  EXPECT_EQ(u8, 255);
  EXPECT_EQ(take(sorvik_runtime_get_str(h, "user.name", &s)), kOk);
  EXPECT_EQ(take_string(s), "Zoë \"z\"");
  EXPECT_EQ(take(sorvik_runtime_get_bool(h, "connectivity.connected", &b)), kOk);
  EXPECT_TRUE(b);
  // This key lives in the temporary store, unlike the others here that are read through P
  // elsewhere. The raw value is JSON text, so the bool appears as the word true.
  EXPECT_EQ(h.store().raw_value_for_key("connectivity.connected", store::StorageKind::Temporary).value(), "true");
}

// A refused write must fail before it touches the store. Each round compares the raw text before
// and after, and the observer then confirms that no change was announced.
TEST(RuntimeFunctions, WritesThatDoNotReadAsTheKeypathsTypeChangeNothing) {
  Handle h;
  // The empty prefix matches every key. The observer has to exist before the first write, since it
  // is there to catch any event the refused writes might send.
  auto observer = h.store().observe_prefix("");
  struct Bad {
    const char* keypath;
    std::function<SorvikResult()> write;
  };
  // Each row breaks its keypath's type in one way: 300 is above the u8 maximum of 255 and -1 is
  // below zero; a bool, a quoted word and 1.5 are not u32 values; a string is not a bool; 128 is
  // just past the i8 maximum of 127; the rectangle lacks three members; an object is not a string;
  // and the last buffer has no closing quote.
  std::vector<Bad> writes{
      {"screen.brightness", [&] { return sorvik_runtime_set_u32(h, "screen.brightness", 300); }},
      {"screen.brightness", [&] { return sorvik_runtime_set_i32(h, "screen.brightness", -1); }},
      {"video.fps_limit", [&] { return sorvik_runtime_set_bool(h, "video.fps_limit", true); }},
      {"debug.enabled", [&] { return sorvik_runtime_set_str(h, "debug.enabled", "true"); }},
      {"video.fps_limit", [&] { return sorvik_runtime_set_json(h, "video.fps_limit", "\"sixty\""); }},
      {"video.fps_limit", [&] { return sorvik_runtime_set_json(h, "video.fps_limit", "1.5"); }},
      {"input.level", [&] { return sorvik_runtime_set_json(h, "input.level", "128"); }},
      {"workspace.frame", [&] { return sorvik_runtime_set_json(h, "workspace.frame", R"({"x":1})"); }},
      {"user.name", [&] { return sorvik_runtime_set_json_from_buf(h, "user.name", reinterpret_cast<const uint8_t*>("{}"), 2); }},
      {"user.name", [&] { return sorvik_runtime_set_json_from_buf(h, "user.name", reinterpret_cast<const uint8_t*>("\"ab"), 3); }},
  };
  for (auto& w : writes) {
    SCOPED_TRACE(w.keypath);
    // Reads through the persistent kind and unwraps the result, so a row added above must name a
    // persistent key that already holds a value.
    const auto before = h.store().raw_value_for_key(w.keypath, P).value();
    auto r = take(w.write());
    EXPECT_EQ(r.code, SorvikResultStateSyncError);
    EXPECT_TRUE(r.msg && r.msg->starts_with("error deserializing data: ")) << (r.msg ? *r.msg : "");
    EXPECT_EQ(h.store().raw_value_for_key(w.keypath, P).value(), before);
  }
  EXPECT_FALSE(observer.try_next().has_value()) << "a refused write sends no event";
  // What counts is whether the value reads as the keypath's type, not which setter carried it.
  // Here 5 fits a u32, while the u32 setter was refused above for 300 on a u8 key.
  EXPECT_EQ(take(sorvik_runtime_set_u8(h, "video.fps_limit", 5)), kOk) << "a u8 reads as a u32";
  // All four members are present this time, so the surrounding spaces, the unusual member order
  // and the whole numbers do not stop it from reading as a rectangle.
  EXPECT_EQ(take(sorvik_runtime_set_json(h, "workspace.frame", R"( {"height":2,"width":2,"y":1,"x":1} )")), kOk);
}

// Covers a store whose content no longer fits the schema: the read fails with the parse error, and
// the caller's variable keeps what it held.
TEST(RuntimeFunctions, AStoredValueOfAnotherTypeIsAnErrorAndOutStaysUntouched) {
  Handle h;
  // The raw setter does no check against the schema, which is how 300 can end up under a u8 key.
  ASSERT_TRUE(h.store().set_raw_value_for_key("screen.brightness", "300", P).has_value());
  // Seven is neither the stored value nor the one written later, so finding it after the failed
  // read proves that nothing was written to out.
  uint8_t out = 7;
  auto r = take(sorvik_runtime_get_u8(h, "screen.brightness", &out));
  EXPECT_EQ(r.code, SorvikResultStateSyncError);
  EXPECT_TRUE(r.msg->starts_with("error deserializing data: invalid value: integer `300`")) << *r.msg;
  EXPECT_EQ(out, 7);
  EXPECT_EQ(take(sorvik_runtime_set_u8(h, "screen.brightness", 9)), kOk) << "a write repairs the value";
  EXPECT_EQ(take(sorvik_runtime_get_u8(h, "screen.brightness", &out)), kOk);
  EXPECT_EQ(out, 9);
}

// A keypath that is not a leaf of the schema and a leaf whose value is gone give the same error.
// Only the type lookup tells them apart, because it depends on the schema alone.
TEST(RuntimeFunctions, UnknownAndAbsentKeypaths) {
  Handle h;
  bool b = false;
  SorvikType* type = nullptr;
  // In order: a name the schema lacks, a branch above a leaf, a path that goes on below a leaf,
  // and the empty path.
  for (const char* keypath : {"no.such_key", "debug", "debug.enabled.x", ""}) {
    SCOPED_TRACE(keypath);
    EXPECT_EQ(take(sorvik_runtime_get_bool(h, keypath, &b)), invalid("given keypath is invalid"));
    EXPECT_EQ(take(sorvik_runtime_set_bool(h, keypath, true)), invalid("given keypath is invalid"));
    EXPECT_EQ(take(sorvik_runtime_set_json(h, keypath, "true")), invalid("given keypath is invalid"));
    EXPECT_EQ(take(sorvik_runtime_reset_default(h, keypath)), invalid("given keypath is invalid"));
    EXPECT_EQ(take(sorvik_runtime_is_default(h, keypath, &b)), invalid("given keypath is invalid"));
    EXPECT_EQ(take(sorvik_runtime_get_type(h, keypath, &type)), invalid("given keypath is invalid"));
  }
  // Takes the value away while the schema still knows the key. Reads, writes and the reset are
  // then all refused, so none of these calls can bring the key back; a setter needs an existing
  // value to replace.
  ASSERT_TRUE(h.store().remove_key_raw("debug.enabled", P).has_value());
  EXPECT_EQ(take(sorvik_runtime_get_bool(h, "debug.enabled", &b)), invalid("given keypath is invalid"));
  EXPECT_EQ(take(sorvik_runtime_set_bool(h, "debug.enabled", true)), invalid("given keypath is invalid"));
  EXPECT_EQ(take(sorvik_runtime_set_json(h, "debug.enabled", "true")), invalid("given keypath is invalid"));
  EXPECT_EQ(take(sorvik_runtime_reset_default(h, "debug.enabled")), invalid("given keypath is invalid"));
  EXPECT_FALSE(h.store().contains_key("debug.enabled", P)) << "never created";
  EXPECT_EQ(take(sorvik_runtime_get_type(h, "debug.enabled", &type)), kOk) << "the type needs no value";
  EXPECT_EQ(type->tag, SorvikTypeBool);
  // The caller owns the type it got from get_type and has to release it.
  sorvik_runtime_type_free(type);
}

// The result for malformed text carries a code but no message. The detail goes to the log, which
// is why the capture is set up before the first call.
TEST(RuntimeFunctions, KeypathsThatAreNotUtf8AreInvalidStrings) {
  Handle h;
  sorvik_utils::log::ScopedCapture capture;
  bool b = false;
  EXPECT_EQ(take(sorvik_runtime_get_bool(h, "a\xff", &b)), (Outcome{SorvikResultInvalidString, std::nullopt}));
  EXPECT_EQ(take(sorvik_runtime_set_json(h, "user.name", "\"\xe2\x82\"")), (Outcome{SorvikResultInvalidString, std::nullopt}));
  EXPECT_EQ(take(sorvik_runtime_set_str(h, "user.name", "\xc0")), (Outcome{SorvikResultInvalidString, std::nullopt}));
  // The byte 0xff can start no sequence, so one byte at index 1 is bad. In the JSON text the quote
  // is index 0, and e2 82 is cut short by the closing quote, giving two bad bytes from index 1.
  // The lone c0 accounts for the message about index 0 checked last.
  EXPECT_EQ(capture.count("invalid c str: invalid utf-8 sequence of 1 bytes from index 1"), 1u);
  EXPECT_EQ(capture.count("invalid c str: invalid utf-8 sequence of 2 bytes from index 1"), 1u);
  // The same two bytes as before, but now the text ends after them. The sequence is therefore
  // reported as incomplete, starting at index 2, and not as invalid.
  EXPECT_EQ(take(sorvik_runtime_reset_default(h, "ab\xe2\x82")), (Outcome{SorvikResultInvalidString, std::nullopt}));
  EXPECT_EQ(capture.count("invalid c str: incomplete utf-8 byte sequence from index 2"), 1u);
  EXPECT_EQ(capture.count("invalid c str: invalid utf-8 sequence of 1 bytes from index 0"), 1u);
}

// The JSON setters keep the caller's text as it is, including outer spaces and the line break,
// instead of parsing it and writing it out again. The typed getter parses that text, so it returns
// only the string inside.
TEST(RuntimeFunctions, JsonIsStoredAndReturnedExactly) {
  Handle h;
  char* s = nullptr;
  EXPECT_EQ(take(sorvik_runtime_set_json(h, "user.name", "  \"x y\"\n")), kOk);
  EXPECT_EQ(take(sorvik_runtime_get_json(h, "user.name", &s)), kOk);
  EXPECT_EQ(take_string(s), "  \"x y\"\n");
  EXPECT_EQ(take(sorvik_runtime_get_str(h, "user.name", &s)), kOk);
  EXPECT_EQ(take_string(s), "x y");
  // The buffer has no terminating zero, and the given length of 2 leaves out the x. Reading one
  // byte too many would give 42x, which is not JSON.
  const uint8_t buf[] = {'4', '2', 'x'};
  EXPECT_EQ(take(sorvik_runtime_set_json_from_buf(h, "video.fps_limit", buf, 2)), kOk) << "exactly the given bytes";
  EXPECT_EQ(take(sorvik_runtime_get_json(h, "video.fps_limit", &s)), kOk);
  EXPECT_EQ(take_string(s), "42");
}

// The escape in the JSON decodes to a real zero byte at index 1. A C string would end there and
// silently lose the b, so the typed read is refused. The JSON form holds the escape as ordinary
// characters and can be returned whole.
TEST(RuntimeFunctions, TextsHoldingAZeroByteCannotBeHandedOut) {
  Handle h;
  sorvik_utils::log::ScopedCapture capture;
  EXPECT_EQ(take(sorvik_runtime_set_json(h, "user.name", "\"a\\u0000b\"")), kOk);
  char* s = nullptr;
  EXPECT_EQ(take(sorvik_runtime_get_str(h, "user.name", &s)), (Outcome{SorvikResultInvalidString, std::nullopt}));
  EXPECT_EQ(s, nullptr);
  EXPECT_EQ(capture.count("error while trying to convert a Core str to a C str: nul byte found in provided data at "
                          "position: 1"),
            1u);
  EXPECT_EQ(take(sorvik_runtime_get_json(h, "user.name", &s)), kOk) << "the stored JSON escapes it";
  EXPECT_EQ(take_string(s), "\"a\\u0000b\"");
}

TEST(RuntimeFunctions, DefaultsResetAndEquality) {
  Handle h;
  bool is_default = false;
  EXPECT_EQ(take(sorvik_runtime_set_i32(h, "drawing.offset", 5)), kOk);
  EXPECT_EQ(take(sorvik_runtime_is_default(h, "drawing.offset", &is_default)), kOk);
  EXPECT_FALSE(is_default);
  EXPECT_EQ(take(sorvik_runtime_reset_default(h, "drawing.offset")), kOk);
  EXPECT_EQ(take(sorvik_runtime_is_default(h, "drawing.offset", &is_default)), kOk);
  EXPECT_TRUE(is_default);
  EXPECT_EQ(take(sorvik_runtime_set_json(h, "workspace.frame", R"({"height":1.0,"width":1.0,"y":0.0,"x":0.0})")), kOk);
  EXPECT_EQ(take(sorvik_runtime_is_default(h, "workspace.frame", &is_default)), kOk);
  EXPECT_TRUE(is_default) << "members in any order";
  EXPECT_EQ(take(sorvik_runtime_set_json(h, "workspace.frame", R"({"x":0,"y":0,"width":1,"height":1})")), kOk);
  EXPECT_EQ(take(sorvik_runtime_is_default(h, "workspace.frame", &is_default)), kOk);
  EXPECT_FALSE(is_default) << "1 and 1.0 differ";
}

// The second argument is the force flag. With 0 only the temporary value goes back to its default;
// with 1 the persistent limit also returns from 30 to 60.
TEST(RuntimeFunctions, TheWholeTreeResets) {
  Handle h;
  EXPECT_EQ(take(sorvik_runtime_set_u32(h, "video.fps_limit", 30)), kOk);
  EXPECT_EQ(take(sorvik_runtime_set_bool(h, "connectivity.connected", true)), kOk);
  EXPECT_EQ(take(sorvik_statesync_reset(h, 0)), kOk);
  uint32_t fps = 0;
  // Starts as true, the value just written, so the later check passes only if the read really
  // stores false.
  bool connected = true;
  EXPECT_EQ(take(sorvik_runtime_get_u32(h, "video.fps_limit", &fps)), kOk);
  EXPECT_EQ(fps, 30u) << "without force a stored persistent value stays";
  EXPECT_EQ(take(sorvik_runtime_get_bool(h, "connectivity.connected", &connected)), kOk);
  EXPECT_FALSE(connected) << "temporary values always reset";
  EXPECT_EQ(take(sorvik_statesync_reset(h, 1)), kOk);
  EXPECT_EQ(take(sorvik_runtime_get_u32(h, "video.fps_limit", &fps)), kOk);
  EXPECT_EQ(fps, 60u);
}

// Checks each type twice: through the exported function, as a tag and an optional name, and on the
// C++ root, as text. Only the custom type carries a name; for the built-in ones the pointer must
// be null.
TEST(RuntimeFunctions, TypesOfTheSchema) {
  Handle h;
  struct Case {
    const char* keypath;
    uint32_t tag;
    const char* name;
    std::string text;
  };
  for (const auto& c : std::vector<Case>{
           {"debug.enabled", SorvikTypeBool, nullptr, "bool"},
           {"drawing.smoothing", SorvikTypeF32, nullptr, "f32"},
           {"drawing.offset", SorvikTypeI32, nullptr, "i32"},
           {"video.fps_limit", SorvikTypeU32, nullptr, "u32"},
           {"screen.brightness", SorvikTypeU8, nullptr, "u8"},
           {"input.level", SorvikTypeI8, nullptr, "i8"},
           {"user.name", SorvikTypeString, nullptr, "String"},
           {"workspace.frame", SorvikTypeCustom, "sorvik_runtime::store::types::Rect",
            "Custom(sorvik_runtime::store::types::Rect)"},
       }) {
    SCOPED_TRACE(c.keypath);
    SorvikType* type = nullptr;
    // Has to be an assertion that stops the test, because the next lines dereference the type.
    ASSERT_EQ(take(sorvik_runtime_get_type(h, c.keypath, &type)), kOk);
    EXPECT_EQ(type->tag, c.tag);
    if (c.name) {
      EXPECT_STREQ(type->name, c.name);
    } else {
      EXPECT_EQ(type->name, nullptr);
    }
    sorvik_runtime_type_free(type);
    auto known = h.h->runtime->downcast<test_root::TestRoot>()->get_type(c.keypath);
    EXPECT_EQ(known->to_string(), c.text);
  }
  // No keypath in the table above has these types, so they are built directly. An optional has no
  // tag of its own and shows up as a custom type under its Rust name.
  EXPECT_EQ(ffi::ty::Type::of(ffi::ty::Tag::Char).to_string(), "Char");
  EXPECT_EQ(ffi::ty::KnownType<std::optional<std::uint32_t>>::ffi_type().to_string(),
            "Custom(core::option::Option<u32>)");
}

// The handle implements the same access interface as the root, but only iteration is passed on.
// The other operations throw, and their text tells the developer which one was tried.
TEST(BoxedRuntime, OnlyIterationWorksThroughAHandle) {
  Handle h;
  keypath::KeypathAccess& boxed = *h.h;
  auto root_pairs = h.h->runtime->iter().collect();
  EXPECT_EQ(boxed.iter().collect(), root_pairs);
  // Turns a refusal into its text so that it can be compared. An operation that returns normally
  // gives a different string and fails the comparison; an exception of another kind is not caught
  // here.
  auto refusal = [](const std::function<void()>& op) {
    try {
      op();
    } catch (const std::logic_error& e) {
      return std::string(e.what());
    }
    return std::string("no refusal");
  };
  const std::string tail = " through ffi::Runtime, you need a proxy...";
  EXPECT_EQ(refusal([&] { (void)boxed.store_ref(); }), "not implemented: can't use StoreBacked::store_ref" + tail);
  EXPECT_EQ(refusal([&] { (void)boxed.store_mut(); }), "not implemented: can't use StoreBacked::store_mut" + tail);
  EXPECT_EQ(refusal([&] { (void)boxed.get_raw_default("a"); }),
            "not implemented: can't use KeypathDefault::get_raw_default" + tail);
  EXPECT_EQ(refusal([&] { (void)boxed.get_storage("a"); }), "not implemented: can't use KeypathStorage::get_storage" + tail);
  EXPECT_EQ(refusal([&] { (void)boxed.get_raw("a"); }), "not implemented: can't use KeypathAccess::get_raw" + tail);
  EXPECT_EQ(refusal([&] { (void)boxed.set_raw("a", "1"); }), "not implemented: can't use KeypathAccess::set_raw" + tail);
  // The expected text names get_raw_default and not reset_default, so this call shares its message
  // with the default lookup above.
  EXPECT_EQ(refusal([&] { (void)boxed.reset_default("a"); }),
            "not implemented: can't use KeypathDefault::get_raw_default" + tail);
}

// Asking for a type other than the stored root gives null instead of throwing. Tests that need the
// C++ root behind a handle reach it through this downcast.
TEST(BoxedRuntime, AsAnyReachesOnlyTheConcreteRoot) {
  Handle h;
  EXPECT_NE(h.h->runtime->downcast<test_root::TestRoot>(), nullptr);
  EXPECT_EQ(h.h->runtime->downcast<int>(), nullptr);
}

}  // namespace
}  // namespace sorvik_runtime_core
