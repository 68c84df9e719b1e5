// Preferences: the plistable shortcut and gesture models, the user-defaults service that mirrors
// one container of preferences to the peer's service, and the typed pen and button preferences
// over it. An object that turns itself into a JSON dictionary and back (`QXPlistable`); the
// user-defaults service keeps such forms in its container.
#pragma once

#include "sorvik_utils/json/value.h"

namespace app::preferences {

class QXPlistable {
 public:
  virtual ~QXPlistable() = default;
  virtual sorvik_utils::json::Value plist() const = 0;
  // Fills the object from a serialised form (null: none given); false when the form is unusable.
  virtual bool loadPlist(const sorvik_utils::json::Value* plist) = 0;
};

}  // namespace app::preferences
