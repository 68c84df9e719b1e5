// The host's event thread and what it does with a client session.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <thread>

#include "framework/Networking/Connectivity/internal/connectivity_log.h"
#include "framework/Networking/Connectivity/internal/core_panic.h"
#include "framework/Networking/Connectivity/qx_host.h"
#include "framework/Networking/Connectivity/qx_peer_to_peer_manager.h"
#include "framework/Networking/Connectivity/qx_socket_run_time.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/notification_center.h"
#include "sorvik_utils/thread.h"

namespace framework::networking::connectivity {
namespace {

using namespace internal;
using platform::foundation::NotificationCenter;
using platform::foundation::PlistDictionary;
using platform::foundation::QXError;
using runtime::QXSorvikCoreResult;

constexpr std::int32_t kNoEvent = SorvikResultEmptyChannel;
// The count is compared after it is raised, with a greater-than, so five failures in a row are
// only logged and the sixth is the first that may be reported as a startup error.
constexpr int kFailuresBeforeStartupError = 5;
// The event thread waits in the engine for the next event (a session's metered-throughput request
// every 50 ms among them, answered as it comes) instead of polling it every 500 µs. The wait is
// bounded so that a disconnect, which takes the manager from under it, never waits long for it.
constexpr std::uint64_t kEventWaitMs = 100;
// Pause after a failed receive. A receive that fails at once would otherwise turn the event loop
// into a busy loop.
constexpr auto kFailureRetry = std::chrono::milliseconds(16);
constexpr const char* kSessionReason = "Host Session";
// Input records handed to the main queue and not yet rendered. A tablet that sends faster than the
// main thread renders is held here, and so in the engine's bounded channel, instead of growing the
// main queue without end; few, so that what else the main thread has to do (a quit, say) never
// waits long behind them.
constexpr int kInputRecordsInFlight = 32;
// Each wait for a free slot is bounded, so the input thread looks again at whether its host still
// exists even if no rendered record wakes it.
constexpr auto kInFlightWait = std::chrono::milliseconds(20);
// These two codes go to the delegate inside a QXError and are how it tells a protocol mismatch
// from an application mismatch.
constexpr std::int64_t kIncompatibleProtocolCode = 3001;
constexpr std::int64_t kIncompatibleApplicationCode = 3002;
constexpr std::uint64_t kServerActivityOptions = platform::foundation::NSActivityLatencyCritical |
                                                 platform::foundation::NSActivityUserInitiatedAllowingIdleSystemSleep;
constexpr std::uint64_t kClientActivityOptions = platform::foundation::NSActivityIdleDisplaySleepDisabled |
                                                 platform::foundation::NSActivityLatencyCritical |
                                                 platform::foundation::NSActivityUserInitiated;

// Building a std::string from a null pointer is undefined, so C strings from the engine pass
// through here before they are kept.
std::string text_or_empty(const char* text) { return text ? std::string(text) : std::string(); }
// A type with no counterpart here gives nullopt, not a default transport, so that
// transportTypeOfLock can keep the transport already recorded.
std::optional<std::int64_t> transport_of_connection(sorvik_session_connection_type_t type) {
  switch (type) {
    case SorvikSessionConnectionTypeWired: return QXHostTransportTypeWired;
    case SorvikSessionConnectionTypeNet4: return QXHostTransportTypeWiFi;
    case SorvikSessionConnectionTypeP2PWiFi: return QXHostTransportTypePeerToPeerWiFi;
    case SorvikSessionConnectionTypeP2PUSB: return QXHostTransportTypeP2PUSB;
    default: return std::nullopt;
  }
}

// The engine takes the throughput as 32 bits: saturated rather than cut to its low bits.
std::uint32_t saturate_throughput(std::int64_t value) {
  // Zero and negative values both become 0. Above the 32-bit range, 5,000,000,000 becomes
  // 4,294,967,295, where a plain cast would have wrapped it to 705,032,704.
  if (value <= 0) return 0;
  if (value > std::int64_t{std::numeric_limits<std::uint32_t>::max()}) return std::numeric_limits<std::uint32_t>::max();
  return static_cast<std::uint32_t>(value);
}

// Queues the task and returns without waiting, so whatever a task captures must stay valid after
// the caller has returned and the event has been released.
void post_main(platform::dispatch::MainQueue::Task task) { platform::dispatch::main_queue()->post(std::move(task)); }

void post_default(std::string_view name, std::any object = {}) {
  NotificationCenter::defaultCenter().postNotificationName(std::string(name), std::move(object));
}

// A role other than 1 or 2 yields no option bits at all; beginActivity is still called with that
// zero.
std::uint64_t activity_options(std::int64_t role) {
  if (role == 1) return kServerActivityOptions;
  if (role == 2) return kClientActivityOptions;
  return 0;
}

}  // namespace

// Event thread -------------------------------------------------------------------------------

void QXHost::serverManagerThread() {
  sorvik_utils::thread::set_current_name(className());
  // Discovery is started once, before the first wait. After a disconnect it is
  // hostDidDisconnectOnMainThread that starts it again.
  sharedPeerToPeerManager()->startDiscovery();
  int failures = 0;
  // The flag is read only between rounds, so a stop takes effect after the current wait, the
  // handling of its event or the retry pause has ended.
  while (!stopped_) {
    sorvik_server_manager_event_t* event = nullptr;
    const auto result = managerCall([&](sorvik_server_manager_t* manager) {
      return functions_.recv_event_timeout(manager, &event, kEventWaitMs);
    });
    // Runs on each result, before the code is looked at, so a panic is notified whichever branch
    // the result then takes.
    result.notifyIfPanic();
    if (result.coreCode() == 0) {
      // The event is released whatever its handling throws.
      std::unique_ptr<sorvik_server_manager_event_t, void (*)(sorvik_server_manager_event_t*)> owned(
          event, functions_.event_free);
      // Handling runs on this thread, and the event is freed as soon as it returns. Handlers
      // therefore copy text and bytes before posting them to the main queue; the connection record
      // is the exception, as the host keeps it and frees it separately.
      handleEvent(*event);
      failures = 0;
    } else if (result.coreCode() == kNoEvent) {
      // A wait that ends without an event is normal and breaks a run of failures just as a
      // received event does.
      failures = 0;
    } else {
      log_error("Failed to receive server manager event: {}", result.coreCode());
      if (++failures > kFailuresBeforeStartupError) result.notifyIfStartupError();
      std::this_thread::sleep_for(kFailureRetry);
    }
  }
  log_info("We've been told to stop, exiting loop");
}

// The event type alone decides what the untyped payload is cast to, so a new case must match the
// payload the engine sends with that type.
void QXHost::handleEvent(const sorvik_server_manager_event_t& event) {
  switch (event.type) {
    case SorvikServerManagerEventTypeQrCodeGenerated: qrCodeGenerated(event); break;
    case SorvikServerManagerEventTypeClientConnected:
      log_info("Server: New client connected");
      // The record passes to the host here: it is stored in connData_ and later released with
      // conn_data_free, not together with the event.
      clientConnected(static_cast<sorvik_conn_data_t*>(event.payload));
      log_info("Server: session started");
      break;
    case SorvikServerManagerEventTypePairRequest:
      informDelegateOfPairingWithHostname(text_or_empty(static_cast<const char*>(event.payload)));
      break;
    case SorvikServerManagerEventTypeIncompatibleNetProtocol: incompatiblePeer(event, false); break;
    case SorvikServerManagerEventTypeIncompatibleApplication: incompatiblePeer(event, true); break;
    case SorvikServerManagerEventTypeClientDisconnected:
      log_info("Server: client disconnected");
      // The router is stopped and the disconnect announced before the connection record is freed.
      // This call is also made without hostLock_, since it can block on the main thread.
      interfaceDidDisconnect(nullptr);
      clientDisconnected();
      break;
    case SorvikServerManagerEventTypeServicesStarted: break;
    case SorvikServerManagerEventTypeServicesStopped: log_info("Server: unhandled server event `ServicesStopped`"); break;
    case SorvikServerManagerEventTypeVideoStarted: log_info("Server: unhandle server event `VideoStarted`"); break;
    case SorvikServerManagerEventTypeQualityUpdate: qualityUpdate(event); break;
    case SorvikServerManagerEventTypeMeteredThroughputRequest: meteredThroughputRequest(); break;
    case SorvikServerManagerEventTypeConnectionTypeChanged:
      connectionTypeChanged(static_cast<const sorvik_network_quality_lock_t*>(event.payload));
      break;
    default: break;
  }
}

// The text and the module bytes are fetched independently, so an ordinary failure of one still
// lets the other reach the host.
void QXHost::qrCodeGenerated(const sorvik_server_manager_event_t& event) {
  const auto* qrinfo = static_cast<const sorvik_server_manager_qrinfo_t*>(event.payload);
  char* text = nullptr;
  const auto textResult = wrap(functions_.qrinfo_get_string(qrinfo, &text));
  textResult.raiseIfPanic();
  if (textResult.isSuccess()) {
    std::string payload = text_or_empty(text);
    // The engine allocated the string, so it goes back through the engine's own function once it
    // has been copied.
    functions_.session.string_free(text);
    // The payload carries the pairing secret: the line says only that it came.
    post_main([weak = weak_from_this(), payload = std::move(payload)]() mutable {
      log_info("QR Payload received");
      if (auto host = weak.lock()) host->setQrPayloadString(std::move(payload));
    });
  } else {
    log_error("Failed to get QR code");
  }
  const std::uint8_t* modules = nullptr;
  std::size_t length = 0;
  const auto codeResult = wrap(functions_.qrinfo_get_code(qrinfo, &modules, &length));
  codeResult.raiseIfPanic();
  if (codeResult.isSuccess()) {
    // The bytes are copied now because the setter runs later on the main queue, when the event
    // they came with may already be freed.
    std::vector<std::uint8_t> copy(modules, modules + length);
    post_main([weak = weak_from_this(), copy = std::move(copy)]() mutable {
      if (auto host = weak.lock()) host->setQrPayload(std::move(copy));
    });
  } else {
    log_error("Failure getting QR code: {}", codeResult.coreCode());
  }
}

// Runs under hostLock_ from start to end, so the replacement of the record and the set-up from it
// are one step to other holders of that lock.
void QXHost::clientConnected(sorvik_conn_data_t* connData) {
  std::scoped_lock guard(hostLock_);
  // A second connect replaces the record; the handles taken from the old one outlive it.
  if (connData_ && connData_ != connData) {
    const auto result = wrap(functions_.conn_data_free(connData_));
    raise_if_core_panic(result);
    if (result.isError()) log_error("failed to free Server connection data");
  }
  connData_ = connData;
  // Channels receive their senders before hostDidConnect dispatches didConnect to them, so a
  // channel that starts sending from that callback already has its handles.
  setupStaticSendersWithConnData(connData);
  hostDidConnect(connData);
}

void QXHost::clientDisconnected() {
  std::scoped_lock guard(hostLock_);
  // With no record there is nothing to free, which makes a repeated disconnect harmless.
  if (!connData_) return;
  const auto result = wrap(functions_.conn_data_free(connData_));
  // Cleared before the result is examined. If a panic is raised below, the host is not left with a
  // pointer to a freed record that a later call would free again.
  connData_ = nullptr;
  raise_if_core_panic(result);
  if (result.isError()) log_error("failed to free Server connection data");
}

void QXHost::informDelegateOfPairingWithHostname(std::string name) {
  // The task holds the host strongly so that it is alive while the delegate is asked. The
  // completion holds it only weakly, so a delegate that keeps the completion while the user
  // decides does not keep the host alive.
  post_main([self = shared_from_this(), name = std::move(name)] {
    auto delegate = self->delegate();
    if (!delegate) return;
    QXRemoteHost remote;
    remote.name = name;
    std::weak_ptr<QXHost> weak = self;
    delegate->hostPairToRemoteHost(*self, remote, [weak](bool approved) {
      if (auto host = weak.lock()) host->processPairingUIResult(approved);
    });
  });
}

void QXHost::incompatiblePeer(const sorvik_server_manager_event_t& event, bool application) {
  const auto* peer = static_cast<const sorvik_server_manager_incompatible_peer_t*>(event.payload);
  // Without a payload there is no peer to name, so the event is logged and the delegate hears
  // nothing.
  if (!peer) {
    if (application) {
      log_info("No payload available for IncompatibleApplication event.");
    } else {
      log_info("No payload available for IncompatibleNetProtocol event.");
    }
    return;
  }
  QXRemoteHost remote;
  // Both strings are copied into the remote here, because the delegate is called later, after the
  // event has been freed.
  remote.name = text_or_empty(peer->host_name);
  remote.infoDictionary["CFBundleIdentifier"] = text_or_empty(peer->app_identity);
  if (application) {
    log_info("Incompatible peer application – remote peer info: {}", remote.description());
  } else {
    log_info("Incompatible net protocol – remote peer info: {}", remote.description());
  }
  incompatibleFound(std::move(remote), application ? kIncompatibleApplicationCode : kIncompatibleProtocolCode);
}

void QXHost::incompatibleFound(QXRemoteHost remote, std::int64_t code) {
  // The delegate is looked up when the task runs, not when it is posted, so a delegate replaced in
  // between gets the call in place of the earlier one.
  post_main([weak = weak_from_this(), remote = std::move(remote), code] {
    auto host = weak.lock();
    if (!host) return;
    if (auto delegate = host->delegate()) {
      delegate->hostDidFailToValidateRemoteHost(*host, remote, QXError{std::string(kQXHostErrorDomain), code, {}});
    }
  });
}

// Has no effect beyond the log line; a changed transport is handled by connectionTypeChanged.
void QXHost::qualityUpdate(const sorvik_server_manager_event_t& event) {
  sorvik_network_quality_t* quality = nullptr;
  const auto result = wrap(functions_.event_get_quality(&event, &quality));
  result.raiseIfPanic();
  if (result.isSuccess()) {
    log_info("QUALITY UPDATE");
  } else {
    log_error("Failed to access quality struct, invalid event?");
  }
}

void QXHost::meteredThroughputRequest() {
  auto delegate = this->delegate();
  if (!delegate) return;
  const auto throughput = delegate->smoothedMeteredThroughput();
  // No value and zero are different answers: with no value nothing is sent, while a measured zero
  // is sent as 0.
  if (!throughput) return;
  const auto result = managerCall([&](sorvik_server_manager_t* manager) {
    return functions_.update_metered_throughput(manager, saturate_throughput(*throughput));
  });
  raise_if_core_panic(result);
}

void QXHost::connectionTypeChanged(const sorvik_network_quality_lock_t* lock) {
  std::scoped_lock guard(hostLock_);
  log_info("Server: connection type changed - updating");
  // The lock here is the engine's quality handle, not a mutex. It comes from the event payload, so
  // it is only read and cloned and never freed in this method.
  const auto type = transportTypeOfLock(lock);
  updateChannelsNetworkQuality(lock);
  interfaceDidChange(type);
}

// Session set-up -----------------------------------------------------------------------------

void QXHost::setupStaticSendersWithConnData(const sorvik_conn_data_t* connData) {
  const sorvik_session_channels_t* set = connData ? connData->session_channels : nullptr;
  for (const auto& channel : channels_) {
    sorvik_session_stream_sender_t* stream = nullptr;
    sorvik_session_dgram_sender_t* dgram = nullptr;
    sorvik_network_quality_lock_t* quality = nullptr;
    // The getters are called inside the loop so that each channel is given handles obtained for
    // it, not one set shared between channels.
    auto streamResult = wrap(functions_.get_stream_sender(set, &stream));
    raise_if_core_panic(streamResult);
    auto dgramResult = wrap(functions_.get_dgram_sender(set, &dgram));
    raise_if_core_panic(dgramResult);
    auto qualityResult = wrap(functions_.get_network_quality_lock(connData, &quality));
    raise_if_core_panic(qualityResult);
    // A handle that could not be obtained is passed as null, so one failed getter does not keep
    // the channel from its other handles or stop the set-up of the remaining channels.
    channel->setupWithSenders(streamResult.isSuccess() ? stream : nullptr, dgramResult.isSuccess() ? dgram : nullptr,
                              qualityResult.isSuccess() ? quality : nullptr);
  }
}

void QXHost::hostDidConnect(const sorvik_conn_data_t* connData) {
  auto router = this->router();
  log_info("__channelsSetup");
  for (const auto& channel : channels_) {
    // Handlers are registered under each channel's number before the router is started below, so
    // incoming data finds its channel from the first message on.
    router->setStreamHandler(channel, channel->number());
    router->setDatagramHandler(channel, channel->number());
  }
  interfaceDidChange(transportTypeWithConnData(connData));
  startInputThread(connData);
  const sorvik_session_channels_t* set = connData ? connData->session_channels : nullptr;
  startRouterWithChannels(set);
  sharedPeerToPeerManager()->setupSorvikSessionStaticChannelsWithChannels(set);
  // The exchange lets only the first connect through. A second one without a disconnect between
  // refreshes senders, handlers and input thread, but neither the channels nor the delegate are
  // told again that they connected.
  if (connected_.exchange(true)) return;
  log_info("__channelsDidConnect");
  // The callbacks run on the pulse thread, so this method, which is entered with hostLock_ held,
  // does not wait for them.
  for (const auto& channel : channels_) QXSocketRunTime::pulseThread().async([channel] { channel->didConnect(); });
  post_main([weak = weak_from_this()] {
    auto host = weak.lock();
    if (!host) return;
    log_info("Disabling system sleep");
    auto activity = platform::foundation::beginActivity(activity_options(host->role_), kSessionReason);
    if (!activity->honoured()) log_warn("Keeping the display awake while connected is not supported here");
    {
      // The lock covers only the assignment and is released before the delegate is called, because
      // delegate code may call back into the host.
      std::scoped_lock guard(host->propertyLock_);
      host->processInfoActivity_ = std::move(activity);
    }
    if (auto delegate = host->delegate()) delegate->hostDidConnect(*host);
    post_default(QXHostDidConnectNotification);
  });
}

void QXHost::startRouterWithChannels(const sorvik_session_channels_t* set) {
  auto router = this->router();
  // Checked before any receiver is taken from the engine, so that a skipped start leaves no
  // receiver without an owner.
  if (router->running()) {
    log_info("Router already started with static senders/receivers. Skipping restart.");
    return;
  }
  log_info("_startRouterWithChannels");
  sorvik_session_dgram_receiver_t* dgram = nullptr;
  sorvik_session_stream_receiver_t* stream = nullptr;
  sorvik_session_lost_receiver_t* lost = nullptr;
  auto dgramResult = wrap(functions_.get_dgram_receiver(set, &dgram));
  raise_if_core_panic(dgramResult);
  auto streamResult = wrap(functions_.get_stream_receiver(set, &stream));
  raise_if_core_panic(streamResult);
  auto lostResult = wrap(functions_.get_lost_receiver(set, &lost));
  raise_if_core_panic(lostResult);
  // As with the senders, a receiver that could not be obtained is passed as null and the router is
  // started with the others.
  router->startWithStreamReceiver(streamResult.isSuccess() ? stream : nullptr,
                                  dgramResult.isSuccess() ? dgram : nullptr, lostResult.isSuccess() ? lost : nullptr);
}

std::int64_t QXHost::transportTypeWithConnData(const sorvik_conn_data_t* connData) {
  sorvik_network_quality_lock_t* lock = nullptr;
  const auto result = wrap(functions_.get_network_quality_lock(connData, &lock));
  raise_if_core_panic(result);
  // On an error the current transport is returned, which interfaceDidChange then treats as no
  // change.
  if (result.isError()) return transportType_;
  const auto type = transportTypeOfLock(lock);
  // This quality handle was obtained here, so it is freed here, unlike the one that
  // connectionTypeChanged reads from an event.
  functions_.session.network_quality_lock_free(lock);
  return type;
}

std::int64_t QXHost::transportTypeOfLock(const sorvik_network_quality_lock_t* lock) {
  sorvik_network_quality_t* snapshot = nullptr;
  const auto result = wrap(functions_.session.get_network_quality(lock, &snapshot));
  raise_if_core_panic(result);
  // Starts from the current transport, so a failed read, a missing snapshot or an unmapped
  // connection type leaves it as it is.
  std::int64_t type = transportType_;
  if (result.isSuccess() && snapshot) {
    if (const auto mapped = transport_of_connection(snapshot->connection_type)) {
      type = *mapped;
    } else {
      log_info("Ignoring unsupported sorvik_session_connection_type_t: {}", snapshot->connection_type);
    }
  }
  // Tested on the pointer and not on the result, so a snapshot is released whenever one was handed
  // out.
  if (snapshot) functions_.session.network_quality_free(snapshot);
  return type;
}

void QXHost::updateChannelsNetworkQuality(const sorvik_network_quality_lock_t* lock) {
  for (const auto& channel : channels_) {
    // Each channel gets its own clone because the original belongs to the event and goes away with
    // it. A failed clone reaches the channel as null.
    sorvik_network_quality_lock_t* clone = nullptr;
    const auto result = wrap(functions_.network_quality_lock_clone(lock, &clone));
    raise_if_core_panic(result);
    channel->updateNetworkQuality(result.isSuccess() ? clone : nullptr);
  }
}

void QXHost::interfaceDidChange(std::int64_t newType) {
  // USB peer-to-peer counts as wired too, so a change from WiFi to P2PUSB posts isWiredInterface
  // as true, and one to peer-to-peer WiFi posts it as false.
  const bool wired = newType == QXHostTransportTypeWired || newType == QXHostTransportTypeP2PUSB;
  const std::int64_t oldType = transportType_;
  // An unchanged transport ends here: the peer-to-peer manager is not updated and no notification
  // is posted.
  if (newType == oldType) {
    log_info("Interface did not change but `__interfaceDidChange` fired: {} -> {}, isWired: {}",
             transportTypeDescription(oldType), transportTypeDescription(newType), yes_no(wired));
    return;
  }
  log_info("Interface changed: {} -> {}, isWired: {}", transportTypeDescription(oldType),
           transportTypeDescription(newType), yes_no(wired));
  // Stored before anyone is told, and the old value was saved above because the manager needs
  // both.
  transportType_ = newType;
  sharedPeerToPeerManager()->activeConnectionInterfaceUpdate(oldType, newType);
  // Notifications go out on the main queue and carry a copy of the flag, so they do not depend on
  // the host still being there.
  post_main([wired] {
    post_default(QXHostPrimaryInterfaceDidChangeNotification, PlistDictionary{{"isWiredInterface", wired}});
    post_default(QXHostInterfaceStateDidChangeNotification);
  });
}

// Input --------------------------------------------------------------------------------------

void QXHost::startInputThread(const sorvik_conn_data_t* connData) {
  // The receiver is taken here, while the record is certainly alive, and the thread owns it.
  sorvik_conn_data_ffi_input_receiver_t* receiver = nullptr;
  const auto result = wrap(functions_.get_input_receiver(connData, &receiver));
  raise_if_core_panic(result);
  if (result.isError()) {
    log_error("Failed to get input ffi-receiver, input rendering won't work");
    return;
  }
  // Shared between the thread and its entry in inputThreads_, so a later connect can see that the
  // thread is done without waiting for it.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  std::lock_guard lock(inputThreadsLock_);
  // Clears out threads of earlier connections. Only those that have set their flag are joined, so
  // the join is short and a thread still receiving is left alone. The join must come before the
  // erase, since destroying a joinable std::thread terminates the process.
  std::erase_if(inputThreads_, [](InputThread& input) {
    if (!input.finished->load()) return false;
    input.thread.join();
    return true;
  });
  // The thread gets a weak reference and its own copy of the function table, so it does not keep
  // the host alive and can still receive and free after the host has gone.
  inputThreads_.push_back(
      {std::thread(&QXHost::inputRenderingThread, weak_from_this(), functions_, finished, receiver), finished});
}

void QXHost::inputRenderingThread(std::weak_ptr<QXHost> weakHost, QXServerManagerFunctions functions,
                                  std::shared_ptr<std::atomic<bool>> finished,
                                  sorvik_conn_data_ffi_input_receiver_t* receiver) {
  sorvik_utils::thread::set_current_name("Server Input Rendering thread");
  // Sets the flag on each way out of the function, exceptions included, so the entry can be joined
  // at the next connect.
  struct MarkFinished {
    std::atomic<bool>& flag;
    ~MarkFinished() { flag.store(true); }
  } mark{*finished};
  const runtime::QXSorvikCoreResultFunctions resultFunctions{functions.session.string_free};
  struct InFlight {
    std::mutex lock;
    std::condition_variable rendered;
    int count = 0;
  };
  // Held by shared pointer because posted tasks still touch the count and the condition after this
  // thread may have ended.
  auto inFlight = std::make_shared<InFlight>();
  std::shared_ptr<QXSorvikCoreResult> failure;
  for (;;) {
    {
      // A host that has gone renders nothing more: its records need not be waited for.
      std::unique_lock lock(inFlight->lock);
      // With 32 records outstanding the thread waits before it receives, so the 33rd stays in the
      // engine until the main queue has begun one of the others.
      while (inFlight->count >= kInputRecordsInFlight && !weakHost.expired()) {
        inFlight->rendered.wait_for(lock, kInFlightWait);
      }
    }
    // Each record has its own buffer, which moves into the posted task; a reused one would be
    // overwritten by the next receive before the main thread had read it.
    std::shared_ptr<std::uint8_t[]> record(new std::uint8_t[SORVIK_INPUT_EVENT_SIZE]);
    QXSorvikCoreResult result(functions.input_receiver_recv(receiver, record.get()), resultFunctions);
    if (result.isError()) {
      // The result is local to this round of the loop, so a copy carries the reason for leaving to
      // the code after it.
      failure = result.copy();
      break;
    }
    {
      std::lock_guard lock(inFlight->lock);
      ++inFlight->count;
    }
    post_main([weakHost, inFlight, record = std::move(record)] {
      {
        // The slot is given back before the host is looked up and before the delegate runs, so
        // records of a vanished host are counted off too.
        std::lock_guard lock(inFlight->lock);
        --inFlight->count;
      }
      inFlight->rendered.notify_one();
      auto host = weakHost.lock();
      if (!host) return;
      if (auto delegate = host->delegate()) delegate->hostDidRecvInputEvent(*host, record.get());
    });
  }
  // A panic frees the receiver and is then raised. Other errors are taken as the normal end of the
  // connection, where the result of the free is checked as well.
  if (failure->coreCode() == SorvikResultCorePanicError) {
    functions.input_receiver_free(receiver);
    raise_if_core_panic(*failure);
  }
  log_info("FFI input receiver became disconnected, exiting loop");
  QXSorvikCoreResult freed(functions.input_receiver_free(receiver), resultFunctions);
  raise_if_core_panic(freed);
  if (freed.isError()) log_error("failed to free input ffi-receiver");
}

// Disconnection ------------------------------------------------------------------------------

void QXHost::interfaceDidDisconnect(const void*) {
  log_info("InterfaceDidDisconnect stopping router.");
  // The router is stopped before the channels are told of the disconnect.
  router()->stop();
  interfaceDidChange(QXHostTransportTypeDisconnected);
  // Only the call that turns the flag from true to false goes on, so one connection gives one
  // round of disconnect callbacks, however often this is called.
  if (!connected_.exchange(false)) return;
  for (const auto& channel : channels_) QXSocketRunTime::pulseThread().async([channel] { channel->didDisconnect(); });
  // The handle lock is not held here: disconnect may run on the main thread meanwhile.
  platform::dispatch::main_queue()->runSync([this] { hostDidDisconnectOnMainThread(); });
}

// Reached through runSync, so the event thread waits until this has finished and only then frees
// the connection record. That wait is also why the caller can capture a plain this.
void QXHost::hostDidDisconnectOnMainThread() {
  log_info("__hostDidDisconnect");
  auto manager = sharedPeerToPeerManager();
  manager->shutdown();
  manager->startDiscoveryDelayed();
  log_info("Enabling system sleep");
  {
    std::scoped_lock guard(propertyLock_);
    // Dropping the activity ends what the connect began. It happens under propertyLock_, which is
    // released before the delegate is called.
    processInfoActivity_.reset();
  }
  if (auto delegate = this->delegate()) delegate->hostDidDisconnect(*this);
  post_default(QXHostDidDisconnectNotification);
}

}  // namespace framework::networking::connectivity
