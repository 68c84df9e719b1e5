// Input: one JSON text as a profile member or the display list holds it. Every decoder reads it;
// what one accepts writes a text that reads back and writes the same text again.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "../require.h"
#include "app/Orivane/GlobalState/gesture_values.h"
#include "app/Orivane/GlobalState/screen_values.h"

namespace {

template <typename T>
void check(std::string_view bytes) {
  auto decoded = sorvik_utils::json::decode_from<T>(bytes);
  if (!decoded) return;
  auto text = sorvik_utils::json::encode(*decoded);
  // Only a non-finite float has no form, and no JSON number reads as one.
  sorvik_fuzz::require(text.has_value(), "what decodes encodes");
  auto again = sorvik_utils::json::decode_from<T>(*text);
  sorvik_fuzz::require(again.has_value(), "what encodes decodes");
  sorvik_fuzz::require(sorvik_utils::json::encode(*again).value() == *text, "a re-read value writes the same text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  check<app::orivane::MouseButton>(bytes);
  check<app::orivane::PencilGestureAction>(bytes);
  check<app::orivane::AppShortcut>(bytes);
  check<app::orivane::ShortcutsCycle>(bytes);
  check<app::orivane::StateSyncPoint>(bytes);
  check<app::orivane::StateSyncRect>(bytes);
  check<app::orivane::ServerScreen>(bytes);
  check<app::orivane::AllServerScreens>(bytes);
  return 0;
}
