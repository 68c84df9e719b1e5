// A fake of the permissions for tests: answers what it was set to and counts the questions.
#pragma once

#include <atomic>
#include <mutex>

#include "platform/permissions/permissions.h"

namespace platform::permissions {

class RecordingPermissions : public Permissions {
 public:
  enum class Kind { ScreenCapture, InputPosting, Pressure };

  // Every permission granted until set otherwise.
  void set(Kind kind, bool granted);
  int asked(Kind kind) const;

  Check screen_capture() override;
  Check input_posting() override;
  Check pressure() override;

 private:
  Check answer(Kind kind, const char* fix);

  mutable std::mutex lock_;
  bool granted_[3] = {true, true, true};
  int asked_[3] = {0, 0, 0};
};

}  // namespace platform::permissions
