// Routes each input record by its type byte to every enabled unit that declared that type, in
// the order of the unit list (no unit consumes a record), and hands the event channel's
// configuration to the units. Configuration updates come from the stream receiver thread; they
// are applied on the main queue so the units only ever see them there.
#pragma once

#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "app/libs/Event/OrivaneRendering/qx_orivane_event_render_unit.h"
#include "engine/sorvik_utils/log.h"
#include "framework/Foundation/qx_log_sink.h"
#include "platform/dispatch/main_queue.h"

namespace app::event_rendering {

// The part of the event channel's configuration the units read.
struct QXEventChannelConfig {
  bool relativeMouse = false;
};

class QXEventConfigObserver {
 public:
  virtual ~QXEventConfigObserver() = default;
  // Any thread.
  virtual void eventServiceDidUpdateConfig(const QXEventChannelConfig& config) = 0;
};

// What the event service offers the engine.
class QXEventConfigSource {
 public:
  virtual ~QXEventConfigSource() = default;
  virtual void addObserverForIncomingConfigUpdates(std::weak_ptr<QXEventConfigObserver> observer) = 0;
  virtual void removeObserverForIncomingConfigUpdates(const QXEventConfigObserver* observer) = 0;
};

class QXEventRenderingEngine final : public QXEventConfigObserver,
                                     public std::enable_shared_from_this<QXEventRenderingEngine> {
 public:
  // A null queue is the program's main queue.
  explicit QXEventRenderingEngine(std::shared_ptr<platform::dispatch::MainQueue> mainQueue = nullptr,
                                  framework::foundation::QXLogSink sink = {});
  ~QXEventRenderingEngine() override;

  void setEventService(const std::shared_ptr<QXEventConfigSource>& service);
  std::shared_ptr<QXEventConfigSource> eventService() const { return eventService_.lock(); }

  void setRenderingUnits(std::vector<QXOrivaneEventRenderUnit::Ptr> units);
  const std::vector<QXOrivaneEventRenderUnit::Ptr>& renderingUnits() const { return renderingUnits_; }
  const std::map<std::uint8_t, std::vector<QXOrivaneEventRenderUnit::Ptr>>& eventUnitDictionary() const {
    return eventUnitDictionary_;
  }

  // The record is valid only during the call.
  void renderEvent(const std::uint8_t* record);
  void eventServiceDidUpdateConfig(const QXEventChannelConfig& config) override;

 private:
  void applyConfig(const QXEventChannelConfig& config);

  std::shared_ptr<platform::dispatch::MainQueue> mainQueue_;
  framework::foundation::QXLogWriter log_;
  std::weak_ptr<QXEventConfigSource> eventService_;
  std::vector<QXOrivaneEventRenderUnit::Ptr> renderingUnits_;
  std::map<std::uint8_t, std::vector<QXOrivaneEventRenderUnit::Ptr>> eventUnitDictionary_;
  // The tablet picks the types: each unrouted type is named once, later records only as counted.
  std::bitset<256> unroutedTypesNamed_;
  sorvik_utils::log::RateLimit unroutedLimit_;
};

}  // namespace app::event_rendering
