/*
 * Sends input event records to the peer as datagrams, resends them when they are lost, and tells
 * observers on the main queue once the peer has acknowledged them. A source stream holds the
 * outgoing events and a destination stream the acknowledgement state; both exist only between
 * didConnect and didDisconnect. A separate message stream settles whether the mouse is relative:
 * one side asks, the other stores the choice, informs its observers and answers, and the asking
 * side applies it on the answer. Two observer centres keep the roles apart, incoming for requests
 * from the peer, outgoing for sent events and answers. Locks guard the streams, the configuration
 * and the observer lists, and are released before observers are called.
 */
#include "app/libs/Event/qx_event_service.h"

#include <algorithm>
#include <cstring>
#include <fmt/format.h>

#include "app/libs/Keyboard/Common/qx_key_code.h"
#include "sorvik_utils/log.h"

namespace app::event {

using framework::foundation::QXLogLevel;
using framework::networking::connectivity::QXMessages;
using framework::networking::data::QXReadData;
using framework::networking::data::QXWriteData;
namespace json = sorvik_utils::json;

namespace {

// A JSON number or Boolean as the unsigned integer it reads as; 0 when missing or of another kind.
std::uint64_t unsignedMember(const json::Value& object, const char* name) {
  const auto* members = object.as_object();
  if (members == nullptr) return 0;
  const auto found = members->find(name);
  if (found == members->end()) return 0;
  // The value may hold any JSON kind, so the conversion is chosen by the type it actually has;
  // text, arrays and the like read as 0.
  return std::visit(
      [](const auto& v) -> std::uint64_t {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int64_t>) {
          return static_cast<std::uint64_t>(v);
        } else if constexpr (std::is_same_v<T, double>) {
          // Converting a double outside the target range is undefined in C++, so the range is
          // checked first. The upper bound is 2 to the power of 64. NaN fails the comparison and
          // gives 0, and a fraction is cut off: 1.9 reads as 1.
          return v >= 0 && v < 1.8446744073709552e19 ? static_cast<std::uint64_t>(v) : 0;
        } else {
          return 0;
        }
      },
      found->second.data());
}

// Numbers count as true when they are not zero, so a peer may send 1 instead of true. A missing
// member, or text such as "true", reads as false.
bool boolMember(const json::Value& object, const char* name) {
  const auto* members = object.as_object();
  if (members == nullptr) return false;
  const auto found = members->find(name);
  if (found == members->end()) return false;
  return std::visit(
      [](const auto& v) -> bool {
        using T = std::decay_t<decltype(v)>;
        if constexpr (std::is_same_v<T, bool> || std::is_same_v<T, std::uint64_t> || std::is_same_v<T, std::int64_t> ||
                      std::is_same_v<T, double>) {
          return v != 0;
        } else {
          return false;
        }
      },
      found->second.data());
}

}  // namespace

// The shared pointer is only turned into a weak one: registering does not keep an observer alive.
void QXEventNotificationCenter::addObserver(const std::shared_ptr<QXEventConfigObserver>& observer,
                                            std::uint8_t type) {
  addObserver(std::weak_ptr<QXEventConfigObserver>(observer), type);
}

void QXEventNotificationCenter::addObserver(std::weak_ptr<QXEventConfigObserver> observer, std::uint8_t type) {
  const auto strong = observer.lock();
  // An observer that is already gone is ignored without a log line.
  if (!strong) return;
  std::lock_guard guard(lock_);
  auto& entries = observersForType_[type];
  // The address is stored beside the weak pointer and used only for comparison. It still
  // identifies the entry when the weak pointer can no longer be locked, as when an observer
  // removes itself from its destructor.
  const auto* address = strong.get();
  if (std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.address == address; })) {
    log_.write(QXLogLevel::Error, fmt::format("observer ({}) already set to track event ({})",
                                              static_cast<const void*>(address), type));
    return;
  }
  entries.push_back({std::move(observer), address});
}

// Matching by address works for an observer that is being destroyed. The observer must be removed
// once for each type it was added for; a type without it gives an error line.
void QXEventNotificationCenter::removeObserver(const QXEventConfigObserver* observer, std::uint8_t type) {
  std::lock_guard guard(lock_);
  auto& entries = observersForType_[type];
  const auto found = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.address == observer; });
  if (found == entries.end()) {
    log_.write(QXLogLevel::Error, fmt::format("Coundn't find observer ({}) to remove for event type:{}",
                                              static_cast<const void*>(observer), type));
    return;
  }
  entries.erase(found);
}

std::vector<std::shared_ptr<QXEventConfigObserver>> QXEventNotificationCenter::observersForEventType(
    std::uint8_t type) const {
  // The list holds strong references taken under the lock, so the observers stay alive while the
  // caller works through them after the lock is released. An observer may therefore add or remove
  // entries from within its callback; such a change shows from the next event on.
  std::vector<std::shared_ptr<QXEventConfigObserver>> observers;
  std::lock_guard guard(lock_);
  const auto found = observersForType_.find(type);
  if (found == observersForType_.end()) return observers;
  for (const auto& entry : found->second) {
    // Expired entries are skipped but stay in the list until they are removed.
    if (auto strong = entry.observer.lock()) observers.push_back(std::move(strong));
  }
  return observers;
}

template <typename Call>
void QXEventNotificationCenter::notifyObserversOfEvent(const std::uint8_t* record, const char* selector,
                                                       Call call) const {
  for (const auto& observer : observersForEventType(event_rendering::QXEventType(record))) {
    // The lists also accept observers that know only configuration changes. Such an observer, or
    // one whose callback returns false, gets an error line and the loop goes on to the next.
    auto* full = dynamic_cast<QXEventServiceObserver*>(observer.get());
    if (full == nullptr || !call(*full)) {
      log_.write(QXLogLevel::Error,
                 fmt::format("observer:{} doesn't respond to {}", static_cast<const void*>(observer.get()), selector));
    }
  }
}

// This runs on the caller's thread, before the datagram goes out.
void QXEventNotificationCenter::notifyObserversOfWillSend(QXEventService& sender, const std::uint8_t* record) const {
  notifyObserversOfEvent(record, "eventService:willSendEvent:",
                         [&](QXEventServiceObserver& o) { return o.eventServiceWillSendEvent(sender, record); });
}

// The record belongs to the caller and is only lent for the call; an observer that needs it later
// has to copy it.
void QXEventNotificationCenter::notifyObserversOfDelivery(QXEventService& sender, const std::uint8_t* record) const {
  notifyObserversOfEvent(record, "eventService:didDeliverEvent:",
                         [&](QXEventServiceObserver& o) { return o.eventServiceDidDeliverEvent(sender, record); });
}

void QXEventNotificationCenter::notifyObserverOfConfigChange(const QXEventChannelConfig& config) const {
  // Every type's list is collected, so an observer registered for three event types hears of one
  // change three times.
  std::vector<std::shared_ptr<QXEventConfigObserver>> observers;
  {
    std::lock_guard guard(lock_);
    for (const auto& [type, entries] : observersForType_) {
      for (const auto& entry : entries) {
        if (auto strong = entry.observer.lock()) observers.push_back(std::move(strong));
      }
    }
  }
  for (const auto& observer : observers) {
    log_.write(QXLogLevel::Info, fmt::format("Informing {} of config change", static_cast<const void*>(observer.get())));
    observer->eventServiceDidUpdateConfig(config);
  }
}

// The sink is read from the member, as the parameter has been moved from by then. environment_
// must therefore stay declared ahead of the log and the two centres, since members are initialized
// in order of declaration.
QXEventService::QXEventService(QXEventServiceEnvironment environment)
    : environment_(std::move(environment)),
      log_(environment_.sink),
      outgoingCenter_(environment_.sink),
      incomingCenter_(environment_.sink) {
  if (!environment_.mainQueue) environment_.mainQueue = platform::dispatch::main_queue();
}

framework::foundation::QXConnectivityTimekeeper& QXEventService::timekeeper() {
  // A timekeeper from the environment is kept; the shared one is fetched only on first use.
  if (!environment_.timekeeper) environment_.timekeeper = framework::foundation::QXConnectivityTimekeeper::sharedTimekeeper();
  return *environment_.timekeeper;
}

// The caller gets its own reference, so a disconnect on another thread cannot destroy the stream
// while it is in use. The result is null without a connection, and callers have to check for it.
std::shared_ptr<QXEventSourceStream> QXEventService::srcStream() const {
  std::lock_guard guard(streamsLock_);
  return srcStream_;
}

std::shared_ptr<QXEventDestinationStream> QXEventService::dstStream() const {
  std::lock_guard guard(streamsLock_);
  return dstStream_;
}

QXEventChannelConfig QXEventService::config() const {
  std::lock_guard guard(configLock_);
  return config_;
}

// The configuration is stored without informing observers; that is left to the code handling the
// messages.
void QXEventService::setConfig(QXEventChannelConfig config) {
  std::lock_guard guard(configLock_);
  config_ = config;
}

void QXEventService::addObserverForIncomingConfigUpdates(std::weak_ptr<QXEventConfigObserver> observer) {
  // Configuration observers share the map with event observers under a type value reserved for
  // them.
  incomingCenter_.addObserver(std::move(observer), kQXEventConfigObserverType);
}

void QXEventService::removeObserverForIncomingConfigUpdates(const QXEventConfigObserver* observer) {
  incomingCenter_.removeObserver(observer, kQXEventConfigObserverType);
}

void QXEventService::addObserver(std::weak_ptr<QXEventConfigObserver> observer, std::uint8_t type) {
  outgoingCenter_.addObserver(std::move(observer), type);
}

void QXEventService::removeObserver(const QXEventConfigObserver* observer, std::uint8_t type) {
  outgoingCenter_.removeObserver(observer, type);
}

// The array must hold count entries. A type listed twice is registered once and logged as already
// set.
void QXEventService::addObserver(const std::weak_ptr<QXEventConfigObserver>& observer, const std::uint8_t* types,
                                 std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) addObserver(observer, types[i]);
}

void QXEventService::removeObserver(const QXEventConfigObserver* observer, const std::uint8_t* types,
                                    std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) removeObserver(observer, types[i]);
}

// The id is the stream's acknowledgement number. It travels with the datagram, so that a later
// loss report can be matched against the stream's current state.
bool QXEventService::sendPayload(const std::shared_ptr<QXWriteData>& payload, std::uint32_t id) {
  if (!payload) {
    log_.write(QXLogLevel::Error, "wdata is nil");
    return false;
  }
  platform::foundation::QXError error;
  if (!dgramSendMessage(*payload, kQXEventEventsDgramType, id, &error)) {
    log_.write(QXLogLevel::Error, "send failed err:" + error.description);
    return false;
  }
  return true;
}

bool QXEventService::sendEvents(std::uint8_t* records, std::int64_t count) {
  // Checked before the stream is touched, so that events sent without a connection are not added
  // to it.
  if (!channel() || !channel()->isConnected()) {
    log_.write(QXLogLevel::Error, "Cannot send events, channel is disconnected");
    return false;
  }
  // New events start a new allowance of resends.
  resendCount_.store(0);
  const auto source = srcStream();
  if (!source) {
    log_.write(QXLogLevel::Error, "_srcStream is nil");
    return false;
  }
  // The stream puts the new events into a payload of its own making; the records pointer is not
  // const, so observers see the records as they stand after this step.
  const auto payload = source->writeDataAddingEvents(records, count);
  if (!payload) {
    log_.write(QXLogLevel::Error, "wdata is nil");
    return false;
  }
  for (std::int64_t i = 0; i < count; ++i) {
    // Records lie back to back, so record i starts at i times the struct size. Observers are told
    // before the send is tried, so the notice is no proof that it succeeded.
    outgoingCenter_.notifyObserversOfWillSend(*this, records + i * static_cast<std::int64_t>(kQXEventStructSize));
  }
  return sendPayload(payload, source->ack());
}

void QXEventService::resend() {
  // The count is tested before it is raised, so values from 0 up to and including the limit still
  // pass. Only a new call of sendEvents sets it back.
  if (resendCount_.load() > kQXEventMaxResends) {
    log_.write(QXLogLevel::Error, "I've tried to resend already enough times, will stop now.");
    return;
  }
  ++resendCount_;
  const auto source = srcStream();
  if (!source) return;
  // No events are added here: the stream writes out what it holds, under its current number.
  sendPayload(source->writeData(), source->ack());
}

void QXEventService::sendAck() {
  const auto destination = dstStream();
  if (!destination) return;
  const auto ack = destination->ackWriteData();
  platform::foundation::QXError error;
  // The acknowledgement carries the destination stream's number, by which a loss of it is
  // recognized later. A failure is only logged.
  if (!ack || !dgramSendMessage(*ack, kQXEventAckDgramType, destination->ack(), &error)) {
    log_.write(QXLogLevel::Error, "failed to send ack err:" + error.description);
  }
}

void QXEventService::dgramDidLoseMessagesWithID(const std::uint32_t* ids, std::uint64_t count, std::uint8_t type) {
  // This also protects the index below, since count - 1 would wrap around for a count of 0.
  if (count == 0 || ids == nullptr) {
    log_.assertion("count > 0", "count > 0");
    return;
  }
  const auto last = ids[count - 1];
  if (type == kQXEventEventsDgramType) {
    const auto source = srcStream();
    // Only the loss of the newest message matters, because a later one has already taken the place
    // of the older ones. With the stream at 12, a report of 10 and 11 is ignored, while 11 and 12
    // leads to a resend.
    if (source && last == source->ack()) {
      log_.write(QXLogLevel::Info, "Resending event stream");
      resend();
    }
  } else if (type == kQXEventAckDgramType) {
    const auto destination = dstStream();
    // The same rule holds for acknowledgements: an outdated one is not repeated.
    if (destination && last == destination->ack()) {
      log_.write(QXLogLevel::Info, "Resending event stream");
      sendAck();
    }
  }
}

void QXEventService::didDeliverEvent(const std::uint8_t* record) {
  // The main queue runs the notice later, when the buffer behind the record may have been reused,
  // so the record is copied now.
  auto copy = std::make_shared<QXEventStruct>();
  std::memcpy(copy->data(), record, kQXEventStructSize);
  const auto type = event_rendering::QXEventType(copy->data());
  // These two types carry a Mac key code in bytes 12 and 13, while delivery observers expect the
  // HID usage. It is written back low byte first: a usage of 0x0104 becomes 0x04, 0x01. Only the
  // copy is changed.
  if (type == 44 || type == 45) {
    const auto client = keyboard::QXHIDUsageFromMacKeyCode(event_rendering::QXEventUInt16(copy->data(), 12),
                                                           environment_.sink);
    (*copy)[12] = static_cast<std::uint8_t>(client);
    (*copy)[13] = static_cast<std::uint8_t>(client >> 8);
  }
  // The queued task must not keep the service alive. If the service is gone by the time the task
  // runs, the notice is dropped.
  std::weak_ptr<QXService> weak = weak_from_this();
  environment_.mainQueue->post([weak, copy] {
    if (auto self = std::static_pointer_cast<QXEventService>(weak.lock())) {
      self->outgoingCenter_.notifyObserversOfDelivery(*self, copy->data());
    }
  });
}

void QXEventService::dgramDidReceiveMessages(const QXMessages& messages, std::uint8_t type) {
  for (const auto& message : messages) {
    if (!message) continue;
    switch (type) {
      case kQXEventAckDgramType: {
        const auto source = srcStream();
        if (!source) break;  // no connection: nothing was sent, nothing is delivered
        // The count goes in as the room in the buffer and comes back as the number of events
        // acknowledged by this message. The buffer is a member reused for each message, so its
        // events are handed on before the next one is read.
        auto count = static_cast<std::int64_t>(eventsAcked_.size());
        source->updateWithAckReadData(*message, eventsAcked_.data(), &count);
        for (std::int64_t i = 0; i < count; ++i) didDeliverEvent(eventsAcked_[static_cast<std::size_t>(i)]);
        break;
      }
      // Event datagrams are not handled by this class, which only takes in acknowledgements for
      // what it sent.
      case kQXEventEventsDgramType:
        log_.write(QXLogLevel::Error, "Unexpected dgram message delivered to QXEventService");
        break;
      default:
        log_.write(QXLogLevel::Error, fmt::format("Unknown type: {}", type));
        break;
    }
  }
}

// Request and answer share this form and differ only in the message type. If no payload can be
// made, the result is false and error is left as it was.
bool QXEventService::sendConfig(std::uint8_t type, bool relativeMouse, platform::foundation::QXError* error) {
  const auto payload = QXWriteData::writeDataWithJSON(
      json::Value(json::Object{{"version", json::Value(1)}, {"relative_mouse", json::Value(relativeMouse)}}));
  return payload && streamSendMessage(*payload, type, error);
}

void QXEventService::processConfig(const json::Value& message) {
  const auto version = unsignedMember(message, "version");
  // A missing version or one that is no number also reads as 0. Such a request gets no answer and
  // leaves the configuration as it was.
  if (version == 0) {
    log_.write(QXLogLevel::Error, fmt::format("Received unsupported config version: {}", version));
    return;
  }
  // Newer versions are read as version 1 and answered: a request with version 3 takes effect, with
  // a warning in the log.
  if (version != 1) {
    log_.write(QXLogLevel::Warn, fmt::format("Received unsupported config version: {}, using version 1", version));
  }
  QXEventChannelConfig config;
  config.relativeMouse = boolMember(message, "relative_mouse");
  // Stored before the observers are told, so that one calling config() from its callback sees the
  // new value.
  setConfig(config);
  log_.write(QXLogLevel::Info, fmt::format("Peer requested relative mouse: {}", config.relativeMouse ? 1 : 0));
  // Before the answer: the peer's next events, relative ones, must reach the main queue after the change.
  incomingCenter_.notifyObserverOfConfigChange(config);
  platform::foundation::QXError error;
  if (!sendConfig(kQXEventConfigAckType, config.relativeMouse, &error)) {
    log_.write(QXLogLevel::Error, "Failed to send config ack message to peer: " + error.description);
  }
}

void QXEventService::processConfigAck(const json::Value& message) {
  const auto version = unsignedMember(message, "version");
  // An answer is held to a stricter rule than a request: anything but version 1 is dropped, and
  // the mouse mode stays as it was.
  if (version != 1) {
    log_.write(QXLogLevel::Error, fmt::format("Received unsupported config ack version: {}", version));
    return;
  }
  QXEventChannelConfig config;
  config.relativeMouse = boolMember(message, "relative_mouse");
  setConfig(config);
  // The outgoing centre is used because this side made the request; its event observers hear of
  // the change as well.
  outgoingCenter_.notifyObserverOfConfigChange(config);
}

void QXEventService::streamDidReceiveMessage(const std::shared_ptr<QXReadData>& message, std::uint8_t type) {
  // Text that is not a JSON object reads as the empty object: version 0.
  const auto parsed = message ? message->json() : std::nullopt;
  // A missing message is treated in the same way, so both handlers below can rely on getting an
  // object.
  const json::Value body = parsed && parsed->as_object() ? *parsed : json::Value(json::Object{});
  switch (type) {
    case kQXEventConfigRequestType:
      log_.write(QXLogLevel::Info, "*** Received event service config request");
      processConfig(body);
      break;
    case kQXEventConfigAckType:
      log_.write(QXLogLevel::Info, "*** Received event service config ACK");
      processConfigAck(body);
      break;
    default: {
      // The limiter is static, so all services in the process share it. The text is built only
      // when the line is admitted, which keeps a flood of unknown types cheap.
      static sorvik_utils::log::RateLimit unexpected;  // the peer picks the type
      if (auto text = unexpected.admitted(
              [&] { return fmt::format("*** Received unexpected stream message type to event service: {}", type); })) {
        log_.write(QXLogLevel::Warn, *text);
      }
      break;
    }
  }
}

void QXEventService::didConnect() {
  {
    std::lock_guard guard(streamsLock_);
    // Each connection starts with new streams, so events and numbers from the previous one cannot
    // mix in. Both are replaced under one lock, before the request goes out.
    srcStream_ = QXEventStream::eventStream<QXEventSourceStream>(environment_.sink);
    dstStream_ = QXEventStream::eventStream<QXEventDestinationStream>(environment_.sink);
  }
  if (wantsRelativeMouse_) {
    log_.write(QXLogLevel::Info, "*** Relative mouse is requested, asking peer");
    platform::foundation::QXError error;
    // Nothing is switched yet: the relative mode takes effect when the peer's answer reaches
    // processConfigAck. A failed request is logged and the connection goes on without it.
    if (!sendConfig(kQXEventConfigRequestType, true, &error)) {
      log_.write(QXLogLevel::Error, "Failed to send event service config message: " + error.description);
    }
  } else {
    log_.write(QXLogLevel::Info, "*** Relative mouse is not enabled");
  }
  timekeeper().didConnect();
}

void QXEventService::didDisconnect() {
  {
    std::lock_guard guard(streamsLock_);
    // Code that fetched a stream earlier keeps its own reference and can finish; later calls find
    // null and stop.
    srcStream_.reset();
    dstStream_.reset();
  }
  // The mode agreed with one peer must not carry over to the next connection. Observers are not
  // informed of this reset.
  setConfig({});
  timekeeper().didDisconnect();
}

}  // namespace app::event
