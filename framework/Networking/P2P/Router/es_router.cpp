/*
 * Brings together two halves that may arrive in either order: engine channels from setupOnQueue()
 * and a runtime from addOnQueue(). Each looks for a processor the other left behind, gives it the
 * missing half and starts it if it is then capable. Failure reports come back from runtimes and
 * processors and end as removals posted to the same queue, so they run behind the task that caused
 * them. Posted tasks hold the router weakly, while waited-for ones use it directly. Processors are
 * made, started, stopped and destroyed outside lock_, which covers only the list and the static
 * channels themselves.
 */
#include "framework/Networking/P2P/Router/es_router.h"

#include <fmt/format.h>

#include <thread>

#include "framework/Networking/Connectivity/internal/connectivity_log.h"
#include "framework/Networking/P2P/es_client.h"
#include "framework/Networking/P2P/es_shared_util.h"

namespace framework::networking::p2p {

using connectivity::internal::log;
using connectivity::internal::log_error;
using connectivity::internal::log_info;
using connectivity::internal::log_warn;
using foundation::QXLogLevel;

// The router has to be owned by a shared_ptr, because handlers, processors and posted tasks take
// weak_from_this(); the Passkey keeps make() the way to construct one.
std::shared_ptr<ESRouter> ESRouter::make(std::shared_ptr<connectivity::ESHost> host, const ESRouterFunctions& functions) {
  return std::make_shared<ESRouter>(Passkey{}, std::move(host), functions);
}

ESRouter::ESRouter(Passkey, std::shared_ptr<connectivity::ESHost> host, const ESRouterFunctions& functions)
    : host_(std::move(host)), functions_(functions) {}

// Weak references no longer lock at this point, so removals still queued do nothing and the
// teardown is done here directly instead of being posted.
ESRouter::~ESRouter() {
  log(QXLogLevel::Debug, "deinit");
  // Each processor returns from stop() once its loops left; only then are the shared handles released.
  stopAndRemoveAllProcessors();
  freeStaticSessionChannels();
  // The last reference may go in a task of the router's own queue, which cannot join itself:
  // another thread lets go of it once that task is done.
  if (processingQueue_ && processingQueue_->isCurrent()) {
    // The move leaves the member null, so destroying the router's fields does not join the queue a
    // second time from its own thread.
    std::thread([queue = std::move(processingQueue_)]() mutable { queue.reset(); }).detach();
  }
}

// Made on first use; call_once lets racing first callers share one queue. The destructor reads the
// field itself, so a router that never queued work does not create a queue just to end it.
const std::shared_ptr<platform::dispatch::SerialQueue>& ESRouter::processingQueue() {
  std::call_once(queueOnce_, [this] { processingQueue_ = std::make_shared<platform::dispatch::SerialQueue>(std::string(queueLabel)); });
  return processingQueue_;
}

std::string ESRouter::routerDescription() const {
  return fmt::format("<ESRouter: {}>", connectivity::internal::address_text(this));
}

// The copy holds its own references, so callers can loop over it and stop processors while the
// real list changes.
std::vector<std::shared_ptr<ESRouterProcessor>> ESRouter::processors() const {
  std::lock_guard guard(lock_);
  return processors_;
}

std::optional<ESRouter::StaticSessionFFIChannels> ESRouter::staticSessionChannels() const {
  std::lock_guard guard(lock_);
  return staticSessionChannels_;
}

std::string ESRouter::listText() const {
  std::string text = "[";
  bool first = true;
  for (const auto& processor : processors()) {
    if (!first) text += ", ";
    text += processor->description();
    first = false;
  }
  return text + "]";
}

// The list has at most one processor per interface, since setup and add append only after this
// lookup returned null; the first match is therefore the only one.
std::shared_ptr<ESRouterProcessor> ESRouter::processor(ESRouterInterface interface) const {
  for (const auto& processor : processors()) {
    if (processor->interface() == interface) return processor;
  }
  return nullptr;
}

// Each call asks the engine for another set of handles. A first setup with one USB processor
// waiting calls it four times: USB and WiFi for the router, USB for the waiting processor, WiFi
// for the new one.
ESRouterChannels ESRouter::makeOrDie(const sorvik_session_channels_t* channels, ESRouterInterface interface) const {
  auto made = ESRouterChannels::make(channels, interface, functions_);
  if (!made) esRouterFatal(fmt::format("{}{}`", kStaticChannelsFailure, textForm(interface)));
  return *made;
}

// Not being capable is normal while one half is missing; the processor stays listed and is tried
// again when the other half arrives.
void ESRouter::startProcessingIfCapable(ESRouterProcessor& processor) {
  if (!processor.isCapable()) {
    log_warn("Cannot start processor as it's not yet considered capable: {}", processor.description());
    return;
  }
  if (auto started = processor.start(); started) {
    log_info("{} started processing", processor.description());
  } else {
    log_error("Failed to start processing a capable processor: {}: {}", processor.description(), started.error().text());
  }
}

void ESRouter::setupStaticSessionChannels(const sorvik_session_channels_t* channels) {
  // The raw `this` and the caller's pointer can be captured because the call returns only after
  // the task has run.
  runSynchronously(*processingQueue(), [this, channels] { setupOnQueue(channels); });
}

void ESRouter::setupOnQueue(const sorvik_session_channels_t* channels) {
  log_info("Setting up static FFI Channels");
  // A repeated setup keeps the first static set, so handles already shared with processors stay
  // valid. The lock is taken only for the assignment, as staticSessionChannels() locks it too.
  if (!staticSessionChannels()) {
    auto usb = makeOrDie(channels, ESRouterInterface::P2PUSB);
    auto wifi = makeOrDie(channels, ESRouterInterface::P2PWiFi);
    std::lock_guard guard(lock_);
    staticSessionChannels_ = StaticSessionFFIChannels{usb, wifi};
  }
  for (const auto& processor : processors()) {
    // What remains here are processors whose runtime was added before the channels were known.
    if (processor->hasFFIChannels()) continue;
    const auto type = processor->runtimeInterface();
    if (!type) {
      log_warn("Unable to obtain runtime interface when creating router channels for `{}`", processor->description());
      continue;
    }
    const auto made = makeOrDie(channels, routerInterface(*type));
    log_info("Updating existing processor with static FFI channels: {}", processor->description());
    processor->update(made, true);
    startProcessingIfCapable(*processor);
  }
  // Fills the gaps with processors that have channels but no runtime yet. If a USB runtime came
  // before setup, the loop above completed its processor and only a WiFi one is made here.
  for (const auto interface : allInterfaces) {
    if (processor(interface)) continue;
    log_info("Creating new router processor with static FFI channels for interface `{}`", textForm(interface));
    auto made = ESRouterProcessor::make(makeOrDie(channels, interface), true, weak_from_this(), functions_);
    std::lock_guard guard(lock_);
    processors_.push_back(std::move(made));
  }
  log_info("ESRouter finished creating processors");
}

void ESRouter::setRuntimeHandler(ESRuntimeController& runtime) {
  // A strong reference in the handler would let the runtime keep the router alive.
  std::weak_ptr<ESRouter> weak = weak_from_this();
  runtime.setStateUpdateHandler([weak](ESRuntimeController& changed) {
    if (auto self = weak.lock()) self->runtimeStateUpdated(changed);
  });
}

void ESRouter::add(const std::shared_ptr<ESRuntimeController>& runtime) {
  runSynchronously(*processingQueue(), [this, &runtime] { addOnQueue(runtime); });
}

void ESRouter::addOnQueue(const std::shared_ptr<ESRuntimeController>& runtime) {
  const auto interface = routerInterface(runtime->interface());
  auto existing = processor(interface);
  // The first capable processor wins: the newcomer is stopped before it gets a handler, and the
  // host hears nothing new. A processor still lacking a half takes the runtime instead.
  if (existing && existing->isCapable()) {
    log_info("Router already has a processor for interface `{}` - discarding new connection", textForm(interface));
    runtime->stop();
    return;
  }
  if (existing) {
    log_info("Updating existing processor with runtime: {}", existing->description());
    setRuntimeHandler(*runtime);
    existing->update(runtime);
    startProcessingIfCapable(*existing);
  } else {
    // The handler is set before any start, so a failure during the start is reported too. The
    // removal it posts runs after this task, when the processor is already in the list.
    setRuntimeHandler(*runtime);
    auto made = ESRouterProcessor::make(runtime, weak_from_this(), functions_);
    if (const auto statics = staticSessionChannels()) {
      // Shared with the router; its end releases them after this processor's loops left.
      made->update(interface == ESRouterInterface::P2PUSB ? statics->usb : statics->wifi, false);
      startProcessingIfCapable(*made);
    }
    std::lock_guard guard(lock_);
    processors_.push_back(std::move(made));
  }
  // Also sent when the static channels have not come yet and the processor is still waiting for
  // them.
  if (host_) host_->sorvikCoreManagerSetExternalSocketRuntimeAvailable(true, connectionType(interface));
}

void ESRouter::runtimeStateUpdated(ESRuntimeController& runtime) {
  const auto state = runtime.state();
  log_info("{} Runtime state updated: {}", runtime.description(), state.text());
  using Case = ESRuntimeControllerState::Case;
  // Only a fatal error acts; the other states are just logged or passed over.
  switch (state.kind) {
    case Case::fatalError:
      fatalRuntimeError(runtime.requiredInterface() == ESInterface::usb ? ESRouterInterface::P2PUSB : ESRouterInterface::P2PWiFi,
                        state.error ? state.error->text() : std::string("unknown"));
      break;
    case Case::stopped: log_info("{} External socket runtime mutated to stopped state.", routerDescription()); break;
    case Case::receiving: break;
    case Case::resolving:
    case Case::resolved:
      log_warn("Unexpected runtime state `{}` since we only process connections already in the resolved state",
               state.text());
      break;
  }
}

void ESRouter::fatalRuntimeError(ESRouterInterface interface, const std::string& text) {
  log_info("{} External socket fatal error: {}", routerDescription(), text);
  // On the processing queue, behind the add that announced the runtime: a processor that fails at
  // once must not be announced gone before it was announced available.
  std::weak_ptr<ESRouter> weak = weak_from_this();
  // The processor is stopped before the host is told, so the withdrawal never precedes the end of
  // its loops.
  processingQueue()->async([weak, interface] {
    auto self = weak.lock();
    if (!self) return;
    self->stopProcessorOnQueue(interface);
    if (self->host_) self->host_->sorvikCoreManagerSetExternalSocketRuntimeAvailable(false, connectionType(interface));
  });
}

// Takes the same path as a runtime's fatal error, so the host is told as well; other processor
// errors only remove the processor.
void ESRouter::processorDidPanic(ESRouterInterface interface, const std::string& text) {
  fatalRuntimeError(interface, "engine panic: " + text);
}

void ESRouter::stopAllProcessors() {
  std::weak_ptr<ESRouter> weak = weak_from_this();
  processingQueue()->async([weak] {
    if (auto self = weak.lock()) self->stopAndRemoveAllProcessors();
  });
}

void ESRouter::stopAndRemoveAllProcessors() {
  log_info("Stopping processing and removing all processors");
  for (const auto& processor : processors()) processor->stop();
  std::vector<std::shared_ptr<ESRouterProcessor>> removed;
  {
    std::lock_guard guard(lock_);
    // Swapped out so that the last references go after the lock is released.
    removed.swap(processors_);
  }
}

void ESRouter::stopProcessor(ESRouterInterface interface) {
  std::weak_ptr<ESRouter> weak = weak_from_this();
  processingQueue()->async([weak, interface] {
    if (auto self = weak.lock()) self->stopProcessorOnQueue(interface);
  });
}

// A second report for the same failure finds no processor and ends with the warning. `found` keeps
// the processor alive past the erase, so it is not destroyed under the lock.
void ESRouter::stopProcessorOnQueue(ESRouterInterface interface) {
  const auto found = processor(interface);
  if (!found) {
    log_warn("Unable to find processor with interface {} for removal, processors: {}", textForm(interface), listText());
    return;
  }
  log_info("{} - stopping and removing processor {} from active processors: {}", routerDescription(), found->description(),
           listText());
  found->stop();
  {
    std::lock_guard guard(lock_);
    std::erase(processors_, found);
  }
  log_info("processors after stopProcessing: {}", listText());
}

void ESRouter::processor(ESRouterInterface interface, const ESRouterProcessorError& didFail) {
  log_error("{} router processor error: {}", textForm(interface), didFail.text());
  // This kind leaves the processor in the list, where a later add or setup can still find it.
  if (didFail.kind == ESRouterProcessorError::Case::invalidPrequisiteState) return;
  // Posted, not run here: stop() waits for the processor's loops, and a report made from one of
  // them would wait for itself.
  stopProcessor(interface);
}

void ESRouter::freeStaticSessionChannels() {
  const auto statics = staticSessionChannels();
  if (!statics) return;
  statics->usb.free(functions_);
  statics->wifi.free(functions_);
  log(QXLogLevel::Debug, "Free'd static session channels");
}

}  // namespace framework::networking::p2p
