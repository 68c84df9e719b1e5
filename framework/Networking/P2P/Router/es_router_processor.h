// ESRouterProcessor: carries the bytes of one interface between the engine's four channel handles
// and one runtime controller. It needs both before it can run; running, it has two outbound loops
// (coordinator and session data, each on its own named thread, waiting up to 1000 ms per round on
// the engine) and an inbound handler that hands every chunk read from a socket to the engine.
//
// Threading: the state sits behind one lock, held over no engine or runtime call, log line or
// report. start(), stop() and the updates come from the router's queue (stop() also from the
// processor's end); stop() and the end return once both loops have left (each within one wait;
// a loop holds the processor only between waits) and no inbound call runs any more, so the
// handles may be released after them. A loop failure goes to the delegate on the loop's thread. A
// collection handed over as owned is released at the processor's end.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <expected>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/Networking/P2P/Router/es_router_channels.h"
#include "framework/Networking/P2P/Router/es_runtime_controller.h"
#include "sorvik_utils/thread.h"

namespace framework::networking::p2p {

struct ESRouterProcessorState {
  enum class Case { awaitingFFIChannels, awaitingRuntime, ready, running, stopped, awaitingFFIChannelsAndRuntime };

  Case kind = Case::awaitingFFIChannelsAndRuntime;
  std::shared_ptr<ESRuntimeController> runtime;  // awaitingFFIChannels, ready, running
  std::optional<ESRouterChannels> channels;      // awaitingRuntime, ready, running
  ESRouterInterface stoppedInterface = ESRouterInterface::P2PWiFi;

  std::optional<ESRouterInterface> interface() const;
  bool hasFFIChannels() const { return channels.has_value(); }
  bool hasRuntime() const { return runtime != nullptr; }
  bool isCapable() const { return kind == Case::ready || kind == Case::running; }
  bool isRunning() const { return kind == Case::running; }
  // "[P2PWiFi] Ready", "[(interface n/a)] AwaitingFFIChannelsAndRuntime".
  std::string text() const;

  // The transitions; a refused one ends the process with its text.
  ESRouterProcessorState withRuntime(std::shared_ptr<ESRuntimeController> runtime) const;
  ESRouterProcessorState withChannels(ESRouterChannels channels) const;
};

struct ESRouterProcessorError {
  enum class Case {
    invalidPrequisiteState,
    failedToObtainCoordinatorBytes,
    failedToObtainCoordinatorBytesSlice,
    failedToObtainSessionBytes,
    failedToObtainSessionBytesSlice,
    ffiChannelsNoLongerAvailable,
    runtimeNoLongerAvailable,
  };
  Case kind = Case::invalidPrequisiteState;
  std::string requestedState;  // invalidPrequisiteState
  std::string requiredState;
  std::string currentState;  // the state's text
  std::string payload;       // the four failedToObtain cases: "`<code>`: <message>"

  static ESRouterProcessorError invalidState(std::string requested, std::string required, const ESRouterProcessorState& current);
  static ESRouterProcessorError failure(Case kind, std::string payload = {});
  // `failedToObtainSessionBytes("`6001`: …")`, `invalidPrequisiteState(requestedState: "running", …)`.
  std::string text() const;
};

class ESRouterProcessorDelegate {
 public:
  virtual ~ESRouterProcessorDelegate() = default;
  virtual void processor(ESRouterInterface interface, const ESRouterProcessorError& didFail) = 0;
  // An engine panic on one of the processor's loops or in its inbound handler (`text`: the
  // exception's); from that thread. The processor's loop has ended; it is otherwise unchanged.
  virtual void processorDidPanic(ESRouterInterface interface, const std::string& text) = 0;
};

class ESRouterProcessor : public std::enable_shared_from_this<ESRouterProcessor> {
 public:
  static constexpr std::uint64_t kWaitMilliseconds = 1000;
  static constexpr std::string_view coordinatorThreadName = "ESRouterProcessor coordinator outbound";
  static constexpr std::string_view sessionDataThreadName = "ESRouterProcessor session data outbound";

  static std::shared_ptr<ESRouterProcessor> make(std::shared_ptr<ESRuntimeController> runtime,
                                                 std::weak_ptr<ESRouterProcessorDelegate> delegate,
                                                 const ESRouterFunctions& functions = {});
  // `owned`: the processor releases the handles at its end.
  static std::shared_ptr<ESRouterProcessor> make(const ESRouterChannels& channels, bool owned,
                                                 std::weak_ptr<ESRouterProcessorDelegate> delegate,
                                                 const ESRouterFunctions& functions = {});
  ~ESRouterProcessor();
  ESRouterProcessor(const ESRouterProcessor&) = delete;
  ESRouterProcessor& operator=(const ESRouterProcessor&) = delete;

  ESRouterProcessorState state() const;
  bool hasFFIChannels() const { return state().hasFFIChannels(); }
  std::optional<ESRouterInterface> interface() const { return state().interface(); }
  // The runtime's connection type; none without runtime.
  std::optional<sorvik_session_connection_type_t> runtimeInterface() const;
  bool isCapable() const { return state().isCapable(); }

  void update(std::shared_ptr<ESRuntimeController> runtime);
  void update(const ESRouterChannels& channels, bool owned);
  std::expected<void, ESRouterProcessorError> start();
  void stop();
  // "<0x…> Router processor state: [P2PWiFi] Running".
  std::string description() const;

  struct Passkey {
    explicit Passkey() = default;
  };
  ESRouterProcessor(Passkey, std::weak_ptr<ESRouterProcessorDelegate> delegate, const ESRouterFunctions& functions);

 private:
  // Inbound calls in flight on the processor's handles; closed by stop(), which waits for them.
  struct InboundGate {
    std::mutex lock;
    std::condition_variable idle;
    int active = 0;
    bool closed = false;
    bool enter();
    void leave();
    void closeAndWait();
  };
  struct Round;

  void startOutboundReceiver(bool coordinator);
  static void runLoop(const std::weak_ptr<ESRouterProcessor>& weak, ESRouterInterface interface, bool coordinator);
  static Round round(const std::weak_ptr<ESRouterProcessor>& weak, bool coordinator);
  void joinLoops();
  void setState(ESRouterProcessorState state, const ESRouterProcessorState& old);

  const std::weak_ptr<ESRouterProcessorDelegate> delegate_;
  const ESRouterFunctions functions_;
  const connectivity::QXSessionFunctions bytesFunctions_;
  const std::shared_ptr<InboundGate> gate_ = std::make_shared<InboundGate>();

  mutable std::mutex lock_;  // the fields below
  ESRouterProcessorState state_;
  std::optional<ESRouterChannels> owned_;  // released at the end; the state forgets them once stopped
  std::vector<sorvik_utils::thread::JoinHandle<void>> loops_;
};

}  // namespace framework::networking::p2p
