#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"

#include <fmt/format.h>

#include <atomic>
#include <mutex>

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_app_info_system.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_battery_system.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_connectivity_system.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_drawing_system.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_keyboard_system.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_orivane_system.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_screen_system.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_user_system.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_vexa_system.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_video_system.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_workspace_system.h"
#include "app/libs/RuntimeSystem_v2/Global/tr_global_environment.h"
#include "framework/Foundation/qx_identity.h"
#include "framework/Foundation/qx_sorvik_helpers.h"
#include "framework/Runtime/qx_sorvik_core_result.h"
#include "sorvik/app_info.h"
#include "sorvik/result.h"

namespace app::runtime_system {

using framework::foundation::QXLogLevel;
using framework::foundation::QXLogWriter;

namespace {

// Written once at launch, before any reader; atomic so that a late reader on another thread
// still sees a whole pointer.
std::atomic<sorvik_runtime_handle*> gState{nullptr};

std::mutex gOptionsLock;
TRGlobalOptions gOptions;

TRNodeContext resolve(TRGlobalOptions options) {
  TRNodeContext context;
  context.node = {std::move(options.mainQueue), std::move(options.logSink)};
  context.drawingEdition = options.drawingEdition ? *options.drawingEdition : framework::foundation::TessaronDrennor();
  context.appName = options.appName ? *options.appName : std::string(framework::foundation::QXIdentityAppName());
  context.internalUsers = options.internalUsers ? *options.internalUsers : TRInternalUsers::fromBuild();
  return context;
}

template <typename Node>
void checkMade(const QXLogWriter& log, const std::shared_ptr<Node>& node, std::string_view message) {
  if (!node) log.assertion(fmt::format("self.{}", message.substr(0, message.find(' '))), message);
}

}  // namespace

void TRGlobal::setupState(sorvik_runtime_handle* handle) { gState.store(handle); }

void TRGlobal::setupOptions(TRGlobalOptions options) {
  std::lock_guard held(gOptionsLock);
  gOptions = std::move(options);
}

sorvik_runtime_handle* TRGlobal::currentState() { return gState.load(); }

TRGlobal& TRGlobal::globalSystem() {
  static std::once_flag once;
  // Never released: it lives as long as the program.
  static TRGlobal* root = nullptr;
  std::call_once(once, [] {
    TRGlobalOptions options;
    {
      std::lock_guard held(gOptionsLock);
      options = gOptions;
    }
    sorvik_runtime_handle* state = currentState();
    if (state == nullptr) QXLogWriter(options.logSink).assertion("gState != NULL", "Must call setupState: first");
    root = new TRGlobal(state, resolve(std::move(options)));
    TRBindEntityEnvironment(std::make_shared<TRGlobalEntityEnvironment>(*root));
  });
  return *root;
}

std::shared_ptr<TRGlobal> TRGlobal::initWithState(sorvik_runtime_handle* state, TRGlobalOptions options) {
  return std::shared_ptr<TRGlobal>(new TRGlobal(state, resolve(std::move(options))));
}

TRGlobal::TRGlobal(sorvik_runtime_handle* state, TRNodeContext context)
    : context_(std::move(context)),
      core_(QXCoreStateSync::initWithState(state, {context_.node.mainQueue, context_.node.logSink, {}})) {
  appInfo_ = TRAppInfoSystem::initWithCore(core_, context_);
  battery_ = TRBatterySystem::initWithCore(core_, context_);
  connectivity_ = TRConnectivitySystem::initWithCore(core_, context_);
  drawing_ = TRDrawingSystem::initWithCore(core_, context_);
  keyboard_ = TRKeyboardSystem::initWithCore(core_, context_);
  vexa_ = TRVexaSystem::initWithCore(core_, context_);
  screen_ = TRScreenSystem::initWithCore(core_, context_);
  orivane_ = TROrivaneSystem::initWithCore(core_, context_);
  user_ = TRUserSystem::initWithCore(core_, context_);
  video_ = TRVideoSystem::initWithCore(core_, context_);
  workspace_ = TRWorkspaceSystem::initWithCore(core_, context_);

  const QXLogWriter log(context_.node.logSink);
  checkMade(log, appInfo_, "appInfo is nil");
  checkMade(log, battery_, "battery is nil");
  checkMade(log, connectivity_, "connectivity is nil");
  checkMade(log, drawing_, "drawing is nil");
  checkMade(log, keyboard_, "keyboard is nil");
  checkMade(log, vexa_, "vexa is nil");
  checkMade(log, screen_, "screen is nil");
  checkMade(log, orivane_, "orivane is nil");
  checkMade(log, user_, "user is nil");
  checkMade(log, video_, "video is nil");
  checkMade(log, workspace_, "workspace is nil");
}

TRGlobal::~TRGlobal() = default;

std::optional<std::string> TRGlobal::stateSyncPath() {
  return stateSyncPath(platform::foundation::Bundle::mainBundle());
}

std::optional<std::string> TRGlobal::stateSyncPath(const platform::foundation::Bundle* bundle,
                                                   const framework::foundation::QXLogSink& logSink) {
  const QXLogWriter log(logSink);
  platform::foundation::QXError error;
  sorvik_appinfo_t* info = framework::foundation::sorvikAppInfoWithError(bundle, &error);
  if (info == nullptr) {
    log.write(QXLogLevel::Error, fmt::format("Failed to create app info: {}", error.description));
    return std::nullopt;
  }
  char* path = nullptr;
  const SorvikResult answer = framework::foundation::SorvikStateSyncGetPath(info, 1, &path);
  sorvik_appinfo_free(info);
  const auto result = framework::runtime::QXSorvikCoreResult::resultWithCResult(answer);
  std::optional<std::string> text;
  if (path != nullptr) {
    if (result->isSuccess()) text = path;
    sorvik_string_free(path);
  }
  result->raiseIfPanic();
  if (text) return text;
  log.write(QXLogLevel::Warn, "Unable to find state sync path");
  return std::nullopt;
}

}  // namespace app::runtime_system
