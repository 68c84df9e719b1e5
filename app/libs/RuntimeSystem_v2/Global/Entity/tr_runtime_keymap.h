// The key map of the Mac's current keyboard input source (`TRRuntimeKeymap`, "keyboard.keymap"):
// the text each key code produces without and with shift, keyed by the code in decimal. Its maps
// never change after construction, so it may be read from any thread. `TRKeyboard` converts
// between key codes and display texts through the bound environment's current key map.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "framework/Runtime/qx_core_state_sync.h"
#include "sorvik_utils/json/value.h"

namespace app::runtime_system {

using TRKeyMapping = std::map<std::string, std::string, std::less<>>;

inline constexpr std::uint16_t kTRNoKeyCode = 65535;

class TRRuntimeKeymap final : public framework::runtime::QXCoreJSONProperty {
 public:
  TRRuntimeKeymap() = default;
  TRRuntimeKeymap(std::optional<TRKeyMapping> normalMap, std::optional<TRKeyMapping> shiftMap)
      : normalMapping_(std::move(normalMap)), shiftMapping_(std::move(shiftMap)) {}
  // Members whose value is no text are left out of a map.
  explicit TRRuntimeKeymap(const sorvik_utils::json::Value& json);
  sorvik_utils::json::Value coreJSONObject() const override;

  const std::optional<TRKeyMapping>& normalMapping() const { return normalMapping_; }
  const std::optional<TRKeyMapping>& shiftMapping() const { return shiftMapping_; }
  std::optional<std::string> normalKeyForKeyCode(std::uint64_t keyCode) const;
  std::optional<std::string> shiftKeyForKeyCode(std::uint64_t keyCode) const;

 private:
  const std::optional<TRKeyMapping> normalMapping_;
  const std::optional<TRKeyMapping> shiftMapping_;
};

class TRKeyboard {
 public:
  // The key whose normal text equals `text` ignoring case, the lowest code of several, cut to 16
  // bits; kTRNoKeyCode when none matches or there is no key map.
  static std::uint16_t keyCodeForDisplayString(std::string_view text);
  static std::optional<std::string> displayStringForKeyCode(std::uint16_t keyCode);
};

}  // namespace app::runtime_system
