// DockMac: the computer's applications for the tablet (drawing edition), while a client is
// connected: the file manager, then the favourites, then the other running applications with a
// user interface, written as "workspace.recent_apps.recent_app_repository". The tablet asks for a
// launch by writing "workspace.recent_apps.launch_app_request" with a higher request number; the
// request is carried out and acknowledged with that number and no path. Only an entry of the
// current list is launched: the path comes from the tablet. Records are read once per entry file
// and kept (only the pid is refreshed). Main thread.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "app/libs/RuntimeSystem_v2/Global/qx_core_state_system.h"
#include "framework/Foundation/qx_log_sink.h"
#include "platform/dispatch/main_queue.h"
#include "platform/workspace/applications.h"

namespace app::runtime_system {
class TRRecentAppSystem;
}

namespace app::dock_mac {

// One application as listed; the entry file stands for the bundle.
struct QXAppInfoRecord {
  bool background = false;
  std::string CFBundleIdentifier;
  std::optional<std::string> CFBundleShortVersionString;
  std::string BundlePath;
  std::string localizedName;
  std::optional<std::uint32_t> pid;
  friend bool operator==(const QXAppInfoRecord&, const QXAppInfoRecord&) = default;
};

struct QXDockMacEnvironment {
  std::shared_ptr<runtime_system::TRRecentAppSystem> node;
  std::shared_ptr<platform::workspace::Applications> workspace;
  std::shared_ptr<platform::dispatch::MainQueue> mainQueue = platform::dispatch::main_queue();
  framework::foundation::QXLogSink log;
};

class QXDockMac final : public runtime_system::QXCoreStateSystemKeypathObserver,
                        public std::enable_shared_from_this<QXDockMac> {
 public:
  // The program's one instance over the state tree's recent-apps node and the desktop.
  static std::shared_ptr<QXDockMac> sharedDockMac();
  // A new instance that observes the launch requests from now on.
  static std::shared_ptr<QXDockMac> create(QXDockMacEnvironment environment);
  explicit QXDockMac(QXDockMacEnvironment environment);
  ~QXDockMac() override;

  std::vector<QXAppInfoRecord> appsInfo();
  void startSyncing();
  void stopSyncing();
  void systemDidChangeKeypath(runtime_system::QXCoreStateSystem& system, const std::string& keypath) override;

  bool started() const { return started_; }
  std::int64_t currentRequestID() const { return currentRequestID_; }

 private:
  std::optional<QXAppInfoRecord> recordForPath(const std::string& path,
                                               const std::vector<platform::workspace::RunningApplication>& running);
  void refresh();
  void launchPath(const std::string& path);
  void expectMainThread() const;

  QXDockMacEnvironment environment_;
  framework::foundation::QXLogWriter log_;
  bool started_ = false;
  std::int64_t currentRequestID_ = 0;
  // Entry file -> record as read; none for a file that is no entry.
  std::map<std::string, std::optional<QXAppInfoRecord>> recordCache_;
  std::unique_ptr<platform::workspace::ApplicationsWatch> watch_;
};

}  // namespace app::dock_mac
