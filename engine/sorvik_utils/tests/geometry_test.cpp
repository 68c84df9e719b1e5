/*
 * Pins the exact text of geometry values in two forms, the debug text and JSON, and the reading of
 * a Size back from JSON. Both forms write whole floats with ".0" and others in their shortest
 * digits. Reading accepts an object or a two-element array, and failures are compared as whole
 * messages, position included, so a change of wording or column breaks these tests.
 */
#include <gtest/gtest.h>

#include <limits>

#include "sorvik_utils/client.h"
#include "sorvik_utils/client_info.h"
#include "sorvik_utils/geometry/rect.h"
#include "sorvik_utils/geometry/size_json.h"
#include "sorvik_utils/host.h"
#include "sorvik_utils/json/codec.h"

namespace {

using sorvik_utils::client::ClientSpace;
using sorvik_utils::host::HostSpace;
using sorvik_utils::geometry::rect::Rect;
using sorvik_utils::geometry::size::Size;
namespace json = sorvik_utils::json;

// One rule for every geometry debug form: the shortest digits, whole numbers with ".0".
TEST(Geometry, DebugTextsShareOneNumberRule) {
  EXPECT_EQ(fmt::format("{}", Size<HostSpace>{2048.0f, 1536.5f}), "Size { width: 2048.0, height: 1536.5 }");
  EXPECT_EQ(fmt::format("{}", Rect<HostSpace>::make(0.0f, -90.0f, 1440.0f, 1080.0f)),
            "Rect { origin: Point { x: 0.0, y: -90.0 }, size: Size { width: 1440.0, height: 1080.0 } }");
  const sorvik_utils::client_info::TargetSize target{{1024.0f, 768.0f}, 2.0f};
  EXPECT_EQ(target.debug_text(), "TargetSize { size: Size { width: 1024.0, height: 768.0 }, scale: 2.0 }");
  // 0.1f has no exact binary value; the shortest digits that read back to the same float are
  // "0.1", where widening it to double first would show 0.10000000149011612.
  const sorvik_utils::client_info::ClientInfo client{{0.1f, 3.0f}, 1.5f};
  EXPECT_EQ(client.debug_text(), "ClientInfo { size: Size { width: 0.1, height: 3.0 }, scale: 1.5 }");
}

// JSON has no infinity, so a non-finite member becomes null while its neighbour is written as
// usual.
TEST(Geometry, SizeJsonWritesShortestFloatsAndNullForNonFinite) {
  EXPECT_EQ(*json::encode(Size<ClientSpace>{1024.0f, 196.5f}), R"({"width":1024.0,"height":196.5})");
  EXPECT_EQ(*json::encode(Size<ClientSpace>{std::numeric_limits<float>::infinity(), 0.1f}),
            R"({"width":null,"height":0.1})");
}

TEST(Geometry, SizeJsonReadsEitherFormAndRefusesBadMembers) {
  struct Case {
    const char* json;
    const char* error;  // nullptr: reads as 1024 × 768
  };
  // Unknown members are skipped, nested values included. Columns count from 1: the missing
  // `height` is reported at the closing brace, the 14th character, and the repeated `width` at
  // column 19, the colon after the second key, before its value is read.
  const Case cases[] = {
      {R"({"height":768,"width":1024})", nullptr},
      {R"({"width":1024.0,"extra":[1,{"a":2}],"height":768})", nullptr},
      {R"([1024, 768])", nullptr},
      {R"({"width":1024})", "missing field `height` at line 1 column 14"},
      {R"({"width":1,"width":2,"height":3})", "duplicate field `width` at line 1 column 19"},
      {R"([1024])", "invalid length 1, expected struct Size with 2 elements at line 1 column 6"},
      {R"({"width":"1","height":2})", "invalid type: string \"1\", expected f32 at line 1 column 12"},
  };
  for (const auto& c : cases) {
    auto size = json::decode_from<Size<ClientSpace>>(c.json);
    if (!c.error) {
      ASSERT_TRUE(size) << c.json << ": " << size.error().text();
      // All the accepted texts describe the same size, whatever the member order or number form,
      // so one expected value serves them all.
      EXPECT_EQ(*size, (Size<ClientSpace>{1024.0f, 768.0f})) << c.json;
    } else {
      ASSERT_FALSE(size) << c.json;
      EXPECT_EQ(size.error().text(), c.error) << c.json;
    }
  }
}

}  // namespace
