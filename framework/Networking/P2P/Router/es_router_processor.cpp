/*
 * Moves byte chunks between the engine's channel handles and a runtime controller's sockets, under
 * a state machine that decides when. update() supplies runtime and channels in either order until
 * the state is ready; start() makes it running and stop() makes it stopped, which is final.
 * Inbound chunks go through a handler and a gate into the engine, while two threads repeat round()
 * to fetch outbound buffers and pass them to the runtime. State is copied out under lock_ and used
 * after its release, because the calls made with it can block or take that lock again.
 */
#include "framework/Networking/P2P/Router/es_router_processor.h"

#include <fmt/format.h>

#include <thread>

#include "framework/Networking/Connectivity/internal/connectivity_log.h"
#include "framework/Networking/P2P/es_shared_util.h"
#include "framework/Runtime/qx_sorvik_core_result.h"

namespace framework::networking::p2p {

using connectivity::internal::log;
using connectivity::internal::log_error;
using connectivity::internal::log_info;
using foundation::QXLogLevel;
using runtime::QXSorvikCoreResult;
using Case = ESRouterProcessorState::Case;
using ErrorCase = ESRouterProcessorError::Case;

namespace {

// With no default label, a compiler that checks enum switches can point out a case added later
// without its word. The empty string after the switch is reached just by a value outside the enum.
std::string_view word(Case kind) {
  switch (kind) {
    case Case::awaitingFFIChannels: return "AwaitingFFIChannels";
    case Case::awaitingRuntime: return "AwaitingRuntime";
    case Case::ready: return "Ready";
    case Case::running: return "Running";
    case Case::stopped: return "Stopped";
    case Case::awaitingFFIChannelsAndRuntime: return "AwaitingFFIChannelsAndRuntime";
  }
  return "";
}

std::string_view caseName(ErrorCase kind) {
  switch (kind) {
    case ErrorCase::invalidPrequisiteState: return "invalidPrequisiteState";
    case ErrorCase::failedToObtainCoordinatorBytes: return "failedToObtainCoordinatorBytes";
    case ErrorCase::failedToObtainCoordinatorBytesSlice: return "failedToObtainCoordinatorBytesSlice";
    case ErrorCase::failedToObtainSessionBytes: return "failedToObtainSessionBytes";
    case ErrorCase::failedToObtainSessionBytesSlice: return "failedToObtainSessionBytesSlice";
    case ErrorCase::ffiChannelsNoLongerAvailable: return "ffiChannelsNoLongerAvailable";
    case ErrorCase::runtimeNoLongerAvailable: return "runtimeNoLongerAvailable";
  }
  return "";
}

// "`6001`: <message>", the message empty when the result has none.
std::string payloadText(const QXSorvikCoreResult& result) {
  return fmt::format("`{}`: {}", result.coreCode(), result.message().value_or(""));
}

// The words of the two loops' lines.
struct LoopWords {
  std::string_view name;      // "coordinator", "session data"
  std::string_view function;  // "processCoordinatorOutboundBytes"
  // The error a failed fetch of a buffer becomes; sliceFailure stands for a buffer that arrived
  // but whose bytes could not be read.
  ErrorCase bytesFailure;
  ErrorCase sliceFailure;
};
constexpr LoopWords kCoordinatorWords{"coordinator", "processCoordinatorOutboundBytes",
                                      ErrorCase::failedToObtainCoordinatorBytes,
                                      ErrorCase::failedToObtainCoordinatorBytesSlice};
constexpr LoopWords kSessionWords{"session data", "processSessionDataOutboundBytes", ErrorCase::failedToObtainSessionBytes,
                                  ErrorCase::failedToObtainSessionBytesSlice};

}  // namespace

// State

std::optional<ESRouterInterface> ESRouterProcessorState::interface() const {
  // Channels decide the interface as soon as they are there, even beside a runtime; before that it
  // is derived from the runtime. stop() drops both, so the stopped state answers from a saved
  // copy. Asking the runtime takes the runtime's own lock, a reason to call this on a copy of the
  // state and not under lock_.
  switch (kind) {
    case Case::awaitingFFIChannels: return routerInterface(runtime->interface());
    case Case::awaitingRuntime:
    case Case::ready:
    case Case::running: return channels->interface;
    case Case::stopped: return stoppedInterface;
    case Case::awaitingFFIChannelsAndRuntime: return std::nullopt;
  }
  return std::nullopt;
}

std::string ESRouterProcessorState::text() const {
  const auto known = interface();
  return fmt::format("[{}] {}", known ? textForm(*known) : std::string_view("(interface n/a)"), word(kind));
}

// Returns a new state and leaves this one alone. A runtime that comes first leads to
// awaitingFFIChannels, one that comes second to ready with the channels kept. A stopped state has
// no runtime either, so update() does not filter it out and the process ends here.
ESRouterProcessorState ESRouterProcessorState::withRuntime(std::shared_ptr<ESRuntimeController> newRuntime) const {
  switch (kind) {
    case Case::awaitingRuntime: return {Case::ready, std::move(newRuntime), channels, {}};
    case Case::awaitingFFIChannelsAndRuntime: return {Case::awaitingFFIChannels, std::move(newRuntime), std::nullopt, {}};
    case Case::stopped: esRouterFatal("Attempt to update a runtime for a stopped state: " + text());
    default: esRouterFatal("Attempt to update runtime when one already exists: " + text());
  }
}

// Mirror of withRuntime: channels that come first give awaitingRuntime, channels that come second
// give ready. From then on the interface is the one of the channels, whatever the runtime said
// before.
ESRouterProcessorState ESRouterProcessorState::withChannels(ESRouterChannels newChannels) const {
  switch (kind) {
    case Case::awaitingFFIChannels: return {Case::ready, runtime, newChannels, {}};
    case Case::awaitingFFIChannelsAndRuntime: return {Case::awaitingRuntime, nullptr, newChannels, {}};
    case Case::stopped: esRouterFatal("Attempt to update channels for a stopped state: " + text());
    default: esRouterFatal("Attempt to update channels when they already exist: " + text());
  }
}

// Error

ESRouterProcessorError ESRouterProcessorError::invalidState(std::string requested, std::string required,
                                                            const ESRouterProcessorState& current) {
  // kind keeps its default, invalidPrequisiteState. The state is stored as text, so an error that
  // is passed around does not hold on to the runtime.
  ESRouterProcessorError error;
  error.requestedState = std::move(requested);
  error.requiredState = std::move(required);
  error.currentState = current.text();
  return error;
}

// The payload stays empty for the two cases about a part no longer available; text() prints those
// as the bare name.
ESRouterProcessorError ESRouterProcessorError::failure(Case kind, std::string payload) {
  ESRouterProcessorError error;
  error.kind = kind;
  error.payload = std::move(payload);
  return error;
}

std::string ESRouterProcessorError::text() const {
  switch (kind) {
    case Case::invalidPrequisiteState:
      return fmt::format("invalidPrequisiteState(requestedState: \"{}\", requiredState: \"{}\", currentState: {})",
                         requestedState, requiredState, currentState);
    case Case::ffiChannelsNoLongerAvailable:
    case Case::runtimeNoLongerAvailable: return std::string(caseName(kind));
    default: return fmt::format("{}(\"{}\")", caseName(kind), payload);
  }
}

// Inbound gate

bool ESRouterProcessor::InboundGate::enter() {
  // Check and count share one lock, so a call is either counted before closeAndWait() looks at
  // active or turned away. A true answer must be matched by one leave(), a false one by none.
  std::lock_guard guard(lock);
  if (closed) return false;
  ++active;
  return true;
}

// Wakes the waiter when the last call is out: with two calls inside, active goes 2, 1, 0 and the
// notify comes at 0.
void ESRouterProcessor::InboundGate::leave() {
  std::lock_guard guard(lock);
  if (--active == 0) idle.notify_all();
}

// closed is set first, so active can fall but not rise during the wait; with no call inside it
// returns at once. Nothing opens the gate again. A thread between enter() and leave() must not
// call this, since it would wait for itself.
void ESRouterProcessor::InboundGate::closeAndWait() {
  std::unique_lock guard(lock);
  closed = true;
  idle.wait(guard, [this] { return active == 0; });
}

// Processor

std::shared_ptr<ESRouterProcessor> ESRouterProcessor::make(std::shared_ptr<ESRuntimeController> runtime,
                                                           std::weak_ptr<ESRouterProcessorDelegate> delegate,
                                                           const ESRouterFunctions& functions) {
  // Created empty and then moved on through update(), so the first transition is checked and
  // logged like later ones. The runtime must not be null: setState() builds the new state's text
  // at once, which asks the runtime for its interface.
  auto processor = std::make_shared<ESRouterProcessor>(Passkey{}, std::move(delegate), functions);
  processor->update(std::move(runtime));
  return processor;
}

std::shared_ptr<ESRouterProcessor> ESRouterProcessor::make(const ESRouterChannels& channels, bool owned,
                                                           std::weak_ptr<ESRouterProcessorDelegate> delegate,
                                                           const ESRouterFunctions& functions) {
  auto processor = std::make_shared<ESRouterProcessor>(Passkey{}, std::move(delegate), functions);
  processor->update(channels, owned);
  return processor;
}

namespace {
// The wrapper around an outbound buffer takes a table of session functions. Copying the two frees
// from the router's table means that a set of functions passed to make() also releases the buffers
// it handed out.
connectivity::QXSessionFunctions bytesFunctionsOf(const ESRouterFunctions& functions) {
  connectivity::QXSessionFunctions table;
  table.bytes_free = functions.bytes_free;
  table.string_free = functions.string_free;
  return table;
}
}  // namespace

ESRouterProcessor::ESRouterProcessor(Passkey, std::weak_ptr<ESRouterProcessorDelegate> delegate,
                                     const ESRouterFunctions& functions)
    : delegate_(std::move(delegate)), functions_(functions), bytesFunctions_(bytesFunctionsOf(functions)) {}

ESRouterProcessor::~ESRouterProcessor() {
  log(QXLogLevel::Debug, "{} deinit - stopping processing if required", description());
  // Does the full shutdown when the state is running and otherwise just logs. The joinLoops()
  // after it picks up a loop whose handle was stored after an earlier stop() had emptied loops_.
  stop();
  joinLoops();
  std::optional<ESRouterChannels> owned;
  {
    std::lock_guard guard(lock_);
    owned = owned_;
  }
  // After the loops left and the inbound calls ended: nothing waits on these handles any more.
  if (owned) owned->free(functions_);
}

ESRouterProcessorState ESRouterProcessor::state() const {
  // The copy shares ownership of the runtime, which therefore stays alive for the caller even if
  // stop() clears the field meanwhile.
  std::lock_guard guard(lock_);
  return state_;
}

// Takes lock_ through state(), and std::mutex is not recursive, so this must not be called with
// lock_ held.
std::string ESRouterProcessor::description() const {
  return fmt::format("{} Router processor state: {}", ESSharedUtil::addressDescription(this), state().text());
}

std::optional<sorvik_session_connection_type_t> ESRouterProcessor::runtimeInterface() const {
  // One copy serves both the test and the call, so stop() cannot clear the runtime between them.
  const auto now = state();
  if (!now.runtime) return std::nullopt;
  return now.runtime->interface();
}

void ESRouterProcessor::setState(ESRouterProcessorState state, const ESRouterProcessorState& old) {
  // Built before the move, which empties the argument, and outside the lock, because it can call
  // into the runtime.
  const std::string newText = state.text();
  {
    std::lock_guard guard(lock_);
    state_ = std::move(state);
  }
  log_info("Mutated state: `{}` -> `{}`", old.text(), newText);
}

void ESRouterProcessor::update(std::shared_ptr<ESRuntimeController> runtime) {
  // Reading the old state and storing the new one are two separate locked sections. Updates must
  // therefore not overlap with each other or with start() and stop(), or a change made in between
  // would be overwritten.
  const auto old = state();
  if (old.hasRuntime()) {
    log_info("Skipping request to update runtime since one already exists: {}", old.text());
    return;
  }
  setState(old.withRuntime(std::move(runtime)), old);
}

void ESRouterProcessor::update(const ESRouterChannels& channels, bool owned) {
  const auto old = state();
  // A skipped collection is not recorded in owned_ either, so this processor will not release it,
  // even when owned is true.
  if (old.hasFFIChannels()) {
    log_info("Skipping request to update FFI channels since one already exists: {}", old.text());
    return;
  }
  if (owned) {
    std::lock_guard guard(lock_);
    owned_ = channels;
  }
  setState(old.withChannels(channels), old);
}

std::expected<void, ESRouterProcessorError> ESRouterProcessor::start() {
  // A copy for the work after the lock, so a stop() that clears state_ in between does not take
  // the runtime or the channels away from the lines below.
  std::optional<ESRouterProcessorState> running;
  ESRouterProcessorState before;
  {
    std::lock_guard guard(lock_);
    before = state_;
    // Test and change share one lock: of two simultaneous calls one gets to start, and the other
    // gets the error with Running in its current state.
    if (state_.kind == Case::ready) {
      state_.kind = Case::running;
      running = state_;
    }
  }
  if (!running) {
    log_info("Unable to start processor `{}` processor because it's not in the `ready` state.", before.text());
    auto error = ESRouterProcessorError::invalidState("running", "ready", before);
    log_error("Failed to start router processor `{}` with error: {}", before.text(), error.text());
    return std::unexpected(std::move(error));
  }
  log_info("Starting processor `{}`", before.text());
  // The handler touches only the handles and the gate, never the processor or the runtime.
  running->runtime->startReceiving([channels = *running->channels, functions = functions_, gate = gate_, delegate = delegate_,
                                     text = running->text()](ESRouterChannels::Role role, std::span<const std::uint8_t> bytes) {
    // Once closeAndWait() has closed the gate, the chunk is dropped here, before a handle is
    // touched.
    if (!gate->enter()) return;
    const auto* handle = role == ESRouterChannels::Role::coordinator ? channels.ffiChannels.coordinator_tx_inbound.ffiChannel
                                                                     : channels.ffiChannels.session_tx_inbound.ffiChannel;
    // The coordinator put waits until the engine takes the chunk: no lock is held here.
    const QXSorvikCoreResult result(functions.process_inbound(handle, bytes.data(), bytes.size()), {functions.string_free});
    // Left before the panic check, so a throw cannot skip it and keep closeAndWait() waiting, and
    // a delegate that calls stop() from its report does not wait for its own call.
    gate->leave();
    try {
      result.raiseIfPanic();
    } catch (const std::exception& panic) {
      // Dropped where the receive runs, it would leave the session dead and the processor running.
      log_error("{} Engine panic while processing inbound {} bytes: {}", text,
                role == ESRouterChannels::Role::coordinator ? "coordinator" : "session data", panic.what());
      if (auto owner = delegate.lock()) owner->processorDidPanic(channels.interface, panic.what());
    }
  });
  // The state is already running at this point, which round() demands; a loop started in the ready
  // state would leave in its first round.
  startOutboundReceiver(true);
  startOutboundReceiver(false);
  return {};
}

void ESRouterProcessor::stop() {
  log_info("{} will mutate to stopped", description());
  std::shared_ptr<ESRuntimeController> runtime;
  ESRouterProcessorState before;
  {
    std::lock_guard guard(lock_);
    before = state_;
    // Only the call that finds running carries on. A second one logs and returns, possibly before
    // the first has finished its waits.
    if (state_.kind == Case::running) {
      runtime = state_.runtime;
      // The right side is built before the assignment, so the interface is read while the channels
      // still exist. From here on stillRunning in round() is false, and a loop whose wait fails
      // leaves without a report.
      state_ = {Case::stopped, nullptr, std::nullopt, state_.channels->interface};
    }
  }
  if (!runtime) {
    log_info("Unable to stop router processor: {}",
             ESRouterProcessorError::invalidState("stopped", "running", before).text());
    return;
  }
  log_info("Stopping processor: {}", before.text());
  log_info("Stopping runtime: {}", runtime->description());
  // Stops the sockets and clears the runtime's handler, yet a chunk already on its way may hold a
  // copy of that handler. Closing the gate further down turns such a call away or waits for it.
  runtime->stop();
  joinLoops();
  gate_->closeAndWait();
  log_info("Stopped router processor");
}

void ESRouterProcessor::joinLoops() {
  // Handles are taken out under the lock and joined without it: the loops call state(), which
  // needs lock_, so joining while holding it would block both sides. A second call finds loops_
  // empty.
  std::vector<sorvik_utils::thread::JoinHandle<void>> loops;
  {
    std::lock_guard guard(lock_);
    loops.swap(loops_);
  }
  for (auto& loop : loops) {
    // A loop that holds the last reference ends the processor on its own thread; it leaves anyway.
    if (loop.joinable() && loop.id() != std::this_thread::get_id()) (void)loop.join();
  }
}

void ESRouterProcessor::startOutboundReceiver(bool coordinator) {
  // Read again, as stop() may have come in since start(). A stopped state still knows its
  // interface, so it passes the check below and the new loop leaves in its first round.
  const auto now = state();
  log_info("{} Starting external socket router {} outbound receiver", now.text(),
           coordinator ? kCoordinatorWords.name : kSessionWords.name);
  const auto interface = now.interface();
  if (!interface) esRouterFatal("Expected interface when starting processor for session data outbound bytes");
  // A weak reference, so a loop does not keep the processor alive and the destructor can run while
  // the loop waits.
  std::weak_ptr<ESRouterProcessor> weak = weak_from_this();
  auto loop = sorvik_utils::thread::spawn_named(coordinator ? coordinatorThreadName : sessionDataThreadName,
                                                [weak, interface = *interface, coordinator] {
                                                  runLoop(weak, interface, coordinator);
                                                });
  // The thread is already going, and may even have finished, before its handle is stored; joining
  // works in both cases.
  std::lock_guard guard(lock_);
  loops_.push_back(std::move(loop));
}

struct ESRouterProcessor::Round {
  // next asks for another round and is what an empty Round means. exit brings an error to report,
  // gone says the processor has ended, and leaveSilently is a stop that needs no report.
  enum class Outcome { next, leaveSilently, exit, gone } outcome = Outcome::next;
  std::optional<ESRouterProcessorError> error;
};

ESRouterProcessor::Round ESRouterProcessor::round(const std::weak_ptr<ESRouterProcessor>& weak, bool coordinator) {
  using Outcome = Round::Outcome;
  const LoopWords& words = coordinator ? kCoordinatorWords : kSessionWords;
  // A snapshot, so that the processor is not held over the wait: its end joins this loop instead.
  ESRouterProcessorState now;
  ESRouterFunctions functions;
  connectivity::QXSessionFunctions bytesFunctions;
  {
    const auto self = weak.lock();
    if (!self) return {Outcome::gone, std::nullopt};
    now = self->state();
    functions = self->functions_;
    bytesFunctions = self->bytesFunctions_;
  }
  // Asks the live processor, while now still shows the state from before the wait. A processor
  // that has ended counts as not running.
  const auto stillRunning = [&weak] {
    const auto self = weak.lock();
    return self && self->state().isRunning();
  };
  if (!now.isRunning()) return {Outcome::leaveSilently, std::nullopt};
  // A running state has both parts, since start() and stop() change them together with the kind.
  // These two checks keep an inconsistent state from being dereferenced.
  if (!now.channels) {
    log_info("{} FFI channels no longer available, exiting {} loop", now.text(), words.function);
    return {Outcome::exit, ESRouterProcessorError::failure(ErrorCase::ffiChannelsNoLongerAvailable)};
  }
  if (!now.runtime) {
    log_info("{} Runtime no longer available, exiting {} loop", now.text(), words.function);
    return {Outcome::exit, ESRouterProcessorError::failure(ErrorCase::runtimeNoLongerAvailable)};
  }
  const auto& ffi = now.channels->ffiChannels;
  const auto* receiver = coordinator ? ffi.coordinator_rx_outbound.ffiChannel : ffi.session_rx_outbound.ffiChannel;
  sorvik_session_bytes_t* buffer = nullptr;
  const QXSorvikCoreResult result(functions.get_outbound_receiver_bytes(receiver, &buffer, kWaitMilliseconds),
                                  {functions.string_free});
  // Throws on an engine panic; runLoop() catches it and turns it into processorDidPanic().
  result.raiseIfPanic();
  if (buffer && result.isSuccess()) {
    const std::uint8_t* data = nullptr;
    std::size_t length = 0;
    const QXSorvikCoreResult slice(functions.get_bytes_slice(buffer, &data, &length), {functions.string_free});
    // A slice call that succeeds without giving data counts as a failure too, so a null pointer
    // does not reach the socket.
    if (slice.isError() || !data) {
      log_error("{} Failed to obtain external socket {} bytes data: {}", now.text(), words.name, payloadText(slice));
      functions.bytes_free(buffer);  // nobody else would release it
      return {Outcome::exit, ESRouterProcessorError::failure(words.sliceFailure, payloadText(slice))};
    }
    // From here the wrapper stands for the buffer, in place of the explicit bytes_free of the
    // other paths. data points into that buffer, so the wrapper has to outlive the send.
    const connectivity::QXSorvikSessionBytes wrapper(buffer, bytesFunctions);
    const auto len = static_cast<std::int64_t>(length);
    // The runtime comes from the snapshot, so bytes fetched while stop() was at work are still
    // offered to it.
    if (coordinator) {
      now.runtime->sendOutboundBytesCoordinator(data, len, wrapper);
    } else {
      now.runtime->sendOutboundBytesSession(data, len, wrapper);
    }
    return {};
  }
  if (buffer) functions.bytes_free(buffer);  // an error result that still wrote a buffer
  const std::string payload = payloadText(result);
  // Stopped or ended during the wait: a report now would remove whichever processor holds the
  // interface by the time the router reads it, perhaps a new one.
  if (!stillRunning()) return {Outcome::leaveSilently, std::nullopt};
  // A wait without coordinator data is normal and leads to the next round. Whatever else gets this
  // far, including a success without a buffer, ends the loop with an error.
  if (coordinator && result.coreCode() == SorvikResultExternalSocketRecvTimeoutError) return {};
  log_error("{} Failed to obtain external socket {} bytes: {}", now.text(), words.name, payload);
  return {Outcome::exit, ESRouterProcessorError::failure(words.bytesFailure, payload)};
}

// Body of both outbound threads: repeats round() until it is told to leave, then reports at most
// once. The interface was fixed when the thread was started, so the report does not depend on the
// state at its end.
void ESRouterProcessor::runLoop(const std::weak_ptr<ESRouterProcessor>& weak, ESRouterInterface interface, bool coordinator) {
  const LoopWords& words = coordinator ? kCoordinatorWords : kSessionWords;
  std::optional<ESRouterProcessorError> error;
  std::optional<std::string> panic;
  for (;;) {
    Round outcome;
    try {
      outcome = round(weak, coordinator);
    } catch (const std::exception& raised) {
      // Caught by nobody on this thread, it would end the loop silently with the processor
      // still running.
      log_error("Engine panic in the external socket router {} outbound receiver loop: {}", words.name, raised.what());
      panic = raised.what();
      break;
    }
    if (outcome.outcome == Round::Outcome::leaveSilently) return;
    if (outcome.outcome == Round::Outcome::gone) break;
    if (outcome.outcome == Round::Outcome::exit) {
      error = std::move(outcome.error);
      break;
    }
  }
  // Held during the report, so the processor outlives the delegate's call. If that call drops the
  // last other reference, the destructor runs on this thread, the case joinLoops() allows for by
  // comparing thread ids.
  auto self = weak.lock();
  if (!self) {
    log_info("Exiting external socket router {} outbound receiver loop", words.name);
    return;
  }
  log_info("{} Exiting external socket router {} outbound receiver loop", self->description(), words.name);
  auto delegate = self->delegate_.lock();
  if (!delegate) return;
  // Nothing here changes the state or ends the other loop; what becomes of the processor after a
  // failure is left to the delegate.
  if (panic) {
    delegate->processorDidPanic(interface, *panic);
  } else if (error) {
    delegate->processor(interface, *error);
  }
}

}  // namespace framework::networking::p2p
