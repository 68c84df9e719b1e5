// ESRouter: binds each resolved runtime controller to the engine's channels of the same interface
// through one router processor, starts it once it has both, and tells the host that an
// application-owned socket runtime is available on that connection type. One router at a time.
//
// Threading: the setup, add(), the removals and stopAllProcessors() run on the serial queue
// "ESRouterProcessor Shutdown" (setup and add() wait for it: never call them from it); the
// processors list and the static collections change only there, or at the router's end.
// runtimeStateUpdated() and the processors' failure reports only log, post a removal and, for a
// runtime's fatal error, call the host. The router's end stops every processor (each returns once
// its loops left) before it releases the static collections.
#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "framework/Networking/Connectivity/API/es_host.h"
#include "framework/Networking/P2P/Router/es_router_processor.h"
#include "platform/dispatch/serial_queue.h"

namespace framework::networking::p2p {

class ESRouter final : public ESRouterProcessorDelegate, public std::enable_shared_from_this<ESRouter> {
 public:
  static constexpr std::string_view queueLabel = "ESRouterProcessor Shutdown";

  struct StaticSessionFFIChannels {
    ESRouterChannels usb;
    ESRouterChannels wifi;
  };

  static std::shared_ptr<ESRouter> make(std::shared_ptr<connectivity::ESHost> host = connectivity::sharedESHost(),
                                        const ESRouterFunctions& functions = {});
  ~ESRouter() override;
  ESRouter(const ESRouter&) = delete;
  ESRouter& operator=(const ESRouter&) = delete;

  void add(const std::shared_ptr<ESRuntimeController>& runtime);
  void runtimeStateUpdated(ESRuntimeController& runtime);
  void stopAllProcessors();
  void stopAndRemoveAllProcessors();
  void stopProcessor(ESRouterInterface interface);
  // `channels` stays the host's; the router takes its own handles from it.
  void setupStaticSessionChannels(const sorvik_session_channels_t* channels);
  void freeStaticSessionChannels();
  std::shared_ptr<ESRouterProcessor> processor(ESRouterInterface interface) const;

  // Copies, for the curious (tests, logs).
  std::vector<std::shared_ptr<ESRouterProcessor>> processors() const;
  std::optional<StaticSessionFFIChannels> staticSessionChannels() const;
  const std::shared_ptr<platform::dispatch::SerialQueue>& processingQueue();

  void processor(ESRouterInterface interface, const ESRouterProcessorError& didFail) override;
  void processorDidPanic(ESRouterInterface interface, const std::string& text) override;

  struct Passkey {
    explicit Passkey() = default;
  };
  ESRouter(Passkey, std::shared_ptr<connectivity::ESHost> host, const ESRouterFunctions& functions);

 private:
  void startProcessingIfCapable(ESRouterProcessor& processor);
  // Logs the error, removes the interface's processor and withdraws its availability notice.
  void fatalRuntimeError(ESRouterInterface interface, const std::string& text);
  void addOnQueue(const std::shared_ptr<ESRuntimeController>& runtime);
  void setupOnQueue(const sorvik_session_channels_t* channels);
  void stopProcessorOnQueue(ESRouterInterface interface);
  ESRouterChannels makeOrDie(const sorvik_session_channels_t* channels, ESRouterInterface interface) const;
  void setRuntimeHandler(ESRuntimeController& runtime);
  std::string listText() const;
  std::string routerDescription() const;

  static constexpr ESRouterInterface allInterfaces[] = {ESRouterInterface::P2PWiFi, ESRouterInterface::P2PUSB};

  const std::shared_ptr<connectivity::ESHost> host_;
  const ESRouterFunctions functions_;
  std::once_flag queueOnce_;
  std::shared_ptr<platform::dispatch::SerialQueue> processingQueue_;

  mutable std::mutex lock_;  // for readers off the queue; changes are made on it
  std::vector<std::shared_ptr<ESRouterProcessor>> processors_;
  std::optional<StaticSessionFFIChannels> staticSessionChannels_;
};

}  // namespace framework::networking::p2p
