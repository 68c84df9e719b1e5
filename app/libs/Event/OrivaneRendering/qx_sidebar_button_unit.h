// A press of one of the tablet's sidebar buttons becomes the keyboard shortcut the user gave
// that button, handed as one key-combination record to the key-combination unit.
#pragma once

#include <memory>

#include "app/libs/Event/OrivaneRendering/qx_key_unit.h"
#include "app/libs/Preferences/qx_preferences_service.h"
#include "engine/sorvik_utils/log.h"

namespace app::event_rendering {

class QXSidebarButtonUnit final : public QXOrivaneEventRenderUnit {
 public:
  explicit QXSidebarButtonUnit(framework::foundation::QXLogSink sink = {})
      : QXOrivaneEventRenderUnit(nullptr, {}, std::move(sink)) {}

  std::vector<std::uint8_t> compatibleEventTypes() const override { return {42}; }
  void renderEvent(const std::uint8_t* record) override;

  const std::shared_ptr<preferences::QXPreferencesService>& preferencesService() const { return preferencesService_; }
  void setPreferencesService(std::shared_ptr<preferences::QXPreferencesService> service) {
    preferencesService_ = std::move(service);
  }
  const std::shared_ptr<QXKeyComboUnit>& keyComboRenderUnit() const { return keyComboRenderUnit_; }
  void setKeyComboRenderUnit(std::shared_ptr<QXKeyComboUnit> unit) { keyComboRenderUnit_ = std::move(unit); }

 private:
  std::shared_ptr<preferences::QXPreferencesService> preferencesService_;
  std::shared_ptr<QXKeyComboUnit> keyComboRenderUnit_;
  sorvik_utils::log::RateLimit missingShortcutLimit_;  // the tablet picks the button
};

}  // namespace app::event_rendering
