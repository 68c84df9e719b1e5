/*
 * Starts, tracks and gives up the peer-to-peer discovery runtimes. A start is queued, passes its
 * gates and stores a new runtime in its field; the runtime's first report comes back through the
 * queue, empties that field and passes the runtime to the delegate. The time-out travels the other
 * way: it is scheduled on the main queue, and when it fires its check hops to the serial queue,
 * where the runtimes may be touched. Whoever changes a runtime field must call mirror()
 * afterwards, since the main queue sees only that flag.
 */
#include "framework/Networking/P2P/Discovery/es_discovery_manager.h"

#include <fmt/format.h>

#include <utility>

#include "framework/Networking/Connectivity/internal/connectivity_log.h"
#include "framework/Networking/P2P/es_client.h"
#include "framework/Networking/P2P/es_shared_util.h"
#include "platform/dispatch/main_queue.h"

namespace framework::networking::p2p {
namespace {

using connectivity::internal::log;
using connectivity::internal::log_error;
using connectivity::internal::log_info;
using connectivity::internal::QXLogLevel;

std::string discoveryStateOrNil(const std::shared_ptr<ESDiscoveryRuntime>& runtime) {
  return runtime ? runtime->state().text() : "nil";
}

const char* discoveryFlag(bool value) { return value ? "true" : "false"; }

}  // namespace

// Queued tasks and runtime handlers use weak_from_this, which works only for an object owned by a
// shared_ptr, so managers have to be built here.
std::shared_ptr<ESDiscoveryManager> ESDiscoveryManager::make(Environment environment) {
  return std::make_shared<ESDiscoveryManager>(Passkey{}, std::move(environment));
}

// The clock is read from environment_, not from the parameter, which has been moved from by then.
// This relies on environment_ being declared before queue_ in the class.
ESDiscoveryManager::ESDiscoveryManager(Passkey, Environment environment)
    : environment_(std::move(environment)),
      queue_(std::make_shared<platform::dispatch::SerialQueue>(
          std::string(queueLabel),
          environment_.clock ? environment_.clock : platform::dispatch::system_dispatch_clock())) {}

ESDiscoveryManager::~ESDiscoveryManager() {
  log(QXLogLevel::Debug, "ESDiscoveryManager deinit");
  // Queued work holds this object weakly, so no task touches the fields any more.
  if (discoveryTimeoutTimer_) discoveryTimeoutTimer_->cancel();
  // Weak references to this object have already expired, so a report set off by these stops finds
  // no manager and is dropped.
  stopAllOnQueue();
  // Released from a task of its own queue: the queue cannot join itself, so the main queue ends it.
  if (queue_->isCurrent()) platform::dispatch::main_queue()->post([queue = std::move(queue_)] {});
}

// The delegate may be replaced on one thread while the queue is reading it for a report, hence the
// lock.
void ESDiscoveryManager::setDelegate(std::weak_ptr<ESDiscoveryRuntimeDelegate> delegate) {
  std::lock_guard guard(delegateLock_);
  delegate_ = std::move(delegate);
}

void ESDiscoveryManager::start(InterfaceOption option) {
  // The enabled check is copied into the task, so it can be asked before the manager is locked.
  // The individual starts ask it again because startUSB() reaches them without passing here.
  queue_->async([weak = weak_from_this(), isP2PEnabled = environment_.isP2PEnabled, option] {
    if (!isP2PEnabled()) {
      log_info("P2P is not enabled - skipping request to start P2P discovery");
      return;
    }
    const auto self = weak.lock();
    if (!self) return;
    switch (option) {
      case InterfaceOption::wifi: self->startWiFiDiscovery(); break;
      case InterfaceOption::usb: self->startUSBDiscovery(); break;
      // Each start has its own gates, so a refused USB start does not keep Wi-Fi from starting.
      case InterfaceOption::all:
        self->startUSBDiscovery();
        self->startWiFiDiscovery();
        break;
    }
  });
}

void ESDiscoveryManager::startUSB() {
  queue_->async([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->startUSBDiscovery();
  });
}

// The task is handed on unwrapped and its handle is dropped. It cannot be cancelled from here, and
// it must itself guard whatever it captures.
void ESDiscoveryManager::after(std::chrono::milliseconds delay, std::function<void()> task) {
  (void)queue_->asyncAfter(delay, std::move(task));
}

// Capturing a bare this is sound because the call returns only after the work has run.
void ESDiscoveryManager::stopAll() {
  runSynchronously(*queue_, [this] { stopAllOnQueue(); });
}

void ESDiscoveryManager::stopAllOnQueue() {
  // The field is emptied before stop() is called. A report from the stopped runtime then no longer
  // matches the field and cannot clear a runtime started after it.
  if (auto wifi = std::exchange(wifiDiscovery_, nullptr)) wifi->stop();
  if (auto usb = std::exchange(usbDiscovery_, nullptr)) usb->stop();
  mirror();
}

void ESDiscoveryManager::stopUSBDiscovery() {
  queue_->async([weak = weak_from_this()] {
    const auto self = weak.lock();
    if (!self) return;
    if (auto usb = std::exchange(self->usbDiscovery_, nullptr)) usb->stop();
    self->mirror();
  });
}

// True while either runtime is held, so stopping USB leaves the flag set if Wi-Fi discovery is
// still running.
void ESDiscoveryManager::mirror() { running_.store(wifiDiscovery_ != nullptr || usbDiscovery_ != nullptr); }

// An empty result covers a missing host, a missing socket delegate and a delegate without a
// record. Both starts treat them alike: they log an error and make no runtime.
std::optional<platform::network::TxtRecord> ESDiscoveryManager::ourTXTRecord() {
  const auto delegate = environment_.host ? environment_.host->externalSocketDelegate() : nullptr;
  if (!delegate) return std::nullopt;
  return delegate->ourTXTRecord();
}

// The handler holds the manager weakly, because the manager owns the runtime and a strong
// reference would close a cycle. A report that arrives while the runtime is still being made is
// queued behind the running start, so it is handled only after the field has been set.
std::shared_ptr<ESDiscoveryRuntime> ESDiscoveryManager::makeRuntime(platform::network::TxtRecord record,
                                                                    ESInterface interface) {
  return environment_.makeRuntime(std::move(record), interface,
                                  [weak = weak_from_this()](const std::shared_ptr<ESDiscoveryRuntime>& runtime) {
                                    if (auto self = weak.lock()) self->handleRuntimeStateUpdate(runtime);
                                  });
}

void ESDiscoveryManager::startWiFiDiscovery() {
  if (!environment_.isP2PEnabled()) {
    log_info("P2P is not enabled - skipping request to start P2PWiFi discovery");
    return;
  }
  // This check keeps Wi-Fi to a single runtime. Assigning over a held one would drop it without
  // stopping it.
  if (wifiDiscovery_) {
    log_info("Discovery already running for P2PWiFi - skipping request to start it");
    return;
  }
  auto record = ourTXTRecord();
  if (!record) {
    log_error("Failed to obtain app handshaking TXTRecord - cannot setup P2PWiFi discovery");
    return;
  }
  log_info("Starting P2PWiFi Discovery");
  wifiDiscovery_ = makeRuntime(std::move(*record), ESInterface::awdl0);
  mirror();
}

// USB has more gates than Wi-Fi: support, an active interface, and no USB link already in use.
// Lack of support is the one refusal that logs nothing.
void ESDiscoveryManager::startUSBDiscovery() {
  if (!environment_.isP2PEnabled()) {
    log_info("P2P is not enabled - skipping request to start P2PUSB discovery");
    return;
  }
  if (!environment_.supportsP2PUSB()) return;
  if (usbDiscovery_) {
    log_info("P2P USB Discovery is already running for P2PUSB - skipping request to start it");
    return;
  }
  if (!environment_.hasActiveUSBInterface()) {
    log_info("No active usb interface found - cannot setup P2PUSB Discovery");
    return;
  }
  if (environment_.host && environment_.host->transportType() == 4) {
    log_info("Active connections is already P2PUSB - skipping request to start P2P USB Discovery");
    return;
  }
  // Without a host or delegate this check and the one before it let the start through, and it then
  // ends at the missing TXT record below.
  if (const auto delegate = environment_.host ? environment_.host->externalSocketDelegate() : nullptr;
      delegate && delegate->resolvedLinkIsWired()) {
    log_info("Active resovled adapter type is already has a P2PUSB - skipping request to start P2P USB Discovery");
    return;
  }
  auto record = ourTXTRecord();
  if (!record) {
    log_error("Failed to obtain app handshaking TXTRecord - cannot setup P2PUSB discovery");
    return;
  }
  log_info("Starting P2PUSB Discovery");
  usbDiscovery_ = makeRuntime(std::move(*record), ESInterface::usb);
  mirror();
}

void ESDiscoveryManager::handleRuntimeStateUpdate(const std::shared_ptr<ESDiscoveryRuntime>& runtime) {
  // The strong reference to the runtime keeps it alive until its report is handled, even if its
  // field is emptied in the meantime.
  queue_->async([weak = weak_from_this(), runtime] {
    if (auto self = weak.lock()) self->handleOnQueue(runtime);
  });
}

void ESDiscoveryManager::handleOnQueue(const std::shared_ptr<ESDiscoveryRuntime>& runtime) {
  // Only the runtime's own field: a late report of a runtime given up before leaves its successor.
  auto& field = runtime->interface() == SorvikSessionConnectionTypeP2PUSB ? usbDiscovery_ : wifiDiscovery_;
  if (field == runtime) field = nullptr;
  mirror();
  std::shared_ptr<ESDiscoveryRuntimeDelegate> delegate;
  {
    // The delegate is locked into a strong reference under the mutex but called after it is
    // released, so the callback may call setDelegate without deadlocking.
    std::lock_guard guard(delegateLock_);
    delegate = delegate_.lock();
  }
  if (delegate) {
    delegate->runtimeStateDidUpdate(runtime);
    return;
  }
  connectivity::internal::log_warn("No delegate state handler for runtime: {}. Stopping and discarding it.",
                                   runtime->state().text());
  // The field was emptied above and nobody took the runtime over, so it has to be stopped here
  // before the last reference held by this task goes.
  runtime->stop();
}

void ESDiscoveryManager::scheduleDiscoveryTimeout() {
  platform::dispatch::main_queue()->post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->scheduleOnMain();
  });
}

void ESDiscoveryManager::scheduleOnMain() {
  if (discoveryTimeoutTimer_) return;
  // The flag shows what the queue has done, not what was asked of it. A start that is still
  // waiting counts as not running, and then no time-out is set.
  if (!isRunning()) {
    log_info("P2P discovery timeout not scheduled because discovery is not running");
    return;
  }
  discoveryTimeoutTimer_ = platform::dispatch::main_queue()->postAfter(timeoutInterval, [weak = weak_from_this()] {
    if (auto self = weak.lock()) self->discoveryTimeoutCheck();
  });
  // The 10.0s is literal text, so it must be changed together with timeoutInterval.
  log_info("P2P discovery timeout scheduled for 10.0s");
}

void ESDiscoveryManager::cancelDiscoveryTimeout() {
  platform::dispatch::main_queue()->post([weak = weak_from_this()] {
    if (auto self = weak.lock()) self->cancelOnMain();
  });
}

// Clearing the timer is what allows the next schedule, even when the old one has already fired. A
// check that has already moved on to the serial queue is not called back.
void ESDiscoveryManager::cancelOnMain() {
  if (!discoveryTimeoutTimer_) return;
  log_info("Cancelling scheduled P2P discovery timeout");
  discoveryTimeoutTimer_->cancel();
  discoveryTimeoutTimer_.reset();
}

void ESDiscoveryManager::discoveryTimeoutCheck() {
  queue_->async([weak = weak_from_this()] {
    const auto self = weak.lock();
    if (!self) return;
    log_info("P2P discovery timeout checking if we should shutdown");
    if (!self->wifiDiscovery_ && !self->usbDiscovery_) {
      log_info("P2P discovery timeout cancelled because P2P discovery is not running");
      return;
    }
    // The two runtimes are judged separately, so one that is finalizing does not save the other.
    for (auto* field : {&self->wifiDiscovery_, &self->usbDiscovery_}) {
      const char* name = field == &self->wifiDiscovery_ ? "P2PWiFi" : "P2PUSB";
      const bool running = *field != nullptr;
      const std::optional<bool> finalizing = running ? (*field)->coordinatorFinalizing() : std::nullopt;
      // Only a definite true spares a running runtime. Both false and nullopt, which means there
      // is no coordinator to ask, lead to a stop.
      if (running && finalizing != true) {
        log_info("P2P discovery timedout - stopping {}: running: true, resolved: false", name);
        (*field)->stop();
        *field = nullptr;
        self->mirror();
      } else {
        log_info("P2P discovery timeout ignored for {} becauses it's either not running or is finalizing: running: {}, "
                 "finalizing: {}",
                 name, discoveryFlag(running), discoveryFlag(finalizing.value_or(false)));
      }
    }
  });
}

// The fields belong to the queue, so the text is built there while the caller waits. That wait is
// also what makes capturing the local string by reference valid.
std::string ESDiscoveryManager::description() const {
  std::string text;
  runSynchronously(*queue_, [&] {
    text = fmt::format("{}\nP2PWiFi Discovery: {}\nP2PUSB Discover: {}", ESSharedUtil::addressDescription(this),
                       discoveryStateOrNil(wifiDiscovery_), discoveryStateOrNil(usbDiscovery_));
  });
  return text;
}

}  // namespace framework::networking::p2p
