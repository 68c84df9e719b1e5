#include "app/libs/RuntimeSystem_v2/Service/qx_runtime_service.h"

#include <fmt/format.h>

#include <chrono>

#include "app/libs/RuntimeSystem_v2/Foundation/Object/qx_dictionary_diff.h"
#include "app/libs/RuntimeSystem_v2/Foundation/System/qx_plist_json.h"
#include "app/libs/RuntimeSystem_v2/Service/qx_runtime_system_sync.h"
#include "framework/Foundation/qx_json_serialization.h"
#include "sorvik_utils/log.h"

namespace app::runtime_system {
namespace {

namespace json = sorvik_utils::json;
using framework::foundation::QXLogLevel;
using framework::networking::connectivity::QXChannel;
using framework::networking::connectivity::QXService;
using framework::networking::data::QXReadData;
using framework::networking::data::QXWriteData;

constexpr std::chrono::nanoseconds kSyncDelay{33'333'333};

struct SyncQueueSlot {
  std::mutex lock;
  std::shared_ptr<platform::dispatch::MainQueue> queue;
};

SyncQueueSlot& syncQueueSlot() {
  static SyncQueueSlot slot;
  return slot;
}

}  // namespace

std::shared_ptr<platform::dispatch::MainQueue> QXRuntimeService::syncQueue() {
  auto& slot = syncQueueSlot();
  std::lock_guard held(slot.lock);
  if (!slot.queue) slot.queue = platform::dispatch::main_queue();
  return slot.queue;
}

void QXRuntimeService::setSyncQueue(std::shared_ptr<platform::dispatch::MainQueue> queue) {
  auto& slot = syncQueueSlot();
  std::lock_guard held(slot.lock);
  slot.queue = std::move(queue);
}

QXRuntimeService::QXRuntimeService(std::shared_ptr<QXRuntimeSystem> system) : system_(std::move(system)) {}

QXRuntimeService::~QXRuntimeService() {
  if (system_) system_->removeObserver(this);
}

std::shared_ptr<QXRuntimeService> QXRuntimeService::serviceWithChannel(std::shared_ptr<QXChannel> channel,
                                                                       std::shared_ptr<QXRuntimeSystem> system,
                                                                       std::int64_t role) {
  auto service = QXService::serviceWithChannel<QXRuntimeService>(std::move(channel), role, system);
  if (!system) QXRuntimeObject::log().assertion("system", "system is nil");
  if (role != kServerRole && role != kClientRole) {
    QXRuntimeObject::log().assertion("role == QXPeerRoleServer || role == QXPeerRoleClient", "wrong role");
  }
  if (role == kServerRole) service->truth_ = QXRuntimePropertyTruthServer;
  if (role == kClientRole) service->truth_ = QXRuntimePropertyTruthClient;
  if (system) system->addObserver(service);
  return service;
}

std::shared_ptr<QXRuntimeService> QXRuntimeService::clientServiceWithChannel(std::shared_ptr<QXChannel> channel,
                                                                             std::shared_ptr<QXRuntimeSystem> system) {
  return serviceWithChannel(std::move(channel), std::move(system), kClientRole);
}

std::shared_ptr<QXRuntimeService> QXRuntimeService::serverServiceWithChannel(std::shared_ptr<QXChannel> channel,
                                                                             std::shared_ptr<QXRuntimeSystem> system) {
  return serviceWithChannel(std::move(channel), std::move(system), kServerRole);
}

std::shared_ptr<QXRuntimeService> QXRuntimeService::self() {
  return std::static_pointer_cast<QXRuntimeService>(shared_from_this());
}

bool QXRuntimeService::onSyncQueue(std::function<void(QXRuntimeService&)> step) {
  const auto queue = syncQueue();
  if (queue->isMainThread()) return true;
  queue->post([service = self(), step = std::move(step)] { step(*service); });
  return false;
}

bool QXRuntimeService::isConnected() const { return channel() && channel()->isConnected(); }

QXPlistDictionary QXRuntimeService::remoteSystemState() const {
  std::lock_guard held(remoteLock_);
  return remoteSystemState_;
}

void QXRuntimeService::setRemoteSystemState(QXPlistDictionary state) {
  std::lock_guard held(remoteLock_);
  remoteSystemState_ = std::move(state);
}

void QXRuntimeService::setDidReceiveInit(bool received) {
  if (!onSyncQueue([received](QXRuntimeService& service) { service.setDidReceiveInit(received); })) return;
  didReceiveInit_ = received;
}

bool QXRuntimeService::send(const json::Value& document, MessageType type, std::string* error) {
  const auto message = QXWriteData::writeDataWithPropertyList(document);
  if (!message) {
    *error = "propertyListSerialization failed";
    return false;
  }
  platform::foundation::QXError failure;
  if (streamSendMessage(*message, type, &failure)) return true;
  *error = describeError(failure);
  return false;
}

void QXRuntimeService::didConnect() {
  QXService::didConnect();
  sendInitMessage();
}

void QXRuntimeService::didDisconnect() {
  QXService::didDisconnect();
  setDidReceiveInit(false);
}

void QXRuntimeService::sendInitMessage() {
  if (!onSyncQueue([](QXRuntimeService& service) { service.sendInitMessage(); })) return;
  if (!system_) return;
  setRemoteSystemState(networkPlistRepresentationForPropertyTruth(*system_, 0).value_or(QXPlistDictionary{}));
  syncPending_ = false;
  const auto owned = networkPlistRepresentationForPropertyTruth(*system_, truth_);
  if (!owned) return;
  std::string error;
  auto document = jsonFromPlist(QXPlistDictionary{{"RuntimeServiceVersion", 1}, {system_->identifier(), *owned}});
  if (!document) {
    QXRuntimeObject::log().write(QXLogLevel::Error, fmt::format("Send initMessageData failed: {}", document.error()));
  } else if (!send(*document, kInitMessage, &error)) {
    QXRuntimeObject::log().write(QXLogLevel::Error, fmt::format("Send initMessageData failed: {}", error));
  }
}

void QXRuntimeService::runtimeObjectDidChange(QXRuntimeObject& object) {
  if (isConnected() && &object == system_.get()) setNeedsSyncronize();
}

void QXRuntimeService::setNeedsSyncronize() {
  if (!onSyncQueue([](QXRuntimeService& service) { service.setNeedsSyncronize(); })) return;
  if (!isConnected() || !didReceiveInit_ || syncPending_) return;
  syncPending_ = true;
  std::weak_ptr<QXRuntimeService> weak = self();
  syncQueue()->postAfter(kSyncDelay, [weak] {
    const auto service = weak.lock();
    if (!service || !service->syncPending_) return;
    service->syncronize();
    service->syncPending_ = false;
  });
}

void QXRuntimeService::syncronize() {
  if (!onSyncQueue([](QXRuntimeService& service) { service.syncronize(); })) return;
  if (!isConnected() || !didReceiveInit_ || !system_) return;
  const auto diff = syncDiffForRemoteSystemState(*system_, remoteSystemState());
  if (!diff) return;
  const auto log = QXRuntimeObject::log();
  log.write(QXLogLevel::Info, fmt::format("{} syncronizing plist diff: {}", role(), describe(*diff)));
  std::string error;
  auto document = jsonFromPlist(QXPlistDictionary{{"RuntimeServiceVersion", 1}, {system_->identifier(), *diff}});
  if (!document) {
    log.write(QXLogLevel::Error, fmt::format("Sync failed: {}", document.error()));
    return;
  }
  if (!send(*document, kSyncMessage, &error)) {
    log.write(QXLogLevel::Error, fmt::format("Sync failed: {}", error));
    return;
  }
  log.write(QXLogLevel::Info, "Sync successful");
  QXPlistDictionary recorded;
  {
    std::lock_guard held(remoteLock_);
    remoteSystemState_ = updateRemoteSystemState(*system_, remoteSystemState_, *diff);
    recorded = remoteSystemState_;
  }
  auto verify = jsonFromPlist(recorded);
  if (!verify) {
    log.write(QXLogLevel::Error, fmt::format("send verify failed: {}", verify.error()));
  } else if (!send(*verify, kVerifyMessage, &error)) {
    log.write(QXLogLevel::Error, fmt::format("send verify failed: {}", error));
  }
}

void QXRuntimeService::applyPeerEntry(const json::Value& payload) {
  const auto* members = payload.as_object();
  if (members == nullptr || !system_) return;
  const auto found = members->find(system_->identifier());
  if (found == members->end()) return;
  const QXPlist entry = plistFromJson(found->second);
  const auto* values = entry.get<QXPlistDictionary>();
  if (values == nullptr) return;
  system_->updateObjectPlistValues(values);
  std::lock_guard held(remoteLock_);
  remoteSystemState_ = updateRemoteSystemState(*system_, remoteSystemState_, *values);
}

void QXRuntimeService::receiveInitPlist(const json::Value& payload) {
  if (!onSyncQueue([payload](QXRuntimeService& service) { service.receiveInitPlist(payload); })) return;
  QXRuntimeObject::log().write(QXLogLevel::Info,
                               fmt::format("{} received init plist: {}", role(), describe(plistFromJson(payload))));
  applyPeerEntry(payload);
  didReceiveInit_ = true;
  setNeedsSyncronize();
}

void QXRuntimeService::receiveSyncronizePlist(const json::Value& payload) {
  if (!onSyncQueue([payload](QXRuntimeService& service) { service.receiveSyncronizePlist(payload); })) return;
  QXRuntimeObject::log().write(QXLogLevel::Info,
                               fmt::format("{} received plist diff: {}", role(), describe(plistFromJson(payload))));
  applyPeerEntry(payload);
}

void QXRuntimeService::receiveVerifyPlist(const json::Value& payload) {
  if (!onSyncQueue([payload](QXRuntimeService& service) { service.receiveVerifyPlist(payload); })) return;
  const QXPlist peer = plistFromJson(payload);
  static const QXPlistDictionary nothing;
  const auto* peerState = peer.get<QXPlistDictionary>();
  const auto diff = dictionaryByDiffing(remoteSystemState(), peerState ? *peerState : nothing);
  if (!diff) return;
  QXRuntimeObject::log().write(QXLogLevel::Error, fmt::format("peer states are not in sync, diff: {}", describe(*diff)));
  setNeedsSyncronize();
}

void QXRuntimeService::streamDidReceiveMessage(const std::shared_ptr<QXReadData>&, std::uint8_t type) {
  // A peer decides how often this line is written.
  static sorvik_utils::log::RateLimit limit;
  limit.log(sorvik_utils::log::Level::Info, "RUNTIME", "Server: QXRunTime ignoring stream recv msg: type {}", type);
}

}  // namespace app::runtime_system
