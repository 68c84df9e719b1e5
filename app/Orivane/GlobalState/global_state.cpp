/*
 * Builds the tree of state nodes over one store handle and hands it to the observation hub. The
 * root's constructor passes the handle to its nodes, and those with sub-nodes pass it further
 * down. The process-wide handle must be set before the first shared() call, because the tree keeps
 * the one it finds then; setupStateWithCoreStateSync does the steps in that order.
 */
#include "app/Orivane/GlobalState/global_state.h"

#include <atomic>

#include "app/libs/StateSync/error_log.h"
#include "app/libs/StateSync/state_sync_observation.h"

namespace app::orivane {
namespace {

// Written at launch on the main thread, read by the hub's registration and by callers.
std::atomic<sorvik_runtime_handle*> current_state{nullptr};

}  // namespace

namespace global_state {

// The sub-node gets its parent's handle, so the keys of both reach the same store.
Drawing::Drawing(sorvik_runtime_handle* stateSync)
    : StateSyncObject(stateSync), pressure_(std::make_shared<PressureSystem>(stateSync)) {}

Vexa::Vexa(sorvik_runtime_handle* stateSync)
    : StateSyncObject(stateSync), perDisplayRetinaRepo_(std::make_shared<PerDisplayRetinaRepo>(stateSync)) {}

Video::Video(sorvik_runtime_handle* stateSync)
    : StateSyncObject(stateSync), rateControlStorage_(std::make_shared<RateControlStorageSystem>(stateSync)) {}

Workspace::Workspace(sorvik_runtime_handle* stateSync)
    : StateSyncObject(stateSync),
      recentApps_(std::make_shared<RecentAppSystem>(stateSync)),
      appProfileRepository_(std::make_shared<AppProfileRepo>(stateSync)) {}

}  // namespace global_state

// Members are initialised in the order of their declarations in the class, whatever the order
// written here, so keep the two lists alike.
GlobalState::GlobalState(sorvik_runtime_handle* stateSync)
    : StateSyncObject(stateSync),
      accessoriesWarehouse_(std::make_shared<AccessoriesWarehouse>(stateSync)),
      appInfo_(std::make_shared<AppInfo>(stateSync)),
      battery_(std::make_shared<Battery>(stateSync)),
      connectivity_(std::make_shared<Connectivity>(stateSync)),
      drawing_(std::make_shared<Drawing>(stateSync)),
      input_(std::make_shared<Input>(stateSync)),
      keyboard_(std::make_shared<Keyboard>(stateSync)),
      vexa_(std::make_shared<Vexa>(stateSync)),
      screen_(std::make_shared<Screen>(stateSync)),
      orivane_(std::make_shared<Orivane>(stateSync)),
      user_(std::make_shared<User>(stateSync)),
      video_(std::make_shared<Video>(stateSync)),
      workspace_(std::make_shared<Workspace>(stateSync)),
      debug_(std::make_shared<Debug>(stateSync)) {}

// The root's currentState() reads this on each call and so follows a later setCurrentState, while
// the nodes keep the handle they were built with.
sorvik_runtime_handle* GlobalState::currentStateHandle() { return current_state.load(); }

void GlobalState::setCurrentState(sorvik_runtime_handle* stateSync) { current_state.store(stateSync); }

// Initialisation of a local static is thread-safe: concurrent first callers wait for a single
// build.
const std::shared_ptr<GlobalState>& GlobalState::shared() {
  // Never destroyed: observers and posted callbacks may reach the tree while the process exits.
  static const auto* const tree = new std::shared_ptr<GlobalState>(std::make_shared<GlobalState>(currentStateHandle()));
  return *tree;
}

void GlobalState::setupStateWithCoreStateSync(sorvik_runtime_handle* stateSync) {
  if (stateSync == nullptr) {
    // Observation needs a store; a tree over no store would only log refusals.
    state_sync::log_error(__FILE__, __LINE__, "GlobalState setup refused: the state store handle is null");
    return;
  }
  // Must come before shared() below, which may build the tree from this handle.
  setCurrentState(stateSync);
  const auto hub = state_sync::StateSyncObservation::shared();
  hub->registerRoot(shared(), kName);
}

}  // namespace app::orivane
