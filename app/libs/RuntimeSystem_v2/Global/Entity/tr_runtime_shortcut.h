// A labelled key combination of an application profile (`TRRuntimeShortcut`): groups of keys
// pressed one group after another. A key is its character or name as text; the earlier profile
// form held key codes, which convertToV3 turns into texts through the current key map. Display
// texts depend on the bound workspace platform (tr_entity_environment.h). Not guarded.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "framework/Runtime/qx_core_state_sync.h"
#include "sorvik_utils/json/value.h"

namespace app::runtime_system {

// A key's text, or a key code of the earlier form.
using TRShortcutKey = std::variant<std::string, std::int64_t>;
using TRShortcutKeyGroup = std::vector<TRShortcutKey>;
using TRShortcutKeys = std::vector<TRShortcutKeyGroup>;

inline constexpr std::string_view kTRSeparatorShortcutLabel = "com.tessaron.separator";
inline constexpr std::string_view kTRShortcutL10nPrefix = "l10n/";

class TRRuntimeShortcut : public framework::runtime::QXCoreJSONProperty {
 public:
  TRRuntimeShortcut() = default;
  TRRuntimeShortcut(std::optional<std::string> label, std::optional<TRShortcutKeys> keys);
  // Elements of "keys" that are no array, and keys that are neither text nor number, are left out.
  explicit TRRuntimeShortcut(const sorvik_utils::json::Value& json);
  ~TRRuntimeShortcut() override = default;
  sorvik_utils::json::Value coreJSONObject() const override;

  const std::optional<std::string>& label() const { return label_; }
  void setLabel(std::optional<std::string> label);
  const std::optional<TRShortcutKeys>& keys() const { return keys_; }
  void setKeys(std::optional<TRShortcutKeys> keys);

  // The looked-up text of a label beginning with "l10n/", else the label (empty for none).
  std::string localizedLabel() const;
  std::string displayKeys() const { return displayStringForKeys(keys_); }

  // Single-character keys upper-cased, keys of a group joined with "+" on Windows and with nothing
  // elsewhere, groups separated by one blank.
  static std::string displayStringForKeys(const std::optional<TRShortcutKeys>& keys);
  // Exactly one character from "a" to "z".
  static bool isLetterKey(std::string_view key);
  // The identifier is not used.
  static std::shared_ptr<TRRuntimeShortcut> shortcutWithIdentifier(std::string_view identifier, std::string label,
                                                                    TRShortcutKeys keys);
  static std::shared_ptr<TRRuntimeShortcut> separatorShortcut();
  static bool isSeparatorShortcut(const TRRuntimeShortcut& shortcut);

  // Some key of some group is a key code.
  bool needsConversionToV3() const;
  // Each key code becomes the upper-cased text of the current key map's normal mapping, or the
  // empty text where it has none (or there is no key map); text keys stay.
  void convertToV3();

  // A new shortcut of the same class with copies of label and keys.
  virtual std::shared_ptr<TRRuntimeShortcut> copy() const;

  // Equal labels and equal key lists, whatever the shortcut class; a gesture's colour is ignored.
  friend bool operator==(const TRRuntimeShortcut& a, const TRRuntimeShortcut& b) {
    return a.label_ == b.label_ && a.keys_ == b.keys_;
  }

 protected:
  // "label" and "keys" as they are written.
  void writeShortcutMembers(sorvik_utils::json::Object& out) const;
  // Called after every change of a property.
  virtual void didChange() {}
  // Sets both without calling didChange.
  void assignDerived(std::optional<std::string> label, std::optional<TRShortcutKeys> keys);

 private:
  std::optional<std::string> label_;
  std::optional<TRShortcutKeys> keys_;
};

}  // namespace app::runtime_system
