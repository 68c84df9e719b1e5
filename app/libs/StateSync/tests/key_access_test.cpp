// Typed reads and writes on a real in-memory GlobalState tree: what each storage type gives when
// the value is stored, the key is missing or the stored value has another type, and the exact
// Error lines of each case.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "app/libs/StateSync/key_access.h"
#include "app/libs/StateSync/tests/log_recorder.h"
#include "app/libs/StateSync/tests/store_fixture.h"
#include "sorvik_utils/json/record.h"
#include "sorvik_utils/json/writer.h"

namespace app::state_sync {
namespace {

using sorvik_utils::json::Object;
using sorvik_utils::json::Value;
using test_support::InMemoryStore;
using test_support::LogRecorder;

// The first node of this path is not in the tree, so reads and writes of it fail on the path
// itself, before any type is compared.
constexpr const char* kMissing = "no_such_node.key";

// Compact text lets the tables compare whole JSON values as strings. A failed write is reported as
// a test failure, but the function still returns whatever text it has.
std::string text_of(const Value& value) {
  std::string out;
  EXPECT_TRUE(sorvik_utils::json::value::write(out, value, sorvik_utils::json::Format::Compact));
  return out;
}

// A typed JSON value for the typed read: a record of two unsigned members.
struct Point {
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  // The default differs from the member initialisers on purpose: a result of "7,9" shows that the
  // typed read called defaultValue(), while "0,0" would mean a plain `Point{}`.
  static Point defaultValue() { return {7, 9}; }
  friend bool operator==(const Point&, const Point&) = default;
};
constexpr auto kPoint =
    sorvik_utils::json::record<Point>("Point", sorvik_utils::json::member("x", &Point::x),
                                      sorvik_utils::json::member("y", &Point::y));

}  // namespace
}  // namespace app::state_sync

// A specialization of Codec has to be declared in a namespace that encloses the template, so the
// test namespaces are closed above and opened again below. It must also come before the first
// typedValue<Point>, because specializing after the template has been instantiated is ill-formed.
template <>
struct sorvik_utils::json::codec::Codec<app::state_sync::Point> {
  static void write(Writer& w, const app::state_sync::Point& p) { app::state_sync::kPoint.write(w, p); }
  static reader::Result<app::state_sync::Point> read(Reader& r) { return app::state_sync::kPoint.read(r); }
};

namespace app::state_sync {
namespace {

// `direction` is the whole opening of the line with its trailing space, so "error getting
// StateSync value for " gives "error getting StateSync value for no_such_node.key: Error 5000:
// given keypath is invalid".
std::string missing_line(std::string_view direction) {
  return std::string(direction) + kMissing + ": Error 5000: given keypath is invalid";
}
// This is the second line of a failed string read, after the store's own error. JSON and typed
// reads of a missing key log it too, because they start from the same empty text and then fail to
// parse it.
const std::string kNoText = "error while getting Sorvik str, returning an empty one";
const std::string kEmptyParse =
    "error getting Json object from Json str data: EOF while parsing a value at line 1 column 0, returning empty dict...";

// Seeds one value per key, then runs a table that reads those keys through each typed reader.
// Several keys serve twice, once for their own type and once as the wrong type for another reader.
TEST(KeyAccess, ReadsOfEveryStorageTypeStoredMissingAndMistyped) {
  InMemoryStore store;
  auto* s = store.get();
  // The JSON text includes its quotes, so the six letters make eight bytes. That is where "column
  // 8; data of 8 bytes" comes from in the expected line.
  ASSERT_EQ(sorvik_runtime_set_json(s, "connectivity.secret", "\"s3cr3t\"").code, 0);
  ASSERT_EQ(sorvik_runtime_set_str(s, "user.name", "Ada").code, 0);
  // Negative so that it can also be read as u32 and refused; its three characters give "column 3;
  // data of 3 bytes".
  ASSERT_EQ(sorvik_runtime_set_i32(s, "screen.current_rotation", -90).code, 0);
  // 200 lies above 127, so a reader that went through a signed byte would return a different
  // number.
  ASSERT_EQ(sorvik_runtime_set_u8(s, "screen.needs_refresh_id", 200).code, 0);
  // Larger than the i32 maximum of 2147483647 but within u32, so the value shows that the read
  // keeps all 32 unsigned bits. The u8 case reads the same key to get a value out of range.
  ASSERT_EQ(sorvik_runtime_set_u32(s, "connectivity.tcp_port", 4000000000u).code, 0);
  // 2.5 has an exact binary form, so the float prints as "2.5" with no rounding digits.
  ASSERT_EQ(sorvik_runtime_set_f32(s, "connectivity.rtt", 2.5f).code, 0);
  ASSERT_EQ(sorvik_runtime_set_json(s, "workspace.ring_center_point", "{\"x\":3,\"y\":4}").code, 0);

  using Read = std::function<std::string(const char*)>;
  // Each reader turns its result into text, which lets one table hold cases of every storage type.
  const Read as_bool = [&](const char* p) { return std::string(key_access::boolValue(s, p) ? "true" : "false"); };
  const Read as_f32 = [&](const char* p) { return fmt::format("{}", key_access::f32Value(s, p)); };
  const Read as_i32 = [&](const char* p) { return std::to_string(key_access::i32Value(s, p)); };
  const Read as_u8 = [&](const char* p) { return std::to_string(key_access::u8Value(s, p)); };
  const Read as_u32 = [&](const char* p) { return std::to_string(key_access::u32Value(s, p)); };
  const Read as_str = [&](const char* p) { return key_access::strValue(s, p); };
  const Read as_json = [&](const char* p) { return text_of(key_access::jsonValue(s, p)); };
  const Read as_point = [&](const char* p) {
    const Point point = key_access::typedValue<Point>(s, p);
    return fmt::format("{},{}", point.x, point.y);
  };

  const std::string read = "error getting StateSync value for ";
  // `lines` is the complete expected log in order, so an empty list asserts that the read logged
  // nothing.
  struct Case {
    std::string name;
    Read read;
    const char* path;
    std::string value;
    std::vector<std::string> lines;
  };
  // The test never writes connectivity.connected, so its cases read the tree's initial false. That
  // equals the fallback of a failed read, and only the empty list of lines tells the two apart in
  // "bool stored". The five letters of "false" also give the "data of 5 bytes" of the mistyped
  // reads.
  const Case cases[] = {
      {"bool stored", as_bool, "connectivity.connected", "false", {}},
      {"bool missing", as_bool, kMissing, "false", {missing_line(read)}},
      // The refused value is a secret: the line keeps its kind, position and length only.
      {"bool of a string",
       as_bool,
       "connectivity.secret",
       "false",
       {read + "connectivity.secret: Error 5000: error deserializing data: invalid type: string, expected a boolean "
               "at line 1 column 8; data of 8 bytes"}},
      {"f32 stored", as_f32, "connectivity.rtt", "2.5", {}},
      {"f32 missing", as_f32, kMissing, "0", {missing_line(read)}},
      {"f32 of a string",
       as_f32,
       "user.name",
       "0",
       {read + "user.name: Error 5000: error deserializing data: invalid type: string, expected f32 at line 1 "
               "column 5; data of 5 bytes"}},
      {"i32 stored", as_i32, "screen.current_rotation", "-90", {}},
      {"i32 missing", as_i32, kMissing, "0", {missing_line(read)}},
      {"i32 of a bool",
       as_i32,
       "connectivity.connected",
       "0",
       {read + "connectivity.connected: Error 5000: error deserializing data: invalid type: boolean, expected i32 "
               "at line 1 column 5; data of 5 bytes"}},
      {"u8 stored", as_u8, "screen.needs_refresh_id", "200", {}},
      {"u8 missing", as_u8, kMissing, "0", {missing_line(read)}},
      {"u8 out of range",
       as_u8,
       "connectivity.tcp_port",
       "0",
       {read + "connectivity.tcp_port: Error 5000: error deserializing data: invalid value: integer, expected u8 at "
               "line 1 column 10; data of 10 bytes"}},
      {"u32 stored", as_u32, "connectivity.tcp_port", "4000000000", {}},
      {"u32 missing", as_u32, kMissing, "0", {missing_line(read)}},
      {"u32 of a negative",
       as_u32,
       "screen.current_rotation",
       "0",
       {read + "screen.current_rotation: Error 5000: error deserializing data: invalid value: integer, expected u32 "
               "at line 1 column 3; data of 3 bytes"}},
      {"str stored", as_str, "user.name", "Ada", {}},
      {"str missing", as_str, kMissing, "", {missing_line(read), kNoText}},
      {"str of a bool",
       as_str,
       "connectivity.connected",
       "",
       {read + "connectivity.connected: Error 5000: error deserializing data: invalid type: boolean, expected a "
               "string at line 1 column 5; data of 5 bytes",
        kNoText}},
      {"json stored", as_json, "workspace.ring_center_point", "{\"x\":3,\"y\":4}", {}},
      {"json fragment", as_json, "connectivity.tcp_port", "4000000000", {}},
      {"json missing: an empty object, not null", as_json, kMissing, "{}", {missing_line(read), kNoText, kEmptyParse}},
      {"typed stored", as_point, "workspace.ring_center_point", "3,4", {}},
      {"typed missing",
       as_point,
       kMissing,
       "7,9",
       {missing_line(read), kNoText,
        "error decoding obj from Json data: EOF while parsing a value at line 1 column 0, returning default value..."}},
      // The decoder's own text names the kind and place, never the secret.
      {"typed of a string",
       as_point,
       "connectivity.secret",
       "7,9",
       {"error decoding obj from Json data: invalid type: string of 6 bytes, expected struct Point at line 1 column 8, "
        "returning default value..."}},
  };
  for (const auto& c : cases) {
    // A new recorder for each case starts with no lines, so nothing carries over from the case
    // before.
    LogRecorder log;
    EXPECT_EQ(c.read(c.path), c.value) << c.name;
    EXPECT_EQ(log.lines(), c.lines) << c.name;
    // Checked apart from the exact comparison, so that the rule still holds if someone edits the
    // expected lines and pastes the value into them.
    for (const auto& line : log.lines()) EXPECT_EQ(line.find("s3cr3t"), std::string::npos) << c.name;
  }
}

// First writes one value of each type and reads it back, then tries writes that must be refused,
// and at the end reads the first values again to show that the refusals changed nothing.
TEST(KeyAccess, WritesReachTheStoreOrAreLoggedAndDropped) {
  InMemoryStore store;
  auto* s = store.get();
  const std::string set = "error setting StateSync value for ";
  {
    // Scoped to this block, because the cases below install recorders of their own.
    LogRecorder log;
    key_access::setStr(s, "user.name", "Zoë Ångström ✓");
    EXPECT_EQ(key_access::strValue(s, "user.name"), "Zoë Ångström ✓");
    // A bare string goes in as its quoted text.
    key_access::setJSONValue(s, "connectivity.secret", Value("s3cr3t"));
    // The raw store call is used here to see the stored text itself, quotes included, which a
    // typed read would decode. The string it returns belongs to the caller and is released with
    // sorvik_string_free.
    char* stored = nullptr;
    ASSERT_EQ(sorvik_runtime_get_json(s, "connectivity.secret", &stored).code, 0);
    EXPECT_STREQ(stored, "\"s3cr3t\"");
    sorvik_string_free(stored);
    // The members go in as y, x and come back as x, y, and 1.0 keeps its fraction instead of
    // turning into 1.
    key_access::setJSONValue(s, "workspace.ring_center_point", Object{{"y", 2.5}, {"x", 1.0}});
    EXPECT_EQ(text_of(key_access::jsonValue(s, "workspace.ring_center_point")), "{\"x\":1.0,\"y\":2.5}");
    key_access::setBool(s, "connectivity.connected", true);
    // 0.25 is exact in binary, so the read below can be compared with EXPECT_EQ rather than with a
    // tolerance.
    key_access::setF32(s, "connectivity.rtt", 0.25f);
    key_access::setI32(s, "screen.current_rotation", -180);
    // 255 is the largest u8, so the upper end of the range is covered.
    key_access::setU8(s, "screen.needs_refresh_id", 255);
    key_access::setU32(s, "connectivity.udp_port", 65535);
    EXPECT_TRUE(key_access::boolValue(s, "connectivity.connected"));
    EXPECT_EQ(key_access::f32Value(s, "connectivity.rtt"), 0.25f);
    EXPECT_EQ(key_access::i32Value(s, "screen.current_rotation"), -180);
    EXPECT_EQ(key_access::u8Value(s, "screen.needs_refresh_id"), 255);
    EXPECT_EQ(key_access::u32Value(s, "connectivity.udp_port"), 65535u);
    // Covers the whole block: successful writes and the reads that check them must log nothing.
    EXPECT_EQ(log.lines(), std::vector<std::string>{});
  }
  // `write` is a stored call rather than a result, so that it runs only after the loop has
  // installed the recorder for its case.
  struct Case {
    std::string name;
    std::function<void()> write;
    std::vector<std::string> lines;
  };
  // The refusals come from different places. Bad paths, wrong types and the null handle are
  // refused by the store and carry its error code, while the non-finite number fails when it is
  // turned into JSON text, so its line has no code and names the setter instead.
  const Case refused[] = {
      {"missing key", [&] { key_access::setBool(s, kMissing, true); }, {missing_line(set)}},
      {"a string into a Boolean key",
       [&] { key_access::setStr(s, "connectivity.connected", "s3cr3t"); },
       {set + "connectivity.connected: Error 5000: error deserializing data: invalid type: string, expected a "
              "boolean at line 1 column 8; data of 8 bytes"}},
      {"a number into a string key",
       [&] { key_access::setJSONValue(s, "user.name", Value(5)); },
       {set + "user.name: Error 5000: error deserializing data: invalid type: integer, expected a string at line 1 "
              "column 1; data of 1 bytes"}},
      // Nothing is written for a value JSON cannot hold.
      {"a non-finite number",
       [&] { key_access::setJSONValue(s, "connectivity.secret", Value(std::nan(""))); },
       {"error setting Json data from object: float value is not finite, bailing from connectivity.secret setter..."}},
      {"a null handle",
       [&] { key_access::setU32(nullptr, "connectivity.udp_port", 1); },
       {set + "connectivity.udp_port: Error -1: runtime can't be null"}},
  };
  for (const auto& c : refused) {
    LogRecorder log;
    c.write();
    EXPECT_EQ(log.lines(), c.lines) << c.name;
  }
  // Each refused write kept the old value.
  LogRecorder log;
  // These are the values of the first block. The null handle case tried to write 1 to the port,
  // for example, and 65535 must still be there.
  EXPECT_TRUE(key_access::boolValue(s, "connectivity.connected"));
  EXPECT_EQ(key_access::strValue(s, "user.name"), "Zoë Ångström ✓");
  EXPECT_EQ(text_of(key_access::jsonValue(s, "connectivity.secret")), "\"s3cr3t\"");
  EXPECT_EQ(key_access::u32Value(s, "connectivity.udp_port"), 65535u);
  EXPECT_EQ(log.lines(), std::vector<std::string>{});
}

// Guards against a message being used as a format string: the path holds directives of both printf
// and fmt, and either would change the text or read arguments that were never passed.
TEST(KeyAccess, MessagesAreLiteralTextWithTheirOrigin) {
  InMemoryStore store;
  LogRecorder log;
  // A key path with a format directive in it reaches the log unchanged.
  key_access::setBool(store.get(), "%s.%d{}", true);
  // An assertion rather than an expectation, since the next lines index the first element and must
  // not run on an empty list.
  ASSERT_EQ(log.lines().size(), 1u);
  EXPECT_EQ(log.lines()[0], "error setting StateSync value for %s.%d{}: Error 5000: given keypath is invalid");
  // An origin has the form "file:line". Only the file part is checked, so edits to key_access.cpp
  // that move the call do not break the test.
  EXPECT_TRUE(log.origins()[0].find("key_access.cpp:") != std::string::npos) << log.origins()[0];
}

// Covers the filter on its own, with texts that the typed reads above do not produce.
TEST(KeyAccess, StoreTextsLoseTheValuesTheyQuote) {
  // In the first text the quoted value itself contains ", expected ", so cutting at the first
  // match would leave part of the value behind. Its 13 characters and two quotes become "data of
  // 15 bytes". Names after "expected one of" and the name of a missing field are kept, because
  // they describe the type and not the stored data.
  const struct {
    const char* in;
    const char* out;
  } cases[] = {
      {"invalid type: string \"a, expected b\", expected u8 at line 1 column 16; data str repr: \"a, expected b\"",
       "invalid type: string, expected u8 at line 1 column 16; data of 15 bytes"},
      {"invalid value: floating point `1.5`, expected u32 at line 1 column 3", "invalid value: floating point, expected u32 at line 1 column 3"},
      {"unknown variant `s3cr3t`, expected one of `Left`, `Right` at line 1 column 8",
       "unknown variant, expected one of `Left`, `Right` at line 1 column 8"},
      {"invalid type: map, expected u8 at line 1 column 1", "invalid type: map, expected u8 at line 1 column 1"},
      {"missing field `x` at line 1 column 12", "missing field `x` at line 1 column 12"},
      {"given keypath is invalid", "given keypath is invalid"},
  };
  for (const auto& c : cases) EXPECT_EQ(key_access::detail::without_values(c.in), c.out) << c.in;
}

// No LogRecorder is installed here, so the line takes its normal way to the log and is read back
// from stderr. With "%n" in the path, a printf-style call that expanded the message would try to
// write through an argument that does not exist.
TEST(KeyAccess, LinesReachTheObjectLayerLogUnexpanded) {
  InMemoryStore store;
  ::testing::internal::CaptureStderr();
  key_access::setBool(store.get(), "%s%n{}", true);
  // Fetching the text also ends the capture, so the failure output below reaches the real stderr.
  const std::string printed = ::testing::internal::GetCapturedStderr();
  // A search rather than an exact match, because the log may put its own text around the message.
  EXPECT_NE(printed.find("error setting StateSync value for %s%n{}: Error 5000: given keypath is invalid"),
            std::string::npos)
      << printed;
}

}  // namespace
}  // namespace app::state_sync
