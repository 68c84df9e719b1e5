/*
 * Keeps a table from record type to units, built from the unit list, and looks each record up in
 * it on the main thread. Configuration takes a second path: the update arrives on whichever thread
 * the service uses, is copied into a main queue task and reaches the units there. The service is
 * held weakly, and the engine registers with it as an observer.
 */
#include "app/libs/Event/OrivaneRendering/qx_event_rendering_engine.h"

#include "app/libs/Event/OrivaneRendering/qx_event_struct.h"

namespace app::event_rendering {

using framework::foundation::QXLogLevel;

QXEventRenderingEngine::QXEventRenderingEngine(std::shared_ptr<platform::dispatch::MainQueue> mainQueue,
                                               framework::foundation::QXLogSink sink)
    : mainQueue_(mainQueue ? std::move(mainQueue) : platform::dispatch::main_queue()), log_(std::move(sink)) {}

QXEventRenderingEngine::~QXEventRenderingEngine() {
  // The engine's weak pointers have expired by now, so the raw address identifies the observer to
  // remove.
  if (auto service = eventService_.lock()) service->removeObserverForIncomingConfigUpdates(this);
}

void QXEventRenderingEngine::setEventService(const std::shared_ptr<QXEventConfigSource>& service) {
  if (auto previous = eventService_.lock()) previous->removeObserverForIncomingConfigUpdates(this);
  // weak_from_this() is empty until a shared_ptr owns the engine, so this must not be called
  // before then.
  if (service) service->addObserverForIncomingConfigUpdates(weak_from_this());
  eventService_ = service;
}

void QXEventRenderingEngine::setRenderingUnits(std::vector<QXOrivaneEventRenderUnit::Ptr> units) {
  renderingUnits_ = std::move(units);
  eventUnitDictionary_.clear();
  for (const auto& unit : renderingUnits_) {
    // A unit that named a type twice would be entered twice and render such a record twice.
    for (const auto type : unit->compatibleEventTypes()) eventUnitDictionary_[type].push_back(unit);
  }
}

void QXEventRenderingEngine::renderEvent(const std::uint8_t* record) {
  if (!mainQueue_->isMainThread()) log_.assertion("[NSThread isMainThread]", "expected on mainThread");
  const auto found = eventUnitDictionary_.find(QXEventType(record));
  if (found == eventUnitDictionary_.end()) {
    const auto text = [&] { return "No rendering units for " + QXStringFromEvent(record); };
    // The first record of a type is logged without asking the limiter, so a flood of one type
    // cannot hide another.
    if (!unroutedTypesNamed_.test(QXEventType(record))) {
      unroutedTypesNamed_.set(QXEventType(record));
      log_.write(QXLogLevel::Error, text());
    } else if (auto line = unroutedLimit_.admitted(text)) {
      log_.write(QXLogLevel::Error, *line);
    }
    return;
  }
  // A unit may change the list while rendering; the record goes to the units it was routed to.
  const auto units = found->second;
  for (const auto& unit : units) {
    // Checked just before each call, so a unit disabled by an earlier one in this loop is skipped.
    if (!unit->is_disabled()) unit->renderEvent(record);
  }
}

void QXEventRenderingEngine::eventServiceDidUpdateConfig(const QXEventChannelConfig& config) {
  log_.write(QXLogLevel::Info, "Received updated config!");
  // The task holds the engine weakly, so a queued update neither keeps it alive nor touches it
  // after destruction.
  mainQueue_->post([weak = weak_from_this(), config] {
    if (auto self = weak.lock()) self->applyConfig(config);
  });
}

void QXEventRenderingEngine::applyConfig(const QXEventChannelConfig& config) {
  for (const auto& [type, units] : eventUnitDictionary_) {
    for (const auto& unit : units) {
      // A unit listed under several types is given the same value once per type.
      if (!unit->is_disabled()) unit->setMouseIsRelative(config.relativeMouse);
    }
  }
}

}  // namespace app::event_rendering
