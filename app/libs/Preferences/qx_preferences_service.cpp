/*
 * Gives typed access to pen and button settings that the base class holds in its key-value
 * container. Per-button getters check the button number, build the key from it and then read
 * through the base class, so a number out of range never reaches the container.
 */
#include "app/libs/Preferences/qx_preferences_service.h"

#include <fmt/format.h>

namespace app::preferences {

namespace {

// The count itself is excluded: with a count of 8, buttons 0 to 7 pass.
bool within(int button, int count) { return button >= 0 && button < count; }

}  // namespace

std::uint64_t QXPreferencesService::preferredPenType() const {
  return static_cast<std::uint64_t>(integerForKey("preferredPenType"));
}

std::optional<std::string> QXPreferencesService::preferredPenModel() const {
  const auto value = objectForKey("preferredPenModel");
  // A value of another type reads as none; it is not converted to text.
  if (!value || value->as_string() == nullptr) return std::nullopt;
  return *value->as_string();
}

std::uint64_t QXPreferencesService::numPenButtons() const {
  return static_cast<std::uint64_t>(integerForKey("numPenButtons"));
}

std::uint64_t QXPreferencesService::handedness() const {
  return static_cast<std::uint64_t>(integerForKey("handedness"));
}

std::shared_ptr<QXKeyboardShortcut> QXPreferencesService::stylusButtonShortcut(int button) {
  if (!within(button, kQXStylusButtonCount)) return nullptr;
  // The base class keeps one object per key, so repeated calls return the same shortcut, reloaded,
  // and earlier holders see the new combo.
  return plistableObjectForKey<QXKeyboardShortcut>(fmt::format("stylusButton{}Shortcut", button));
}

bool QXPreferencesService::buttonEnabled(int button) const {
  // The range test comes first so that && skips the lookup for a bad number.
  return within(button, kQXSidebarButtonCount) && boolForKey(fmt::format("button{}Enabled", button));
}

std::optional<std::string> QXPreferencesService::buttonTitle(int button) const {
  if (!within(button, kQXSidebarButtonCount)) return std::nullopt;
  const auto value = objectForKey(fmt::format("button{}Title", button));
  if (!value || value->as_string() == nullptr) return std::nullopt;
  return *value->as_string();
}

std::shared_ptr<QXKeyboardShortcut> QXPreferencesService::serverButtonShortcut(int button) {
  if (!within(button, kQXSidebarButtonCount)) return nullptr;
  return plistableObjectForKey<QXKeyboardShortcut>(fmt::format("serverButton{}Shortcut", button));
}

}  // namespace app::preferences
