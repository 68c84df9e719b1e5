// The two key units: a key record becomes that key pressed, repeated or released on the desktop
// (a modifier key, or a record carrying modifier flags, becomes those modifiers instead), and a
// key-combination record becomes its modifiers held around one key press. Both post through the
// one key-posting object and let the main queue run between posts so each change is seen.
#pragma once

#include "app/libs/Event/OrivaneRendering/qx_orivane_event_render_unit.h"

namespace app::event_rendering {

class QXKeyUnit : public QXOrivaneEventRenderUnit {
 public:
  // No key object: the process's (the posting center's).
  explicit QXKeyUnit(QXMacEventKey* key = nullptr, framework::foundation::QXLogSink sink = {});
  std::vector<std::uint8_t> compatibleEventTypes() const override { return {44}; }
  void renderEvent(const std::uint8_t* record) override;

 protected:
  QXMacEventKey& key() const { return *key_; }

 private:
  QXMacEventKey* key_;
};

class QXKeyComboUnit final : public QXKeyUnit {
 public:
  using QXKeyUnit::QXKeyUnit;
  std::vector<std::uint8_t> compatibleEventTypes() const override { return {45}; }
  // One main-queue pass.
  platform::dispatch::Duration sleepBetweenEventPostTimeInterval() const override { return {}; }
  void renderEvent(const std::uint8_t* record) override;
};

}  // namespace app::event_rendering
