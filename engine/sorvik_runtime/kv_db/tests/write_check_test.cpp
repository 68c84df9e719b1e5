// What a write must satisfy for the store file to open again: UTF-8 keypaths and text, and at most
// one level of nesting fewer than the file reader takes, since the file's object adds one.
#include "sorvik_runtime/kv_db/write_check.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "sorvik_runtime/kv_db/kv.h"

namespace kv_db::write_check {
namespace {

std::string arrays(int depth, std::string_view inner = "") {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(inner) +
         std::string(static_cast<std::size_t>(depth), ']');
}

// The error's display text, none on success.
std::optional<std::string> refusal(const std::expected<void, error::Error>& checked) {
  if (checked) return std::nullopt;
  return checked.error().text();
}

TEST(WriteCheck, RawBytesNestAtMostOneLevelLessThanTheFileReaderTakes) {
  struct Case {
    std::string bytes;
    std::optional<std::string> error;  // display text up to "; data str repr: "
  };
  const Case cases[] = {
      {arrays(126), std::nullopt},
      {"{\"z\":" + arrays(125) + "}", std::nullopt},
      {arrays(127), "error deserializing data: recursion limit exceeded at line 1 column 127"},
      {"{\"z\":" + arrays(126) + "}", "error deserializing data: recursion limit exceeded at line 1 column 131"},
      {"[\n" + arrays(126) + "]", "error deserializing data: recursion limit exceeded at line 2 column 126"},
      // the reader's own limit is met first
      {arrays(128), "error deserializing data: recursion limit exceeded at line 1 column 128"},
      // brackets inside strings are text
      {"[\"" + std::string(200, '[') + "\\\"{{{\"]", std::nullopt},
      {"[1,", "error deserializing data: EOF while parsing a value at line 1 column 3"},
      {"\"caf\xE9\"", "error deserializing data: invalid unicode code point at line 1 column 6"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bytes.substr(0, 40));
    auto text = refusal(check_raw("workspace.ring_center_point", c.bytes));
    if (!c.error) {
      EXPECT_EQ(text, std::nullopt);
      continue;
    }
    ASSERT_TRUE(text);
    EXPECT_EQ(text->substr(0, text->find("; data str repr: ")), *c.error);
    EXPECT_TRUE(check_raw("k", c.bytes).error().is_deserialization());
  }
}

TEST(WriteCheck, EncodedBytesAreRefusedAsUnwritableNamingTheKeypathNotTheValue) {
  struct Case {
    std::string keypath;
    std::string bytes;
    std::optional<std::string> error;
  };
  const Case cases[] = {
      {"user.name", "\"Zo\xC3\xAB\"", std::nullopt},
      {"screen.caf\xC3\xA9", "1", std::nullopt},
      {"drawing.stroke_preview_color", "\"FF\xFF" "00\"",
       "error serializing data: the value for drawing.stroke_preview_color holds text that is not valid UTF-8"},
      {"workspace.frontmost_app", "{\"localizedName\":\"\xED\xA0\x80\"}",
       "error serializing data: the value for workspace.frontmost_app holds text that is not valid UTF-8"},
      {"video.rate_control_storage.caf\xE9", "5",
       "error serializing data: the keypath \"video.rate_control_storage.caf\xEF\xBF\xBD\" is not valid UTF-8"},
      {"debug.tree", arrays(126), std::nullopt},
      {"debug.tree", arrays(127),
       "error serializing data: the value for debug.tree nests more than 126 arrays and objects: recursion limit "
       "exceeded"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.keypath);
    EXPECT_EQ(refusal(check_encoded(c.keypath, c.bytes)), c.error);
  }
  EXPECT_EQ(refusal(check_raw("caf\xE9", "1")), "error serializing data: the keypath \"caf\xEF\xBF\xBD\" is not valid UTF-8");
}

// The limit is the reader's, less the level of the file's own object: a value at the limit opens
// again from a file, one level more would not.
TEST(WriteCheck, TheLimitIsWhatAFileCanHold) {
  const std::string deepest = arrays(kMaxValueNesting);
  EXPECT_TRUE(KvDb::json_map("{\"k\":" + deepest + "}"));
  EXPECT_FALSE(KvDb::json_map("{\"k\":[" + deepest + "]}"));
}

}  // namespace
}  // namespace kv_db::write_check
