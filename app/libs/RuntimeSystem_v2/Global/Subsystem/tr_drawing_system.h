// The pen's drawing settings under "drawing", the pressure child node, and a stack of surface
// stroke-preview colours that callers push and pop on the main thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_node.h"

namespace app::runtime_system {

class TRPressureSystem;

#define TR_DRAWING_KEYS(K)                                                                  \
  K(inputMode, InputMode, RW, std::uint32_t)                                                \
  K(automaticallySwitchedToApplePencil, AutomaticallySwitchedToApplePencil, RW, bool)      \
  K(strokePreviewEnabled, StrokePreviewEnabled, RW, bool)                                  \
  K(strokePreviewLength, StrokePreviewLength, RW, float)                                   \
  K(strokePreviewColor, StrokePreviewColor, RW, std::string)                               \
  K(hideCursorEnabled, HideCursorEnabled, RW, bool)                                        \
  K(fingerPenDownDelayTimeInterval, FingerPenDownDelayTimeInterval, RW, float)             \
  K(pencilDrawActive, PencilDrawActive, RW, bool)

class TRDrawingSystem final : public QXCoreStateSystem {
 public:
  static constexpr std::string_view kClassName = "TRDrawingSystem";
  static constexpr std::string_view kPrefix = "drawing";
  TRDrawingSystem(std::shared_ptr<QXCoreStateSync> core, const TRNodeContext& context);
  static std::shared_ptr<TRDrawingSystem> initWithCore(std::shared_ptr<QXCoreStateSync> core,
                                                       const TRNodeContext& context);

  TR_NODE_KEYS(TR_DRAWING_KEYS)

  const std::shared_ptr<TRPressureSystem>& pressure() const { return pressure_; }

  // Top at the back; none is the null marker of an absent colour.
  const std::vector<std::optional<std::string>>& surfaceStrokePreviewColorStack() const { return stack_; }
  void pushSurfacePreviewColor(std::optional<std::string> color);
  // On an empty stack only logs "push/pop not balanced".
  void popSurfacePreview();
  // The top colour (none for the null marker); with an empty stack the store's colour while
  // stroke preview is on with a positive length, else none.
  std::optional<std::string> activeSurfacePreviewColor() const;

  // The drawing keys in declaration order, then the pressure node's reset; the stack stays.
  void resetToDefault() const;

 private:
  std::shared_ptr<TRPressureSystem> pressure_;
  std::vector<std::optional<std::string>> stack_;
};

}  // namespace app::runtime_system
