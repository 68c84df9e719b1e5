// What the application delegate reaches through narrow interfaces: the host, the onboarding, the
// status item and the session pieces that boot creates. The application fills them with the real
// host and its windows (app_environment.h); the tests with recording fakes. Main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "framework/Foundation/geometry.h"
#include "framework/Networking/Connectivity/qx_host_delegate.h"
#include "platform/foundation/qx_error.h"
#include "sorvik/state_store.h"

namespace app::orivane {

// The delegate's view of the host.
class ShellHost {
 public:
  virtual ~ShellHost() = default;
  virtual void setDelegate(std::weak_ptr<framework::networking::connectivity::QXHostDelegate> delegate) = 0;
  virtual void start() = 0;
  virtual void disconnect() = 0;
  virtual void sleep() = 0;
  virtual void wake() = 0;
  virtual void fullStateSyncReset() = 0;
  // A new handle over the host's state; null on failure.
  virtual sorvik_runtime_handle* globalState() = 0;
};

// The onboarding's display-product calls: the session's error first, then its new state.
class DelegateVexaBoarding {
 public:
  virtual ~DelegateVexaBoarding() = default;
  virtual void setVexaBoardingError(const std::optional<platform::foundation::QXError>& error) = 0;
  virtual void vexaStateDidChange(std::uint64_t state) = 0;
};

class Onboarding : public DelegateVexaBoarding {
 public:
  virtual void showWindow() = 0;
  virtual void closeWindow() = 0;
  virtual bool needsVexaSetup() const = 0;
  virtual void setConnected(bool connected) = 0;
  virtual void showWelcomeWindow(const std::string& deviceName, std::function<void(bool)> dontShowAgain) = 0;
  virtual void closeWelcomeWindow() = 0;
  virtual bool blockApplicationFromQuitting() const = 0;
};

// The status item (or the window that stands for it): its one line of state.
class StatusItem {
 public:
  virtual ~StatusItem() = default;
  virtual void setStatus(const std::string& text) = 0;
};

struct StoredSelection {
  std::optional<std::string> screenIdentifier;
  framework::foundation::CGRect frame;
  framework::foundation::CGSize clientSize;
};

// The session pieces that boot makes, in the order boot makes them.
class BootStages {
 public:
  virtual ~BootStages() = default;
  // Channel services 4 (events), 8 (icons) and 9 (display product).
  virtual void createFoundationServices(ShellHost& host) = 0;
  virtual StoredSelection storedSelection() = 0;
  virtual bool screenIsValid(const std::string& identifier) = 0;
  // Through the selection manager's setter; whether a selection was made and set.
  virtual bool setScreenSelection(const StoredSelection& selection) = 0;
  virtual void startEventRendering() = 0;
  // Channel 5 and the bindings of the video settings.
  virtual void createVideoEncoderService(ShellHost& host) = 0;
  virtual void initializeScreenManager(bool fullscreen) = 0;
  virtual bool screenManagerIsActive() = 0;
  // The screen manager's full screen (the region over its whole screen); NO before the boot.
  virtual bool screenManagerIsFullscreen() = 0;
  virtual void setScreenManagerFullscreen(bool fullscreen) = 0;
  virtual void activateScreenManager(bool active) = 0;
  virtual void closeAndDeactivateScreenManager() = 0;
  virtual void stopVideoEncoder() = 0;
  virtual void setUseRetinaResolution(bool use) = 0;
  virtual void renderEvent(const std::uint8_t* record) = 0;
  virtual std::optional<std::int64_t> smoothedMeteredThroughput() = 0;
};

}  // namespace app::orivane
