// The tablet's mouse records (moves, left, right and other buttons, the scroll wheel) as desktop
// mouse events, and the posting context the pointer-like units share: the HID tap, the modifier
// flags stamped on events, the pauses between posts and the frontmost application whose
// workarounds apply. The plain mouse move around a pen's proximity change lives here too.
#pragma once

#include <functional>

#include "app/libs/Event/OrivaneRendering/Mac/qx_frontmost_app.h"
#include "app/libs/Event/OrivaneRendering/Mac/qx_mac_event_center.h"
#include "app/libs/Event/OrivaneRendering/qx_orivane_event_render_unit.h"

namespace app::event_rendering {

// The event field numbers and subtypes (platform/coregraphics/event_fields.h).
namespace cgfield = platform::coregraphics::cgfield;
using platform::coregraphics::kCGSubtypeDefault;
using platform::coregraphics::kCGSubtypeTabletProximity;
inline constexpr double kCGSubtypeTabletPointEvent = platform::coregraphics::kCGSubtypeTabletPoint;

struct QXTilt {
  float x = 0;
  float y = 0;
};

// Where the pointer-like units post; empty fields take the posting center's tap and key object,
// the program's main queue pauses and the watched frontmost application.
struct QXPointerPosting {
  QXMacEventTap* tap = nullptr;
  std::function<std::uint64_t()> modifierFlags;
  QXMainQueueStepper stepper;
  // None when no application is known.
  std::function<const QXFrontmostApp*()> frontmost;

  // The same with every empty field filled.
  QXPointerPosting resolved() const;
  void post(const platform::coregraphics::PostedCGEvent& event) const { tap->postCGEvent(&event); }
  void pause(platform::dispatch::Duration interval) const {
    if (stepper.runFor) stepper.runFor(interval);
  }
  bool frontmostIs(bool (QXFrontmostApp::*predicate)() const) const;
};

class QXMouseUnit final : public QXOrivaneEventRenderUnit {
 public:
  explicit QXMouseUnit(QXPointerPosting posting = {}, framework::foundation::QXLogSink sink = {});

  std::vector<std::uint8_t> compatibleEventTypes() const override { return {11, 12, 13, 14, 15, 16, 17, 18, 19, 10, 20}; }
  void renderEvent(const std::uint8_t* record) override;

  static void renderMouseMovedWithLocation(const QXPointerPosting& posting, framework::foundation::CGPoint location,
                                           double subtype, QXTilt tilt, float barrelRotation);
  void __postMouseMovedWithLocation(framework::foundation::CGPoint location, double subtype);
  // None for a type with no CoreGraphics type.
  std::optional<platform::coregraphics::PostedCGEvent> __createMouseEventOfType(std::uint8_t type,
                                                                                framework::foundation::CGPoint location,
                                                                                std::uint8_t clickCount,
                                                                                std::uint8_t button);
  std::uint32_t __cgEventTypeForEventType(std::uint8_t type) const;
  static std::uint32_t __mouseButtonForEventType(std::uint8_t type, std::uint8_t button);

 private:
  void renderScroll(const std::uint8_t* record);
  QXPointerPosting posting_;
};

// A record's x and y (bytes 8-15) as a point in global display coordinates by its mapping mode
// (byte 16): 5 as is, `relative` adds them to the pointer (kept on the screens), others map the
// clamped normalised point through the unit's selection. None (after an Error line) when a value
// is not finite, which no mapping turns into a point.
std::optional<framework::foundation::CGPoint> QXRecordLocation(QXOrivaneEventRenderUnit& unit, const std::uint8_t* record,
                                                               bool relative, const framework::foundation::QXLogWriter& log);
// The point, or none (after an Error line) when a selection without a size made it infinite.
std::optional<framework::foundation::CGPoint> QXFinitePoint(framework::foundation::CGPoint point, const std::uint8_t* record,
                                                            const framework::foundation::QXLogWriter& log);

}  // namespace app::event_rendering
