// The rendering front: owns the engine and the fourteen render units, hands each input record to
// the engine, and picks which gesture units are active and how they are tuned from the rendering
// configuration of the frontmost application (or the legacy one), again on every activation and
// when either of its two user defaults changes. A unit kind not yet given a maker is a plain base
// unit declaring that kind's types, so every declared type has its route. Main thread.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/libs/Event/OrivaneRendering/qx_event_rendering_engine.h"
#include "app/libs/Event/OrivaneRendering/qx_rendering_config.h"
#include "platform/foundation/notification_center.h"
#include "platform/foundation/user_defaults.h"

namespace app::event_rendering {

// The units in the order records of one type reach them.
enum class QXRenderUnitKind : std::size_t {
  legacyPan, legacyPinch, legacyRotation, trackpadPan, trackpadPinch, trackpadRotation, spaceKeyPan,
  debugCursor, key, pen, button, keyCombo, selection, mouse,
};
inline constexpr std::size_t kQXRenderUnitKindCount = 14;

// The record types a kind declares.
std::vector<std::uint8_t> QXEventTypesForRenderUnitKind(QXRenderUnitKind kind);

using QXRenderUnitMaker = std::function<QXOrivaneEventRenderUnit::Ptr(QXOrivaneEventRenderUnit::Selection)>;

// Makers of the unit kinds built so far, over the process's posting center.
std::map<QXRenderUnitKind, QXRenderUnitMaker> QXDefaultRenderUnitMakers();

struct QXOrivaneEventRenderingEnvironment {
  std::shared_ptr<platform::dispatch::MainQueue> mainQueue;  // null: the program's
  std::shared_ptr<platform::foundation::UserDefaults> userDefaults;  // null: the standard defaults
  // The selection manager's current selection (null when none); storing one into the manager.
  std::function<QXOrivaneEventRenderUnit::Selection()> currentSelection;
  std::function<void(QXOrivaneEventRenderUnit::Selection)> setSelection;
  // The frontmost application's id; the configuration for an id.
  std::function<std::optional<std::string>()> frontmostIdentifier;
  std::function<QXRenderingConfig(const std::optional<std::string>&)> configForIdentifier;
  // The Dock badge: a label, or none to hide it (logged at Info when not given).
  std::function<void(const std::optional<std::string>&)> dockBadge;
  // Registrations, taken at start and let go at stop, for another application becoming active
  // and for the selection manager's did-change notice; the callbacks come on the main thread.
  using Observe = std::function<platform::foundation::NotificationRegistration(std::function<void()>)>;
  Observe observeActivation;
  Observe observeSelectionChange;
  std::map<QXRenderUnitKind, QXRenderUnitMaker> makers;
  framework::foundation::QXLogSink sink;
};

class QXOrivaneEventRendering {
 public:
  static constexpr std::string_view kLegacyModeKey = "QXOrivaneEventRenderingLegacyMode";
  static constexpr std::string_view kShowDebugLabelKey = "QXOrivaneEventRenderingShowDebugLabel";

  explicit QXOrivaneEventRendering(QXOrivaneEventRenderingEnvironment environment = {});
  ~QXOrivaneEventRendering();

  void setEventService(std::shared_ptr<QXEventConfigSource> service) { eventService_ = std::move(service); }
  // Stands for the screen manager the pen and cursor units report to; start asserts it was given.
  void setScreenManager(std::shared_ptr<void> screenManager) { screenManager_ = std::move(screenManager); }

  void start();
  void stop();
  void renderEvent(const std::uint8_t* record);

  // Another application became active.
  void applicationDidActivate() { __updateUnits(); }
  // The selection manager's selection changed.
  void selectionDidChange();

  bool started() const { return started_; }
  bool legacyMode() const { return legacyMode_; }
  void setLegacyMode(bool legacyMode);
  bool showDebugDockLabel() const { return showDebugDockLabel_; }
  void setShowDebugDockLabel(bool show);

  const std::shared_ptr<QXEventRenderingEngine>& renderingEngine() const { return engine_; }
  QXOrivaneEventRenderUnit::Ptr unit(QXRenderUnitKind kind) const { return units_[static_cast<std::size_t>(kind)]; }
  QXOrivaneEventRenderUnit::Ptr debugCursorUnit() const { return unit(QXRenderUnitKind::debugCursor); }

  void __updateUnits();
  void __updateUnitsWithConfig(const QXRenderingConfig& config);

 private:
  QXOrivaneEventRenderUnit::Ptr make(QXRenderUnitKind kind, QXOrivaneEventRenderUnit::Selection selection) const;
  void storeFlag(std::string_view key, bool value);

  QXOrivaneEventRenderingEnvironment environment_;
  framework::foundation::QXLogWriter log_;
  std::shared_ptr<QXEventConfigSource> eventService_;
  std::shared_ptr<void> screenManager_;
  std::shared_ptr<QXEventRenderingEngine> engine_;
  std::array<QXOrivaneEventRenderUnit::Ptr, kQXRenderUnitKindCount> units_;
  platform::foundation::NotificationRegistration activation_;
  platform::foundation::NotificationRegistration selectionChange_;
  bool started_ = false;
  bool legacyMode_ = false;
  bool showDebugDockLabel_ = false;
  // Whether the absence of rotation on X11 has been said (once, when a profile first asks for it).
  bool rotationAbsenceSaid_ = false;
};

}  // namespace app::event_rendering
