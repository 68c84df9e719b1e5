/*
 * Publishes the desktop's applications to the state tree and launches those the tablet asks for. A
 * change in the running applications leads to refresh, which rebuilds the list with appsInfo and
 * writes it to the node. Launch requests come the other way, as key path changes, and are checked
 * against a freshly built list. Both paths share the record cache, and the highest request number
 * handled so far decides whether a request is new. Instances come from create, because observing
 * and watching both need a shared owner.
 */
#include "app/libs/DockMac/qx_dock_mac.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>

#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_recent_app_system.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_workspace_system.h"
#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"

namespace app::dock_mac {
namespace {

using framework::foundation::QXLogLevel;
using runtime_system::TRRuntimeApp;
using runtime_system::TRRuntimeLaunchApp;

bool contains(const std::vector<std::string>& paths, const std::string& path) {
  return std::find(paths.begin(), paths.end(), path) != paths.end();
}

}  // namespace

std::shared_ptr<QXDockMac> QXDockMac::sharedDockMac() {
  static std::once_flag once;
  static std::shared_ptr<QXDockMac> shared;
  std::call_once(once, [] {
    const auto& workspace = runtime_system::TRGlobal::globalSystem().workspace();
    QXDockMacEnvironment environment;
    // Without a workspace the node stays null. The dock then still builds its list, but publishes
    // nothing and observes no requests.
    environment.node = workspace ? workspace->recentApps() : nullptr;
    environment.workspace = platform::workspace::system_applications();
    shared = create(std::move(environment));
  });
  return shared;
}

std::shared_ptr<QXDockMac> QXDockMac::create(QXDockMacEnvironment environment) {
  auto dock = std::make_shared<QXDockMac>(std::move(environment));
  // Registered here and not in the constructor, since the observer is passed as a shared_ptr,
  // which doesn't exist until make_shared has returned.
  if (dock->environment_.node) dock->environment_.node->addObserver(dock, "launchAppRequest");
  return dock;
}

QXDockMac::QXDockMac(QXDockMacEnvironment environment)
    : environment_(std::move(environment)), log_(environment_.log) {}

QXDockMac::~QXDockMac() = default;

// Logs an assertion and returns, so the caller carries on even off the main thread.
void QXDockMac::expectMainThread() const {
  if (!environment_.mainQueue->isMainThread()) log_.assertion("[NSThread isMainThread]", "expected on mainThread");
}

std::optional<QXAppInfoRecord> QXDockMac::recordForPath(
    const std::string& path, const std::vector<platform::workspace::RunningApplication>& running) {
  auto cached = recordCache_.find(path);
  if (cached == recordCache_.end()) {
    std::optional<QXAppInfoRecord> read;
    if (const auto entry = environment_.workspace->entryAtPath(path)) {
      if (!entry->id) {
        log_.write(QXLogLevel::Error, "no appBundleID for " + path);
      } else {
        read = QXAppInfoRecord{entry->background, *entry->id, std::nullopt, path, entry->name, std::nullopt};
      }
    }
    // Failures are cached as well: a path without an entry or without an id is kept as an empty
    // record, so it is read once and its error logged once.
    cached = recordCache_.emplace(path, std::move(read)).first;
  }
  if (!cached->second) return std::nullopt;
  // The pid goes into a copy, so the cached record never holds the pid of a process that may have
  // ended.
  QXAppInfoRecord record = *cached->second;
  const auto app = std::find_if(running.begin(), running.end(), [&](const auto& r) { return r.entryPath == path; });
  if (app != running.end()) record.pid = app->pid;
  return record;
}

// Running applications are filtered first but listed last. Background entries are dropped among
// them, yet a favourite may be one. For example, favourites paint and agent with editor and paint
// running give file manager, paint, agent, editor.
std::vector<QXAppInfoRecord> QXDockMac::appsInfo() {
  auto& workspace = *environment_.workspace;
  const auto running = workspace.runningApplications();
  std::vector<std::string> runningPaths;
  for (const auto& app : running) {
    if (!app.entryPath.ends_with(".desktop") || contains(runningPaths, app.entryPath)) continue;
    const auto record = recordForPath(app.entryPath, running);
    if (record && !record->background) runningPaths.push_back(app.entryPath);
  }
  std::vector<std::string> paths;
  // Added without a check of its record; the last loop leaves it out if it has none.
  if (const auto fileManager = workspace.fileManagerPath()) paths.push_back(*fileManager);
  for (const auto& favorite : workspace.favoritePaths()) {
    if (!contains(paths, favorite) && recordForPath(favorite, running)) paths.push_back(favorite);
  }
  for (const auto& path : runningPaths) {
    if (!contains(paths, path)) paths.push_back(path);
  }
  std::vector<QXAppInfoRecord> out;
  for (const auto& path : paths) {
    if (auto record = recordForPath(path, running)) out.push_back(std::move(*record));
  }
  return out;
}

void QXDockMac::refresh() {
  std::vector<std::shared_ptr<TRRuntimeApp>> apps;
  for (const auto& record : appsInfo()) {
    auto app = std::make_shared<TRRuntimeApp>();
    app->localizedName = record.localizedName;
    app->path = record.BundlePath;
    // A pid of 0 tells the tablet that the application isn't running.
    app->pid = record.pid.value_or(0);
    app->bundleVersion = record.CFBundleShortVersionString;
    app->bundleIdentifier = record.CFBundleIdentifier;
    apps.push_back(std::move(app));
  }
  log_.write(QXLogLevel::Info, fmt::format("allApps.count: {}", apps.size()));
  if (environment_.node) environment_.node->setApps(std::move(apps));
}

void QXDockMac::startSyncing() {
  expectMainThread();
  if (started_) {
    log_.assertion("!_started", "already started");
    return;
  }
  // A strong pointer here would make a cycle: the dock owns the watch, and the watch holds the
  // callback. The started_ test drops a notification that arrives after stopSyncing.
  std::weak_ptr<QXDockMac> weak = weak_from_this();
  watch_ = environment_.workspace->watchRunningApplications(environment_.mainQueue, [weak] {
    if (auto self = weak.lock(); self && self->started_) self->refresh();
  });
  started_ = true;
  refresh();
}

void QXDockMac::stopSyncing() {
  expectMainThread();
  if (!started_) return;
  watch_.reset();
  started_ = false;
  // Starts the numbering over, so that the next client may begin at 1 again. If 6 were kept, its
  // first six requests would be ignored.
  currentRequestID_ = 0;
}

void QXDockMac::launchPath(const std::string& path) {
  log_.write(QXLogLevel::Info, "Launch: " + path);
  if (!environment_.workspace->launch(path)) log_.write(QXLogLevel::Error, "Could not launch " + path);
}

// Also runs for the acknowledgement written below. That one has no path, so it stops at the first
// check and no loop arises.
void QXDockMac::systemDidChangeKeypath(runtime_system::QXCoreStateSystem&, const std::string& keypath) {
  if (keypath != "launchAppRequest" || !environment_.node) return;
  const auto request = environment_.node->launchAppRequest();
  const std::int32_t n = request ? request->requestID : 0;
  // The entity writes "no path" as empty text.
  std::optional<std::string> path = request ? request->path : std::nullopt;
  if (path && path->empty()) path.reset();
  if (!path) {
    log_.write(QXLogLevel::Info,
               fmt::format("Launch app request failed because there is no app path. New request id: {}, current id: {}",
                           n, currentRequestID_));
    return;
  }
  // Only a strictly higher number passes: at 5, both 3 and 5 are ignored and 6 goes on. An ignored
  // request isn't acknowledged.
  if (currentRequestID_ >= n) {
    log_.write(QXLogLevel::Info, fmt::format("Launch app request with path `{}` ignored because new id ({}) < current ({})",
                                             *path, n, currentRequestID_));
    return;
  }
  const auto listed = appsInfo();
  const bool known =
      std::any_of(listed.begin(), listed.end(), [&](const auto& record) { return record.BundlePath == *path; });
  if (known) launchPath(*path);
  else log_.write(QXLogLevel::Error, fmt::format("Launch app request with path `{}` refused: not in the application list", *path));
  // A refused path and a failed launch are acknowledged too, so their number is used up and the
  // same request isn't tried again.
  auto acknowledgement = std::make_shared<TRRuntimeLaunchApp>();
  acknowledgement->requestID = n;
  environment_.node->setLaunchAppRequest(acknowledgement);
  log_.write(QXLogLevel::Info, fmt::format("dock: current id: {}, new: {}", currentRequestID_, n));
  currentRequestID_ = n;
}

}  // namespace app::dock_mac
