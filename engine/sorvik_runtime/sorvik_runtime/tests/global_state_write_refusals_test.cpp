// Writes into the main root that the store file could not hold, from the C functions and from the
// nodes: each is refused, the orderly stop writes the file and its backup, and the next start
// opens the file as it is (nothing recovered, nothing moved aside) with every earlier value.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "main_store_files.h"
#include "node_test_support.h"
#include "sorvik/runtime.h"
#include "sorvik_ffi/core/tests/outcome.h"
#include "sorvik_runtime/sorvik_runtime/store/global_state.h"
#include "sorvik_runtime/sorvik_runtime_core/ffi/runtime.h"
#include "sorvik_runtime/sorvik_statesync_utils/tests/aside_copies.h"
#include "sorvik_utils/log.h"

namespace sorvik_runtime::store {
namespace {

using node::Origin;
using sorvik_ffi_core::testing::take;

using GlobalStateWriteRefusals = testing::MainStoreFiles;

// Brackets nested to the given depth: arrays(3) is [[[]]].
std::string arrays(int depth) {
  return std::string(static_cast<std::size_t>(depth), '[') + std::string(static_cast<std::size_t>(depth), ']');
}

// The C result's message, or the text of what the node raised.
using BadWrite = std::function<std::string(GlobalState&, sorvik_runtime_handle*)>;

// A stored value yields "<stored>", which begins none of the expected refusals, so a write that
// was wrongly accepted fails the comparison.
std::string c_refusal(SorvikResult result) {
  auto outcome = take(result);
  if (outcome.code == SorvikResultSuccess) return "<stored>";
  return std::to_string(outcome.code) + " " + outcome.msg.value_or("<null>");
}

TEST_F(GlobalStateWriteRefusals, EachRefusedWriteLeavesEveryEarlierValueInAFileThatOpens) {
  struct Case {
    const char* what;
    BadWrite write;
    std::string refusal;  // its beginning
  };
  const std::vector<Case> cases{
      {"a value at depth 128 in the file",
       [](GlobalState&, sorvik_runtime_handle* h) {
         // The point's object adds one level to the 126 arrays, and the file's own object adds
         // another, which makes 128. The text before the arrays is 21 characters long, so the last
         // opening bracket stands at column 147, the one named in the refusal.
         const std::string point = R"({"x":1.0,"y":2.0,"z":)" + arrays(126) + "}";
         return c_refusal(sorvik_runtime_set_json(h, "workspace.ring_center_point", point.c_str()));
       },
       "5000 error deserializing data: recursion limit exceeded at line 1 column 147; data str repr: "},
      {"a number beyond the float range",
       [](GlobalState&, sorvik_runtime_handle* h) {
         // The largest float is about 3.4e38. The number is fine as a double, so the refusal
         // depends on checking against the field's own type.
         return c_refusal(sorvik_runtime_set_json(h, "keyboard.key_repeat_delay", "1e39"));
       },
       "5000 error deserializing data: invalid value: floating point `1e39`, expected f32 at line 1 column 4; data "
       "str repr: 1e39"},
      {"text that is not UTF-8 in a persistent key",
       [](GlobalState& root, sorvik_runtime_handle*) -> std::string {
         // The node's setter has no result to return, so it reports a refused write by throwing.
         try {
           // The literal is split because a hex escape takes in all the hex digits that follow,
           // and the zeros would become part of it.
           root.drawing.set_stroke_preview_color("FF\xFF" "00");
         } catch (const node::StoreFault& fault) {
           return fault.what();
         }
         return "<stored>";
       },
       "store fault at drawing.stroke_preview_color: SerializationError(the value for drawing.stroke_preview_color "
       "holds text that is not valid UTF-8)"},
      {"a keypath that is not UTF-8",
       [](GlobalState& root, sorvik_runtime_handle*) -> std::string {
         // This call returns its error instead of throwing. The lone byte E9 is not valid UTF-8,
         // and the message shows the replacement character (EF BF BD) in its place.
         auto saved = root.video.rate_control_storage.set_rate_for_name("caf\xE9", 5);
         return saved ? "<stored>" : saved.error().text();
       },
       "error serializing data: the keypath \"video.rate_control_storage.caf\xEF\xBF\xBD\" is not valid UTF-8"},
  };
  // Each case gets its own data folder, data0 to data3, so none opens a file that an earlier case
  // left behind.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    SCOPED_TRACE(c.what);
    ::setenv("XDG_DATA_HOME", (dir_.path() / ("data" + std::to_string(i))).c_str(), 1);
    {
      auto root = GlobalState::load(info_, Origin::Server);
      ASSERT_TRUE(root) << root.error().log_text();
      // The first three bad writes aim at keys that get a good value here, so a refusal that still
      // changed or cleared the key would show after the restart.
      root->screen.set_current_rotation(90);
      root->drawing.set_stroke_preview_color("00FF00");
      root->keyboard.set_key_repeat_delay(0.5f);
      root->workspace.set_ring_center_point(types::Point{1, 2});
      ASSERT_TRUE(root->video.rate_control_storage.set_rate_for_name("home", 3000));
      // Puts the good values on disk before the bad write is tried.
      ASSERT_TRUE(root->store.force_flush());

      sorvik_runtime_handle handle(root->as_ffi_dyn());
      const std::string refusal = c.write(*root, &handle);
      // Just the beginning is compared, since the first message goes on to quote the data.
      EXPECT_TRUE(refusal.starts_with(c.refusal)) << refusal;
      ASSERT_TRUE(root->save_as_json(info_.identity.app_identity, Origin::Server)) << "the orderly stop";
    }
    // Starts after the first root is gone, so the records belong to the second start alone.
    sorvik_utils::log::ScopedCapture log;
    // Uses load and not load_or_rebuild, so that a rebuild cannot hide a file that fails to open.
    auto root = GlobalState::load(info_, Origin::Server);
    ASSERT_TRUE(root) << root.error().log_text();
    EXPECT_TRUE(sorvik_statesync_utils::testing::corrupt_copies(file()).empty()) << "nothing moved aside";
    for (const auto& record : log.records()) EXPECT_EQ(record.message.find("recovering"), std::string::npos) << record.message;
    EXPECT_EQ(root->screen.current_rotation(), 90);
    EXPECT_EQ(root->drawing.stroke_preview_color(), "00FF00");
    EXPECT_EQ(root->keyboard.key_repeat_delay(), 0.5f);
    EXPECT_EQ(root->workspace.ring_center_point(), (types::Point{1, 2}));
    EXPECT_EQ(root->video.rate_control_storage.rate_for_name("home").value(), std::optional<std::uint32_t>(3000));
  }
}

}  // namespace
}  // namespace sorvik_runtime::store
