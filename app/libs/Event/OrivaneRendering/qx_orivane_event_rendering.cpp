/*
 * Builds the render units, routes input records to them through the engine, and decides which
 * gesture units listen. start creates the engine, settles on a screen selection, fills one slot
 * per unit kind and hands the units over; renderEvent then only forwards. Configuration changes go
 * through __updateUnits, which picks the legacy or the frontmost application's configuration, and
 * __updateUnitsWithConfig, which switches and tunes the units. The two stored flags are read in
 * the constructor but touch no unit until start has made them. stop lets go of the observers and
 * leaves the engine and units in place.
 */
#include "app/libs/Event/OrivaneRendering/qx_orivane_event_rendering.h"

#include <numeric>

#include "app/libs/Event/OrivaneRendering/GestureUnits/qx_gesture_units.h"
#include "app/libs/Event/OrivaneRendering/qx_cursor_unit.h"
#include "app/libs/Event/OrivaneRendering/qx_key_unit.h"
#include "app/libs/Event/OrivaneRendering/qx_pen_unit.h"
#include "app/libs/Event/OrivaneRendering/qx_selection_unit.h"
#include "app/libs/Event/OrivaneRendering/qx_sidebar_button_unit.h"

namespace app::event_rendering {

using framework::foundation::QXLogLevel;
using Kind = QXRenderUnitKind;

namespace {

// Both ends are included: range(27, 41) yields 15 types and range(10, 20) yields 11. The
// subtraction is done in int, so even 0 to 255 would give 256 without wrapping; last must not lie
// below first, as a negative count would become a huge size.
std::vector<std::uint8_t> range(std::uint8_t first, std::uint8_t last) {
  std::vector<std::uint8_t> types(static_cast<std::size_t>(last - first + 1));
  std::iota(types.begin(), types.end(), first);
  return types;
}

// units_ is indexed by the enum's value, so the enum order fixes both a unit's slot and its turn
// in the list start gives the engine.
std::size_t index(Kind kind) { return static_cast<std::size_t>(kind); }

}  // namespace

// make gives these lists to the plain units that stand in for kinds without a maker. The lists
// overlap: type 21 belongs to all three pan kinds, and 24 to both pinch kinds and trackpadPan, so
// which of them see a record depends on their disabled flags.
std::vector<std::uint8_t> QXEventTypesForRenderUnitKind(QXRenderUnitKind kind) {
  switch (kind) {
    case Kind::legacyPan: return {21, 22};
    case Kind::legacyPinch: case Kind::trackpadPinch: return {24, 25, 26};
    case Kind::legacyRotation: case Kind::trackpadRotation: return {48, 49, 50};
    case Kind::trackpadPan: return {21, 22, 23, 1, 7, 4, 24};
    case Kind::spaceKeyPan: return {21, 22, 23};
    case Kind::debugCursor: return {1, 2, 3};
    case Kind::key: return {44};
    case Kind::pen: return {7, 8, 9, 1, 2, 3, 4, 5, 6};
    case Kind::button: return {42};
    case Kind::keyCombo: return {45};
    case Kind::selection: return range(27, 41);
    case Kind::mouse: return range(10, 20);
  }
  // Reached only for a value that is no enumerator. An empty list given to a base unit means every
  // type, so a new kind needs its own case above.
  return {};
}

// The constructor does not fill makers from this map; a caller who leaves makers empty gets plain
// base units for every kind. The non-gesture makers build their unit with default arguments, so
// the front's queue and sink are not passed on to them.
std::map<QXRenderUnitKind, QXRenderUnitMaker> QXDefaultRenderUnitMakers() {
  return {
      {Kind::key, [](auto selection) { return QXOrivaneEventRenderUnit::renderUnitWithScreenSelection<QXKeyUnit>(selection); }},
      {Kind::keyCombo,
       [](auto selection) { return QXOrivaneEventRenderUnit::renderUnitWithScreenSelection<QXKeyComboUnit>(selection); }},
      {Kind::legacyPan, QXGestureUnitMaker<QXLegacyPanUnit>()},
      {Kind::legacyPinch, QXGestureUnitMaker<QXLegacyPinchUnit>()},
      {Kind::legacyRotation, QXGestureUnitMaker<QXLegacyRotationUnit>()},
      {Kind::trackpadPan, QXGestureUnitMaker<QXTrackpadPanUnit>()},
      {Kind::trackpadPinch, QXGestureUnitMaker<QXTrackpadPinchUnit>()},
      {Kind::trackpadRotation, QXGestureUnitMaker<QXTrackpadRotationUnit>()},
      {Kind::spaceKeyPan, QXGestureUnitMaker<QXSpaceKeyPanUnit>()},
      {Kind::pen, [](auto selection) { return QXOrivaneEventRenderUnit::renderUnitWithScreenSelection<QXPenUnit>(selection); }},
      {Kind::mouse,
       [](auto selection) { return QXOrivaneEventRenderUnit::renderUnitWithScreenSelection<QXMouseUnit>(selection); }},
      {Kind::debugCursor,
       [](auto selection) { return QXOrivaneEventRenderUnit::renderUnitWithScreenSelection<QXCursorUnit>(selection); }},
      {Kind::button,
       [](auto selection) { return QXOrivaneEventRenderUnit::renderUnitWithScreenSelection<QXSidebarButtonUnit>(selection); }},
      {Kind::selection,
       [](auto selection) { return QXOrivaneEventRenderUnit::renderUnitWithScreenSelection<QXSelectionUnit>(selection); }},
  };
}

// environment_ is declared before log_, so the sink is in place when log_ reads it. Empty hooks
// that later code calls unchecked get defaults here; currentSelection, setSelection,
// frontmostIdentifier and the observers may stay empty and are tested at each use.
QXOrivaneEventRendering::QXOrivaneEventRendering(QXOrivaneEventRenderingEnvironment environment)
    : environment_(std::move(environment)), log_(environment_.sink) {
  if (!environment_.userDefaults) environment_.userDefaults = platform::foundation::standardUserDefaults();
  if (!environment_.configForIdentifier) {
    environment_.configForIdentifier = [](const std::optional<std::string>& identifier) {
      return QXRenderingConfig::renderingConfigForAppWithBundleIndentifier(identifier);
    };
  }
  if (!environment_.dockBadge) {
    environment_.dockBadge = [this](const std::optional<std::string>& label) {
      log_.write(QXLogLevel::Info, "Dock badge: " + label.value_or("(hidden)"));
    };
  }
  legacyMode_ = environment_.userDefaults->boolForKey(kLegacyModeKey);
  showDebugDockLabel_ = environment_.userDefaults->boolForKey(kShowDebugLabelKey);
}

// Skips stop for a front that is not running, since stop would log an error.
QXOrivaneEventRendering::~QXOrivaneEventRendering() {
  if (started_) stop();
}

QXOrivaneEventRenderUnit::Ptr QXOrivaneEventRendering::make(Kind kind, QXOrivaneEventRenderUnit::Selection selection) const {
  const auto found = environment_.makers.find(kind);
  // An entry holding an empty function counts as no maker, since calling it would throw.
  if (found != environment_.makers.end() && found->second) return found->second(std::move(selection));
  // The slot must not stay empty, as __updateUnitsWithConfig dereferences units without a check.
  return std::make_shared<QXOrivaneEventRenderUnit>(std::move(selection), QXEventTypesForRenderUnitKind(kind),
                                                    environment_.sink);
}

void QXOrivaneEventRendering::start() {
  if (!eventService_) log_.assertion("_eventService", "eventService is nil");
  if (!screenManager_) log_.assertion("_screenManager", "screenManager is nil");
  // On a first start, a callback that arrives before the engine and units exist does nothing:
  // __updateUnits returns while slot 0 is empty, and selectionDidChange while there is no engine.
  if (environment_.observeActivation) activation_ = environment_.observeActivation([this] { applicationDidActivate(); });
  if (environment_.observeSelectionChange) {
    selectionChange_ = environment_.observeSelectionChange([this] { selectionDidChange(); });
  }
  engine_ = std::make_shared<QXEventRenderingEngine>(environment_.mainQueue, environment_.sink);
  engine_->setEventService(eventService_);

  auto selection = environment_.currentSelection ? environment_.currentSelection() : nullptr;
  // The default selection is also stored through setSelection, so the manager and the units work
  // with the same one.
  if (!selection) {
    selection = screen_manager_ui::QXScreenSelection::defaultSelection();
    if (selection && environment_.setSelection) environment_.setSelection(selection);
    if (!selection) log_.assertion("screenSelection", "ScreenSelection is nil");
  }

  // The order units are made in; the debug cursor takes no selection and starts switched off.
  for (const auto kind : {Kind::legacyPan, Kind::legacyPinch, Kind::legacyRotation, Kind::trackpadPan,
                          Kind::trackpadPinch, Kind::trackpadRotation, Kind::spaceKeyPan, Kind::pen, Kind::selection,
                          Kind::keyCombo, Kind::button, Kind::key}) {
    units_[index(kind)] = make(kind, selection);
  }
  units_[index(Kind::debugCursor)] = make(Kind::debugCursor, nullptr);
  units_[index(Kind::debugCursor)]->setDisabled(true);
  units_[index(Kind::mouse)] = make(Kind::mouse, selection);
  // A sidebar button's shortcut is played by the key-combination unit.
  if (const auto button = std::dynamic_pointer_cast<QXSidebarButtonUnit>(unit(Kind::button)))
    button->setKeyComboRenderUnit(std::dynamic_pointer_cast<QXKeyComboUnit>(unit(Kind::keyCombo)));

  // The units are handed over in slot order, so the making order above has no effect on the order
  // in which they receive records. The update comes last because it switches and tunes units
  // without null checks.
  engine_->setRenderingUnits({units_.begin(), units_.end()});
  __updateUnits();
  started_ = true;
}

void QXOrivaneEventRendering::stop() {
  if (!started_) {
    log_.write(QXLogLevel::Error, "it was never started. Bail out");
    return;
  }
  // The observers' callbacks capture this, so the registrations must not outlive the object. The
  // units are kept, so setLegacyMode still retunes them after a stop.
  activation_.reset();
  selectionChange_.reset();
  started_ = false;
}

void QXOrivaneEventRendering::renderEvent(const std::uint8_t* record) {
  if (!engine_) {
    log_.assertion("_renderingEngine", "renderingEngine must be setup before attempting to render");
    return;
  }
  engine_->renderEvent(record);
}

void QXOrivaneEventRendering::selectionDidChange() {
  if (!engine_) return;
  // With no provider or no current selection the units are given null; a unit that calls the base
  // renderEvent then logs the missing selection and goes on.
  const auto selection = environment_.currentSelection ? environment_.currentSelection() : nullptr;
  for (const auto& unit : engine_->renderingUnits()) unit->setScreenSelection(selection);
}

void QXOrivaneEventRendering::storeFlag(std::string_view key, bool value) {
  environment_.userDefaults->setBool(value, key);
  environment_.userDefaults->synchronize();
}

// Before start the update finds no units and does nothing; start then applies the value through
// its own call of __updateUnits.
void QXOrivaneEventRendering::setLegacyMode(bool legacyMode) {
  legacyMode_ = legacyMode;
  storeFlag(kLegacyModeKey, legacyMode);
  __updateUnits();
}

void QXOrivaneEventRendering::setShowDebugDockLabel(bool show) {
  showDebugDockLabel_ = show;
  storeFlag(kShowDebugLabelKey, show);
  // Hiding clears the badge here, because the update below only sets a badge, and only while the
  // flag is on.
  if (!show) environment_.dockBadge(std::nullopt);
  __updateUnits();
}

void QXOrivaneEventRendering::__updateUnits() {
  if (!units_[0]) return;
  // Legacy mode overrides the per-application choice, so the frontmost application is not even
  // asked for.
  if (legacyMode_) {
    __updateUnitsWithConfig(QXRenderingConfig::legacyRenderingConfig());
    return;
  }
  const auto identifier = environment_.frontmostIdentifier ? environment_.frontmostIdentifier() : std::nullopt;
  __updateUnitsWithConfig(environment_.configForIdentifier(identifier));
}

void QXOrivaneEventRendering::__updateUnitsWithConfig(const QXRenderingConfig& config) {
  // All seven gesture units go off first, then enableBy turns on at most one per gesture. With a
  // trackpad pan type, trackpadPan goes on while legacyPan and spaceKeyPan stay off, so records 21
  // and 22, which all three declare, reach one pan unit. A unit that stays chosen still sees
  // setDisabled(true) and then setDisabled(false) on each update.
  for (const auto kind : {Kind::trackpadPan, Kind::legacyPan, Kind::spaceKeyPan, Kind::trackpadPinch,
                          Kind::legacyPinch, Kind::trackpadRotation, Kind::legacyRotation}) {
    unit(kind)->setDisabled(true);
  }
  const auto enableBy = [this](QXGestureType type, Kind trackpad, Kind legacy, std::optional<Kind> spaceKey) {
    switch (type) {
      case QXGestureType::QXGestureTrackpadType: unit(trackpad)->setDisabled(false); return;
      case QXGestureType::QXGestureLegacyType: unit(legacy)->setDisabled(false); return;
      case QXGestureType::QXGestureSpaceKeyPanType:
        // Only pan has a space-key form. Asked for pinch or rotation, it is reported and both of
        // that gesture's units stay off.
        if (spaceKey) {
          unit(*spaceKey)->setDisabled(false);
        } else {
          log_.assertion("false", "");
        }
        return;
    }
  };
  enableBy(config.panConfig.type, Kind::trackpadPan, Kind::legacyPan, Kind::spaceKeyPan);
  enableBy(config.pinchConfig.type, Kind::trackpadPinch, Kind::legacyPinch, std::nullopt);
  enableBy(config.rotationConfig.type, Kind::trackpadRotation, Kind::legacyRotation, std::nullopt);
  if (config.rotationConfig.type == QXGestureType::QXGestureTrackpadType && !rotationAbsenceSaid_) {
    rotationAbsenceSaid_ = true;
    log_.write(framework::foundation::QXLogLevel::Info,
               "Trackpad rotation has no X11 form: rotation gestures post nothing where a profile asks for it");
  }

  // Starts from the unit's present tuning, so fields that a change does not name keep their
  // values. setTuning is virtual and runs even when nothing differs, and a unit may do more in it
  // than store the values, as the pen unit does with its clock.
  const auto tune = [this](Kind kind, auto&& change) {
    auto tuning = unit(kind)->tuning();
    change(tuning);
    unit(kind)->setTuning(tuning);
  };
  tune(Kind::trackpadPinch, [&](QXRenderUnitTuning& t) {
    t.frameRate = static_cast<double>(config.pinchConfig.frameRate);
    t.multiplier = config.pinchConfig.multiplier;
  });
  tune(Kind::legacyPinch, [&](QXRenderUnitTuning& t) {
    t.multiplier = config.pinchConfig.multiplier;
    t.modifierKey = config.pinchConfig.legacyModifierKey;
  });
  tune(Kind::trackpadPan, [&](QXRenderUnitTuning& t) {
    t.frameRate = static_cast<double>(config.panConfig.frameRate);
    t.multiplier = config.panConfig.multiplier;
    t.silentPanBegin = config.panConfig.silentPanBegin;
    t.disableMomentumScrolling = config.panConfig.disableMomentumScrolling;
    t.disableBeginEndGestureEvents = config.panConfig.disableBeginEndGestureEvents;
  });
  tune(Kind::legacyRotation, [&](QXRenderUnitTuning& t) { t.threshold = config.rotationConfig.threshold; });
  tune(Kind::pen, [&](QXRenderUnitTuning& t) { t.clockRate = config.penConfig.clockRate; });

  if (showDebugDockLabel_ && !config.debugLabel.empty()) environment_.dockBadge(config.debugLabel);
}

}  // namespace app::event_rendering
