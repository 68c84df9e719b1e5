/*
 * The three overrides funnel into answer(), which counts the question and reads the setting under
 * one lock. A Kind's numeric value indexes both arrays, so a new Kind needs a further slot in
 * each.
 */
#include "platform/permissions/recording_permissions.h"

namespace platform::permissions {

// Leaves the count alone, so asked() adds up across changes of the setting.
void RecordingPermissions::set(Kind kind, bool granted) {
  std::lock_guard guard(lock_);
  granted_[static_cast<int>(kind)] = granted;
}

int RecordingPermissions::asked(Kind kind) const {
  std::lock_guard guard(lock_);
  return asked_[static_cast<int>(kind)];
}

Check RecordingPermissions::answer(Kind kind, const char* fix) {
  std::lock_guard guard(lock_);
  ++asked_[static_cast<int>(kind)];
  return granted_[static_cast<int>(kind)] ? granted() : missing(fix);
}

Check RecordingPermissions::screen_capture() { return answer(Kind::ScreenCapture, kScreenCaptureFix); }
Check RecordingPermissions::input_posting() { return answer(Kind::InputPosting, kInputPostingFix); }
Check RecordingPermissions::pressure() { return answer(Kind::Pressure, kPressureFix); }

}  // namespace platform::permissions
