/*
 * Turns changes of local states into messages for the peer, and the peer's messages into updates
 * of the mirrors. An observed change passes through setNeedsSyncronize() to the queue, where
 * syncronize() compares a fresh snapshot with pastSyncronized_ and hands the difference to
 * sendUpdates(). That baseline belongs to one connection: didDisconnect() drops it and
 * didConnect() schedules the next full send. Queued blocks and observers hold the service weakly,
 * so it must be owned by a shared_ptr for any of them to reach it.
 */
#include "app/libs/StateSystem/qx_state_service.h"

#include <fmt/format.h>

#include <set>
#include <utility>

#include "framework/Networking/Data/qx_data.h"

namespace app::state_system {

namespace {

using framework::foundation::QXLogLevel;
using sorvik_utils::json::Array;
using sorvik_utils::json::Object;
using sorvik_utils::json::Value;

// Lets callers treat a missing or non-object value as an object without members. The result refers
// into `value` or to the static, so `value` must outlive its use.
const Object& object_or_empty(const Value* value) {
  static const Object empty;
  return value != nullptr && value->as_object() != nullptr ? *value->as_object() : empty;
}

const Value* member_of(const Object& object, const std::string& key) {
  const auto found = object.find(key);
  return found == object.end() ? nullptr : &found->second;
}

}  // namespace

QXStateService::QXStateService(QXStateServiceDependencies dependencies)
    : syncQueue_(std::move(dependencies.syncQueue)), log_(std::move(dependencies.log)) {}

// Observer callbacks and queued blocks that run from here on can no longer lock their weak
// pointer, and do nothing.
QXStateService::~QXStateService() {
  std::lock_guard held(vendedLock_);
  observations_.clear();
}

// A state of class "QXServerState" is looked up as "QXServerStateProtocol". When the lookup fails,
// the null protocol is passed on and the other overload refuses it.
bool QXStateService::vendState(const std::shared_ptr<QXVendableState>& state) {
  const std::string name = state->className() + "Protocol";
  const QXStateProtocol* protocol = QXStateProtocolNamed(name);
  if (protocol == nullptr) log_.assertion("protocol", fmt::format("Unable to find protocol `{}`", name));
  return vendState(state, protocol);
}

bool QXStateService::vendState(const std::shared_ptr<QXVendableState>& state, const QXStateProtocol* protocol) {
  if (!state) {
    log_.write(QXLogLevel::Error, "(null) not a subclass of QXVendableState");
    return false;
  }
  if (protocol == nullptr || !state->conformsToProtocol(protocol->name)) {
    log_.write(QXLogLevel::Error, fmt::format("{} doesnt conform to protocol: {}", state->className(),
                                              protocol ? protocol->name : "(null)"));
    return false;
  }
  {
    std::lock_guard held(vendedLock_);
    // The second state gets no observers, yet the call goes on to schedule a synchronisation and
    // returns true.
    if (vended_.contains(protocol->name)) {
      log_.write(QXLogLevel::Error, fmt::format("state({}) exists already", protocol->name));
    } else {
      vended_.emplace(protocol->name, state);
      // A strong pointer here would form a cycle: the service owns the state through vended_, and
      // the state's observer would own the service.
      const std::weak_ptr<QXService> weak = weak_from_this();
      for (const auto& property : state->vendedProperties()) {
        observations_.push_back(state->observeValueForKey(property, [weak](const std::string&) {
          if (auto self = std::static_pointer_cast<QXStateService>(weak.lock())) self->setNeedsSyncronize();
        }));
      }
    }
  }
  // Called after vendedLock_ is released, because it takes syncLock_. Inside the block it would
  // reverse the order used by syncronizeIfNeeded(), and the two could deadlock.
  setNeedsSyncronize();
  return true;
}

// The mirror stays in the map across disconnects, so a caller may keep the pointer and go on
// observing the same object through later connections.
std::shared_ptr<QXRemoteState> QXStateService::remoteStateForProtocol(const QXStateProtocol& protocol) {
  std::lock_guard held(remoteLock_);
  auto& mirror = remote_[protocol.name];
  if (!mirror) mirror = std::make_shared<QXRemoteState>(protocol, log_);
  return mirror;
}

void QXStateService::setNeedsSyncronize() {
  std::lock_guard held(syncLock_);
  // Joins changes together: those at 0, 2 and 4 ms find the flag set after the first, and one
  // synchronisation at about 5 ms carries them all.
  if (needsSyncronize_) return;
  needsSyncronize_ = true;
  const std::weak_ptr<QXService> weak = weak_from_this();
  syncQueue_->postAfter(kQXStateSyncDelay, [weak] {
    if (auto self = std::static_pointer_cast<QXStateService>(weak.lock())) self->syncronizeIfNeeded();
  });
}

void QXStateService::syncronizeIfNeeded() {
  // Held for the whole synchronisation, so a change meanwhile waits and then schedules the next.
  std::lock_guard held(syncLock_);
  if (!needsSyncronize_) {
    log_.write(QXLogLevel::Info, "skip syncronized, already done");
    return;
  }
  syncronize();
  needsSyncronize_ = false;
}

// Runs the getters under vendedLock_, and under syncLock_ too when called from syncronize(). A
// getter must therefore not announce a change or vend a state, as that would lock a held mutex
// again. A state without values still gets an entry, an empty object.
Object QXStateService::vendedStatesSnapshotDictionary() {
  std::lock_guard held(vendedLock_);
  Object snapshot;
  for (const auto& [name, state] : vended_) snapshot.emplace(name, state->snapshotDictionary());
  return snapshot;
}

void QXStateService::syncronize() {
  // The baseline is left as it was, and didConnect() schedules a new attempt, so changes made
  // while offline are picked up then.
  if (!channel() || !channel()->isConnected()) {
    log_.write(QXLogLevel::Info, "channel not connected, skip sync");
    return;
  }
  Object snapshot = vendedStatesSnapshotDictionary();
  if (!pastSyncronized_) {
    if (!snapshot.empty()) sendUpdates(snapshot, std::nullopt);
  } else {
    Object updates;
    Object removals;
    // Walking the new snapshot is enough, since vended_ has no removal and each protocol of the
    // baseline is still in it. For example, before {"model": "A", "name": "B"} and now {"model":
    // "C"} put "model" in the updates and "name" in the removals. A protocol vended since then
    // compares with an empty object, so all its facts count as changed.
    for (const auto& [name, entry] : snapshot) {
      const Object& now = object_or_empty(&entry);
      const Object& before = object_or_empty(member_of(*pastSyncronized_, name));
      Object changed;
      for (const auto& [property, value] : now) {
        const Value* old = member_of(before, property);
        if (old == nullptr || !(*old == value)) changed.emplace(property, value);
      }
      Array removed;
      for (const auto& [property, value] : before) {
        if (!now.contains(property)) removed.push_back(Value(property));
      }
      if (!changed.empty()) updates.emplace(name, std::move(changed));
      if (!removed.empty()) removals.emplace(name, std::move(removed));
    }
    if (!updates.empty() || !removals.empty()) sendUpdates(updates, removals);
  }
  // Counts as sent even when nothing went: a lost message is not repeated.
  pastSyncronized_ = std::move(snapshot);
}

void QXStateService::sendUpdates(const Object& updates, const std::optional<Object>& removals) {
  Object syncInfo{{"u", Value(updates)}};
  // The first message of a connection has no "r" at all, while a later one carries it even when
  // empty.
  if (removals) syncInfo.emplace("r", Value(*removals));
  const auto message = framework::networking::data::QXWriteData::writeDataWithPropertyList(Value(std::move(syncInfo)));
  if (!message) {
    log_.assertion("data", "syncInfo couldnt be serialized, is it in a proper plist format?");
    return;
  }
  platform::foundation::QXError error;
  streamSendMessage(*message, kQXStateSyncMessage, &error);
}

void QXStateService::didConnect() {
  setNeedsSyncronize();
  const std::weak_ptr<QXService> weak = weak_from_this();
  // Posted so that the states' analytics run on the queue and not inside the connection callback.
  syncQueue_->post([weak] {
    if (auto self = std::static_pointer_cast<QXStateService>(weak.lock())) self->trackVendedAnalytics();
  });
}

// The list is copied so that trackAnalytics(), which a subclass may override, runs without
// vendedLock_ and may itself use the service.
void QXStateService::trackVendedAnalytics() {
  std::vector<std::shared_ptr<QXVendableState>> states;
  {
    std::lock_guard held(vendedLock_);
    for (const auto& [name, state] : vended_) states.push_back(state);
  }
  for (const auto& state : states) state->trackAnalytics();
}

// With the old baseline kept, a new connection would get differences from what the former one was
// sent, and unchanged facts would be missing there. The lock makes this wait for a running
// synchronisation.
void QXStateService::didDisconnect() {
  std::lock_guard held(syncLock_);
  pastSyncronized_.reset();
}

void QXStateService::streamDidReceiveMessage(const std::shared_ptr<framework::networking::data::QXReadData>& message,
                                             std::uint8_t type) {
  if (type != kQXStateSyncMessage || !message) return;
  const auto payload = message->propertyList();
  if (!payload || payload->as_object() == nullptr) return;
  const Object& updates = object_or_empty(member_of(*payload->as_object(), "u"));
  const Object& removals = object_or_empty(member_of(*payload->as_object(), "r"));
  // The union of both parts, because a protocol may appear in "r" alone. Each name then leads to
  // one call on its mirror, with its updates and removals together.
  std::set<std::string> names;
  for (const auto& [name, entry] : updates) names.insert(name);
  for (const auto& [name, entry] : removals) names.insert(name);
  for (const auto& name : names) {
    const QXStateProtocol* protocol = QXStateProtocolNamed(name);
    if (protocol == nullptr) {
      log_.assertion("protocol", fmt::format("Failure to load protocol: {}", name));
      // An unknown protocol costs its own entry, and the rest of the message is still applied.
      continue;
    }
    std::vector<std::string> removed;
    if (const Value* listed = member_of(removals, name); listed && listed->as_array()) {
      for (const auto& property : *listed->as_array()) {
        if (const auto* text = property.as_string()) removed.push_back(*text);
      }
    }
    remoteStateForProtocol(*protocol)->syncWithUpdateProperties(object_or_empty(member_of(updates, name)), removed);
  }
}

}  // namespace app::state_system
