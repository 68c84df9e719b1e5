/*
 * Converts a list of owning placeholder pointers into weak ones, keeping order and adding no
 * owner.
 */
#include "app/libs/ScreenManagerUI/Animations/qx_animation_references.h"

namespace app::screen_manager_ui {

QXWeakPlaceholders QXWeakPlaceholdersOf(const std::vector<std::shared_ptr<QXOrivanePlaceholder>>& placeholders) {
  return QXWeakPlaceholders(placeholders.begin(), placeholders.end());
}

}  // namespace app::screen_manager_ui
