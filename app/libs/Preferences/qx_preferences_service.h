// The pen and button preferences that the tablet side sets, read-only, each under the key named
// like its getter ("handedness", "button3Enabled", "serverButton3Shortcut"); an absent key reads
// 0, NO or none. Kept under the user-defaults key "QXPreferencesService". Main thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "app/libs/Preferences/qx_keyboard_shortcut.h"
#include "app/libs/Preferences/qx_user_defaults_service.h"

namespace app::preferences {

inline constexpr int kQXStylusButtonCount = 2;
inline constexpr int kQXSidebarButtonCount = 8;

class QXPreferencesService final : public QXUserDefaultsService {
 public:
  explicit QXPreferencesService(QXUserDefaultsServiceDependencies dependencies = {})
      : QXUserDefaultsService(std::move(dependencies), "QXPreferencesService") {}

  std::uint64_t preferredPenType() const;
  std::optional<std::string> preferredPenModel() const;
  std::uint64_t numPenButtons() const;
  std::uint64_t handedness() const;
  // Buttons outside the counts above read as absent.
  std::shared_ptr<QXKeyboardShortcut> stylusButtonShortcut(int button);
  bool buttonEnabled(int button) const;
  std::optional<std::string> buttonTitle(int button) const;
  std::shared_ptr<QXKeyboardShortcut> serverButtonShortcut(int button);
};

}  // namespace app::preferences
