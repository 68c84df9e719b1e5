// The root of the application's object-side state tree: one state object over the framework's
// state-store handle and the eleven top-level nodes. The program reaches the one root through
// `globalSystem()`, after `setupState(handle)` at launch; other roots (tests, tools) are made over
// a handle of their own with `initWithState`.
//
// Ownership: the handle given to `setupState` belongs to the root from then on (its state object
// frees it); `currentState()` lends it. A second view of the same state takes its own handle
// (sorvik_server_get_global_state answers a new one per call), never this one.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_node_context.h"
#include "platform/foundation/bundle.h"
#include "sorvik/runtime.h"

namespace app::runtime_system {

class TRAppInfoSystem;
class TRBatterySystem;
class TRConnectivitySystem;
class TRDrawingSystem;
class TRKeyboardSystem;
class TRVexaSystem;
class TRScreenSystem;
class TROrivaneSystem;
class TRUserSystem;
class TRVideoSystem;
class TRWorkspaceSystem;

// Empty fields take the program's own: its main queue, the engine's log, the edition and name of
// the main bundle's identity, the build's internal addresses.
struct TRGlobalOptions {
  std::shared_ptr<platform::dispatch::MainQueue> mainQueue;
  framework::foundation::QXLogSink logSink;
  std::optional<bool> drawingEdition;
  std::optional<std::string> appName;
  std::optional<TRInternalUsers> internalUsers;
};

class TRGlobal {
 public:
  using QXCoreStateSync = framework::runtime::QXCoreStateSync;

  // Called once at launch, on the main thread, before anything asks for the root.
  static void setupState(sorvik_runtime_handle* handle);
  // What the program's root is made with; read at the first globalSystem.
  static void setupOptions(TRGlobalOptions options);
  // Null before setupState.
  static sorvik_runtime_handle* currentState();
  // The program's root, made at the first call from any thread (once), which also binds it as
  // the entities' environment. Before setupState it logs "Must call setupState: first" and the
  // root works over a null handle.
  static TRGlobal& globalSystem();
  // The server side's store file of the main bundle's application, or none (logged).
  static std::optional<std::string> stateSyncPath();
  static std::optional<std::string> stateSyncPath(const platform::foundation::Bundle* bundle,
                                                  const framework::foundation::QXLogSink& logSink = {});

  // A root over `state`, which it takes over (null allowed).
  static std::shared_ptr<TRGlobal> initWithState(sorvik_runtime_handle* state, TRGlobalOptions options = {});

  TRGlobal(const TRGlobal&) = delete;
  TRGlobal& operator=(const TRGlobal&) = delete;
  ~TRGlobal();

  // Always "G".
  const std::string& identifier() const { return identifier_; }
  const std::shared_ptr<QXCoreStateSync>& core() const { return core_; }
  const TRNodeContext& context() const { return context_; }

  const std::shared_ptr<TRAppInfoSystem>& appInfo() const { return appInfo_; }
  const std::shared_ptr<TRBatterySystem>& battery() const { return battery_; }
  const std::shared_ptr<TRConnectivitySystem>& connectivity() const { return connectivity_; }
  const std::shared_ptr<TRDrawingSystem>& drawing() const { return drawing_; }
  const std::shared_ptr<TRKeyboardSystem>& keyboard() const { return keyboard_; }
  const std::shared_ptr<TRVexaSystem>& vexa() const { return vexa_; }
  const std::shared_ptr<TRScreenSystem>& screen() const { return screen_; }
  const std::shared_ptr<TROrivaneSystem>& orivane() const { return orivane_; }
  const std::shared_ptr<TRUserSystem>& user() const { return user_; }
  const std::shared_ptr<TRVideoSystem>& video() const { return video_; }
  const std::shared_ptr<TRWorkspaceSystem>& workspace() const { return workspace_; }

 private:
  TRGlobal(sorvik_runtime_handle* state, TRNodeContext context);

  std::string identifier_ = "G";
  TRNodeContext context_;
  std::shared_ptr<QXCoreStateSync> core_;
  std::shared_ptr<TRAppInfoSystem> appInfo_;
  std::shared_ptr<TRBatterySystem> battery_;
  std::shared_ptr<TRConnectivitySystem> connectivity_;
  std::shared_ptr<TRDrawingSystem> drawing_;
  std::shared_ptr<TRKeyboardSystem> keyboard_;
  std::shared_ptr<TRVexaSystem> vexa_;
  std::shared_ptr<TRScreenSystem> screen_;
  std::shared_ptr<TROrivaneSystem> orivane_;
  std::shared_ptr<TRUserSystem> user_;
  std::shared_ptr<TRVideoSystem> video_;
  std::shared_ptr<TRWorkspaceSystem> workspace_;
};

}  // namespace app::runtime_system
