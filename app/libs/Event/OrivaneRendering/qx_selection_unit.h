// The tablet moves, pinch-zooms, zooms and resets the mirrored region: each record rewrites the
// frame of a copy of the current selection, which is handed to the selection manager's setter.
#pragma once

#include <functional>

#include "app/libs/Event/OrivaneRendering/qx_orivane_event_render_unit.h"
#include "engine/sorvik_utils/log.h"

namespace app::event_rendering {

// Empty fields: the selection manager's current selection and its setter.
struct QXSelectionUnitEnvironment {
  std::function<QXOrivaneEventRenderUnit::Selection()> currentSelection;
  std::function<void(QXOrivaneEventRenderUnit::Selection)> setSelection;
};

class QXSelectionUnit final : public QXOrivaneEventRenderUnit {
 public:
  explicit QXSelectionUnit(QXSelectionUnitEnvironment environment = {}, framework::foundation::QXLogSink sink = {});

  std::vector<std::uint8_t> compatibleEventTypes() const override {
    return {27, 29, 28, 30, 31, 33, 32, 34, 35, 36, 37, 38, 39, 40, 41};
  }
  void renderEvent(const std::uint8_t* record) override;

  void zoomSelectionToSize(framework::foundation::CGSize size, framework::foundation::CGRect sourceFrame,
                           framework::foundation::CGPoint centerPoint);
  framework::foundation::CGPoint startAncorPoint() const { return startAncorPoint_; }

 private:
  void __scaleSelectionWithFactor(double factor);
  void __moveAndZoom100WithFactor(double factor);
  void didMove(const std::uint8_t* record);
  void didPinch(const std::uint8_t* record, framework::foundation::CGPoint local);
  // The current selection's copy with `frame`, made current.
  void setFrame(framework::foundation::CGRect frame);
  // A frame of that width and the client's aspect, about `centre`, its origin ceiled.
  void setClientAspectFrame(double width, framework::foundation::CGPoint centre);

  // The tablet sends the records at will: their lines are limited.
  void recordLine(const std::string& text);

  QXSelectionUnitEnvironment environment_;
  framework::foundation::CGPoint startAncorPoint_;
  sorvik_utils::log::RateLimit recordLineLimit_;
  sorvik_utils::log::RateLimit pinchScaleLimit_;  // the tablet picks each pinch's scale
};

}  // namespace app::event_rendering
