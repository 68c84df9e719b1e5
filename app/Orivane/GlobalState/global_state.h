// GlobalState, the application's typed view of the framework's shared state store: a root, 14
// nodes and 5 sub-nodes, each node with one getter, setter and `<name>Key()` per key of its table
// (global_state_keys.h). Every node of one tree holds the root's handle, borrowed from the
// framework and never freed. Key accessors may be called from any thread; node replacement and
// setup run on the main thread.
#pragma once

#include <memory>

#include "app/Orivane/GlobalState/global_state_keys.h"
#include "app/libs/StateSync/state_sync_keys.h"
#include "app/libs/StateSync/state_sync_object.h"
#include "app/libs/StateSync/state_sync_observer.h"

namespace app::orivane {

using app::state_sync::StateSyncKeyAccess;
using app::state_sync::StateSyncObject;

#define GLOBAL_STATE_NODE(Class, TABLE)                                   \
  class Class : public StateSyncObject, public StateSyncKeyAccess<Class> { \
   public:                                                                \
    using StateSyncObject::StateSyncObject;                               \
    STATE_SYNC_NODE_KEYS(TABLE)                                           \
  };

// A node property of a parent: a strong reference, replaceable.
#define GLOBAL_STATE_CHILD(Type, name, Name)                         \
 public:                                                             \
  const std::shared_ptr<Type>& name() const { return name##_; }      \
  void set##Name(std::shared_ptr<Type> node) { name##_ = std::move(node); } \
                                                                     \
 private:                                                            \
  std::shared_ptr<Type> name##_;

namespace global_state {

GLOBAL_STATE_NODE(AccessoriesWarehouse, GLOBAL_STATE_ACCESSORIES_WAREHOUSE_KEYS)
GLOBAL_STATE_NODE(AppInfo, GLOBAL_STATE_APP_INFO_KEYS)
GLOBAL_STATE_NODE(Battery, GLOBAL_STATE_BATTERY_KEYS)
GLOBAL_STATE_NODE(Connectivity, GLOBAL_STATE_CONNECTIVITY_KEYS)
GLOBAL_STATE_NODE(PressureSystem, GLOBAL_STATE_DRAWING_PRESSURE_SYSTEM_KEYS)
GLOBAL_STATE_NODE(Input, GLOBAL_STATE_INPUT_KEYS)
GLOBAL_STATE_NODE(Keyboard, GLOBAL_STATE_KEYBOARD_KEYS)
GLOBAL_STATE_NODE(Screen, GLOBAL_STATE_SCREEN_KEYS)
GLOBAL_STATE_NODE(Orivane, GLOBAL_STATE_ORIVANE_KEYS)
GLOBAL_STATE_NODE(User, GLOBAL_STATE_USER_KEYS)
GLOBAL_STATE_NODE(RecentAppSystem, GLOBAL_STATE_WORKSPACE_RECENT_APP_SYSTEM_KEYS)
GLOBAL_STATE_NODE(AppProfileRepo, GLOBAL_STATE_WORKSPACE_APP_PROFILE_REPO_KEYS)
GLOBAL_STATE_NODE(Debug, GLOBAL_STATE_DEBUG_KEYS)

// Placeholders: no keys, no properties.
class PerDisplayRetinaRepo : public StateSyncObject {
 public:
  using StateSyncObject::StateSyncObject;
};
class RateControlStorageSystem : public StateSyncObject {
 public:
  using StateSyncObject::StateSyncObject;
};

class Drawing : public StateSyncObject, public StateSyncKeyAccess<Drawing> {
 public:
  using PressureSystem = global_state::PressureSystem;
  explicit Drawing(sorvik_runtime_handle* stateSync);
  STATE_SYNC_NODE_KEYS(GLOBAL_STATE_DRAWING_KEYS)
  GLOBAL_STATE_CHILD(PressureSystem, pressure, Pressure)
};

class Vexa : public StateSyncObject, public StateSyncKeyAccess<Vexa> {
 public:
  using PerDisplayRetinaRepo = global_state::PerDisplayRetinaRepo;
  explicit Vexa(sorvik_runtime_handle* stateSync);
  STATE_SYNC_NODE_KEYS(GLOBAL_STATE_VEXA_KEYS)
  GLOBAL_STATE_CHILD(PerDisplayRetinaRepo, perDisplayRetinaRepo, PerDisplayRetinaRepo)
};

class Video : public StateSyncObject, public StateSyncKeyAccess<Video> {
 public:
  using RateControlStorageSystem = global_state::RateControlStorageSystem;
  explicit Video(sorvik_runtime_handle* stateSync);
  STATE_SYNC_NODE_KEYS(GLOBAL_STATE_VIDEO_KEYS)
  GLOBAL_STATE_CHILD(RateControlStorageSystem, rateControlStorage, RateControlStorage)
};

class Workspace : public StateSyncObject, public StateSyncKeyAccess<Workspace> {
 public:
  using RecentAppSystem = global_state::RecentAppSystem;
  using AppProfileRepo = global_state::AppProfileRepo;
  explicit Workspace(sorvik_runtime_handle* stateSync);
  STATE_SYNC_NODE_KEYS(GLOBAL_STATE_WORKSPACE_KEYS)
  GLOBAL_STATE_CHILD(RecentAppSystem, recentApps, RecentApps)
  GLOBAL_STATE_CHILD(AppProfileRepo, appProfileRepository, AppProfileRepository)
};

}  // namespace global_state

class GlobalState : public StateSyncObject, public app::state_sync::StateSyncRoot {
 public:
  using AccessoriesWarehouse = global_state::AccessoriesWarehouse;
  using AppInfo = global_state::AppInfo;
  using Battery = global_state::Battery;
  using Connectivity = global_state::Connectivity;
  using Drawing = global_state::Drawing;
  using Input = global_state::Input;
  using Keyboard = global_state::Keyboard;
  using Vexa = global_state::Vexa;
  using Screen = global_state::Screen;
  using Orivane = global_state::Orivane;
  using User = global_state::User;
  using Video = global_state::Video;
  using Workspace = global_state::Workspace;
  using Debug = global_state::Debug;

  // The registered name of the tree in the observation hub.
  static constexpr std::string_view kName = "GlobalState";

  // Builds the whole tree over the handle, nodes in the order of the properties below.
  explicit GlobalState(sorvik_runtime_handle* stateSync);

  // The process's store handle; null until set.
  static sorvik_runtime_handle* currentStateHandle();
  static void setCurrentState(sorvik_runtime_handle* stateSync);
  // Keeps the handle, takes the hub, builds the tree (once per process) and registers it as
  // "GlobalState". A null handle is refused with an Error line and changes nothing.
  static void setupStateWithCoreStateSync(sorvik_runtime_handle* stateSync);
  // The one tree, built at the first call over the handle current then; never rebuilt.
  static const std::shared_ptr<GlobalState>& shared();

  sorvik_runtime_handle* currentState() const override { return currentStateHandle(); }

  GLOBAL_STATE_CHILD(AccessoriesWarehouse, accessoriesWarehouse, AccessoriesWarehouse)
  GLOBAL_STATE_CHILD(AppInfo, appInfo, AppInfo)
  GLOBAL_STATE_CHILD(Battery, battery, Battery)
  GLOBAL_STATE_CHILD(Connectivity, connectivity, Connectivity)
  GLOBAL_STATE_CHILD(Drawing, drawing, Drawing)
  GLOBAL_STATE_CHILD(Input, input, Input)
  GLOBAL_STATE_CHILD(Keyboard, keyboard, Keyboard)
  GLOBAL_STATE_CHILD(Vexa, vexa, Vexa)
  GLOBAL_STATE_CHILD(Screen, screen, Screen)
  GLOBAL_STATE_CHILD(Orivane, orivane, Orivane)
  GLOBAL_STATE_CHILD(User, user, User)
  GLOBAL_STATE_CHILD(Video, video, Video)
  GLOBAL_STATE_CHILD(Workspace, workspace, Workspace)
  GLOBAL_STATE_CHILD(Debug, debug, Debug)
};

}  // namespace app::orivane
