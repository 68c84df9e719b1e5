// The typed values against the engine's own texts, through the library's exports only: what the
// engine wrote decodes here and re-encodes to the same bytes, and what these values write the
// engine accepts. The action kinds and a display list are fixture files shared with the JSON
// form checks.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "app/Orivane/GlobalState/gesture_values.h"
#include "app/Orivane/GlobalState/screen_values.h"
#include "app/libs/StateSync/key_access.h"
#include "app/libs/StateSync/tests/store_fixture.h"
#include "sorvik/runtime.h"

namespace app::orivane {
namespace {

namespace json = sorvik_utils::json;
using app::state_sync::test_support::InMemoryStore;

constexpr const char* kProfiles = "workspace.app_profile_repository.mac_profiles";
constexpr const char* kScreens = "screen.all_screens";
// Includes the quotes and the colon, so a value starts right after the match. This relies on the
// store's text having no space before the colon.
constexpr std::string_view kSqueeze = "\"apple_pencil_squeeze_action\":";

std::string fixture(const std::string& name) {
  std::ifstream in(std::filesystem::path(JSON_FORMS_FIXTURES) / name, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  // Line ends at the end of a fixture file would break the byte-for-byte comparisons, so they are
  // stripped below. A file that can't be opened gives an empty string.
  std::string s = text.str();
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

std::string stored(sorvik_runtime_handle* store, const char* key) {
  char* out = nullptr;
  const SorvikResult got = sorvik_runtime_get_json(store, key, &out);
  sorvik_string_free(got.msg);
  EXPECT_EQ(got.code, 0) << key;
  // Copied before `out` is freed. Both the message and the text are handed back to the library,
  // and a null `out` reads as empty text.
  std::string text = out ? out : "";
  sorvik_string_free(out);
  return text;
}

bool store_text(sorvik_runtime_handle* store, const char* key, const std::string& text) {
  const SorvikResult set =
      sorvik_runtime_set_json_from_buf(store, key, reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
  sorvik_string_free(set.msg);
  return set.code == 0;
}

// Where each squeeze action's value lies in a profiles text, null ones left out.
struct Span {
  std::size_t at;
  std::size_t length;
};
std::vector<Span> squeeze_actions(const std::string& text) {
  std::vector<Span> out;
  for (auto at = text.find(kSqueeze); at != std::string::npos; at = text.find(kSqueeze, at + 1)) {
    const std::size_t begin = at + kSqueeze.size();
    json::Reader r(std::string_view(text).substr(begin));
    EXPECT_TRUE(r.skip_value());
    // The reader starts at `begin`, so its offset after the skipped value is that value's length.
    // A null action is stepped over but not recorded, as there is nothing to decode.
    if (text.compare(begin, 4, "null") != 0) out.push_back({begin, r.offset()});
  }
  return out;
}

std::string reencoded_action(const std::string& bytes) {
  auto action = json::decode_from<PencilGestureAction>(bytes);
  // A failure becomes text, so the byte comparison in the caller fails and shows the reason.
  if (!action) return "error: " + action.error().text();
  return json::encode(*action).value();
}

TEST(EngineFormsTest, DefaultProfilesActionsReencodeToTheirBytes) {
  InMemoryStore store;
  const std::string profiles = stored(store.get(), kProfiles);
  const auto actions = squeeze_actions(profiles);
  // Without this, a text with no actions would pass the loop without checking anything.
  ASSERT_FALSE(actions.empty()) << profiles;
  for (const auto& span : actions) {
    const std::string bytes = profiles.substr(span.at, span.length);
    EXPECT_EQ(reencoded_action(bytes), bytes);
  }
}

TEST(EngineFormsTest, EachActionKindIsAcceptedAndKeepsItsBytes) {
  InMemoryStore store;
  const std::string profiles = stored(store.get(), kProfiles);
  const auto actions = squeeze_actions(profiles);
  ASSERT_FALSE(actions.empty());
  for (const char* name : {"pencil_action_click.json", "pencil_action_click_other.json", "pencil_action_shortcuts.json",
                           "pencil_action_shortcuts_empty.json"}) {
    const std::string bytes = fixture(name);
    ASSERT_FALSE(bytes.empty()) << name;
    const std::string ours = reencoded_action(bytes);
    EXPECT_EQ(ours, bytes) << name;
    // Starts again from the untouched profiles for each fixture, so the span found in `profiles`
    // still fits although the fixtures differ in length.
    std::string changed = profiles;
    changed.replace(actions.front().at, actions.front().length, ours);
    ASSERT_TRUE(store_text(store.get(), kProfiles, changed)) << name;
    const std::string back = stored(store.get(), kProfiles);
    // The spans are searched for anew, because the replaced action may have changed the length of
    // the text.
    const auto spans = squeeze_actions(back);
    ASSERT_FALSE(spans.empty());
    EXPECT_EQ(back.substr(spans.front().at, spans.front().length), bytes) << name;
  }
}

TEST(EngineFormsTest, DisplayListRoundTrips) {
  InMemoryStore store;
  const std::string list = fixture("all_server_screens.json");
  ASSERT_TRUE(store_text(store.get(), kScreens, list));
  // The comparison uses the text the store gives back, not the fixture, so it is the engine's own
  // writing that must be matched.
  const std::string bytes = stored(store.get(), kScreens);
  auto screens = json::decode_from<AllServerScreens>(bytes);
  ASSERT_TRUE(screens) << screens.error().text();
  ASSERT_EQ(screens->screens.size(), 2u);
  EXPECT_EQ(json::encode(*screens).value(), bytes);

  // The values are picked to strain the text form: the name has quotes to escape, -1920.5 is exact
  // in binary and 0.1f is not. The comparison after the round trip is exact, so the float must
  // come back bit for bit.
  AllServerScreens ours{{ServerScreen{7, "Side \"B\"", {-1920.5f, 0.1f, 1920, 1080}, 4268, true}}};
  ASSERT_TRUE(store_text(store.get(), kScreens, json::encode(ours).value()));
  auto again = json::decode_from<AllServerScreens>(stored(store.get(), kScreens));
  ASSERT_TRUE(again);
  EXPECT_EQ(again->screens, ours.screens);
  // The typed key read of the state layer.
  EXPECT_EQ(app::state_sync::key_access::typedValue<AllServerScreens>(store.get(), kScreens).screens, ours.screens);
}

}  // namespace
}  // namespace app::orivane
