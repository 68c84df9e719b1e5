// The application's service on channel 4: the configuration exchange on the stream (whether the
// tablet's pointer input is rendered as relative mouse motion), numbered batches of input records
// as datagrams with resends on reported loss, and acknowledgements of those batches. It is the
// rendering engine's source of configuration updates and tells observers of outgoing records when
// each is about to go and when the peer has it. Tablet input itself reaches the application through
// the host, not here: an event datagram delivered to this service is refused.
//
// Threads: sendEvents runs on the caller's thread; connect and disconnect on the pulse thread;
// received messages and loss reports on the receiver threads. Send and configuration notices are
// called on the thread that sends or receives; delivery notices on the main queue, each with its own
// copy of the record. Observers are held weakly.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "app/libs/Event/OrivaneRendering/qx_event_rendering_engine.h"
#include "app/libs/Event/qx_event_stream.h"
#include "framework/Foundation/qx_connectivity_timekeeper.h"
#include "framework/Networking/Connectivity/qx_service.h"
#include "platform/dispatch/main_queue.h"

namespace app::event {

using app::event_rendering::QXEventChannelConfig;
using app::event_rendering::QXEventConfigObserver;

// Message types of channel 4.
inline constexpr std::uint8_t kQXEventConfigRequestType = 1;
inline constexpr std::uint8_t kQXEventConfigAckType = 2;
inline constexpr std::uint8_t kQXEventAckDgramType = 1;
inline constexpr std::uint8_t kQXEventEventsDgramType = 2;
inline constexpr std::int64_t kQXEventMaxResends = 250;
// The registrations under which configuration observers are kept.
inline constexpr std::uint8_t kQXEventConfigObserverType = 255;

class QXEventService;

// An observer of outgoing records. Each hook answers whether it takes that notice; one that does
// not is logged as not responding.
class QXEventServiceObserver : public QXEventConfigObserver {
 public:
  virtual bool eventServiceWillSendEvent(QXEventService&, const std::uint8_t* /*record*/) { return false; }
  virtual bool eventServiceDidDeliverEvent(QXEventService&, const std::uint8_t* /*record*/) { return false; }
  void eventServiceDidUpdateConfig(const QXEventChannelConfig&) override {}
};

// Observers by record type, in registration order, held weakly. Safe from any thread; notices are
// made outside its lock.
class QXEventNotificationCenter {
 public:
  explicit QXEventNotificationCenter(framework::foundation::QXLogSink sink = {}) : log_(std::move(sink)) {}

  void addObserver(const std::shared_ptr<QXEventConfigObserver>& observer, std::uint8_t type);
  void addObserver(std::weak_ptr<QXEventConfigObserver> observer, std::uint8_t type);
  void removeObserver(const QXEventConfigObserver* observer, std::uint8_t type);
  std::vector<std::shared_ptr<QXEventConfigObserver>> observersForEventType(std::uint8_t type) const;

  void notifyObserversOfWillSend(QXEventService& sender, const std::uint8_t* record) const;
  void notifyObserversOfDelivery(QXEventService& sender, const std::uint8_t* record) const;
  // Every registration under every type, so an observer kept under several is called once for each.
  void notifyObserverOfConfigChange(const QXEventChannelConfig& config) const;

 private:
  struct Entry {
    std::weak_ptr<QXEventConfigObserver> observer;
    const QXEventConfigObserver* address;
  };
  template <typename Call>
  void notifyObserversOfEvent(const std::uint8_t* record, const char* selector, Call call) const;

  mutable std::mutex lock_;
  std::map<std::uint8_t, std::vector<Entry>> observersForType_;
  framework::foundation::QXLogWriter log_;
};

struct QXEventServiceEnvironment {
  std::shared_ptr<platform::dispatch::MainQueue> mainQueue;  // null: the program's
  std::shared_ptr<framework::foundation::QXConnectivityTimekeeper> timekeeper;  // null: the shared one
  framework::foundation::QXLogSink sink;
};

class QXEventService final : public framework::networking::connectivity::QXService,
                             public app::event_rendering::QXEventConfigSource {
 public:
  // Make it with QXService::serverServiceWithChannel<QXEventService>(channel, environment).
  explicit QXEventService(QXEventServiceEnvironment environment = {});

  bool sendEvent(std::uint8_t* record) { return sendEvents(record, 1); }
  // Numbers and sends the records (their number fields are written); false when it could not.
  bool sendEvents(std::uint8_t* records, std::int64_t count);

  void addObserverForIncomingConfigUpdates(std::weak_ptr<QXEventConfigObserver> observer) override;
  void removeObserverForIncomingConfigUpdates(const QXEventConfigObserver* observer) override;
  void addObserver(std::weak_ptr<QXEventConfigObserver> observer, std::uint8_t type);
  void removeObserver(const QXEventConfigObserver* observer, std::uint8_t type);
  void addObserver(const std::weak_ptr<QXEventConfigObserver>& observer, const std::uint8_t* types, std::size_t count);
  void removeObserver(const QXEventConfigObserver* observer, const std::uint8_t* types, std::size_t count);

  bool wantsRelativeMouse() const { return wantsRelativeMouse_; }
  void setWantsRelativeMouse(bool wants) { wantsRelativeMouse_ = wants; }
  QXEventChannelConfig config() const;
  std::int64_t resendCount() const { return resendCount_.load(); }
  // The streams of the current connection; null without one. For tests and the benchmark.
  std::shared_ptr<QXEventSourceStream> srcStream() const;
  std::shared_ptr<QXEventDestinationStream> dstStream() const;

  // Hooks of the channel.
  void didConnect() override;
  void didDisconnect() override;
  void dgramDidReceiveMessages(const framework::networking::connectivity::QXMessages& messages,
                               std::uint8_t type) override;
  void streamDidReceiveMessage(const std::shared_ptr<framework::networking::data::QXReadData>& message,
                               std::uint8_t type);
  void dgramDidLoseMessagesWithID(const std::uint32_t* ids, std::uint64_t count, std::uint8_t type) override;

  // Sends the destination stream's acknowledgement (a tablet-side peer's answer to a batch).
  void sendAck();

 private:
  void resend();
  bool sendPayload(const std::shared_ptr<framework::networking::data::QXWriteData>& payload, std::uint32_t id);
  void processConfig(const sorvik_utils::json::Value& json);
  void processConfigAck(const sorvik_utils::json::Value& json);
  bool sendConfig(std::uint8_t type, bool relativeMouse, platform::foundation::QXError* error);
  void didDeliverEvent(const std::uint8_t* record);
  void setConfig(QXEventChannelConfig config);
  framework::foundation::QXConnectivityTimekeeper& timekeeper();

  QXEventServiceEnvironment environment_;
  framework::foundation::QXLogWriter log_;
  mutable std::mutex streamsLock_;
  std::shared_ptr<QXEventSourceStream> srcStream_;
  std::shared_ptr<QXEventDestinationStream> dstStream_;
  std::array<const std::uint8_t*, kQXEventStreamDefaultCapacity> eventsAcked_{};
  std::atomic<std::int64_t> resendCount_{0};
  QXEventNotificationCenter outgoingCenter_;
  QXEventNotificationCenter incomingCenter_;
  bool wantsRelativeMouse_ = false;
  mutable std::mutex configLock_;
  QXEventChannelConfig config_;
};

}  // namespace app::event
