// A display session: "enable" and "disable" requests become tasks that run one at a time, each on a
// thread of its own, and a small state machine (Ready, Configuring, Enabled, Error; RequiresSetup
// refuses both). Enable and disable cancel each other's queued tasks, so the last request wins; a
// delayed disable waits on the main queue and is called off by the next enable or disable. The
// state is atomic: the task threads write it while the main thread reads it. Requests come from
// the main thread; the delegate is told of every change on the thread that made it.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include "app/libs/Vexa/VirtualDisplay/vx_virtual_display_registry.h"
#include "app/libs/Vexa/qx_vexa_operation_queue.h"
#include "app/libs/Vexa/qx_vexa_service.h"
#include "framework/Foundation/qx_async_operation.h"
#include "platform/coregraphics/ns_screen.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/qx_error.h"

namespace app::vexa {

enum class QXVexaSessionState : std::uint64_t { RequiresSetup = 0, Ready = 1, Configuring = 2, Enabled = 3, Error = 4 };

class QXVexaSession;

class QXVexaSessionDelegate {
 public:
  virtual ~QXVexaSessionDelegate() = default;
  virtual void vexaSessionDidChangeState(QXVexaSession& session, QXVexaSessionState state) = 0;
};

class QXVexaSessionTaskDelegate {
 public:
  virtual ~QXVexaSessionTaskDelegate() = default;
  virtual QXVexaSessionState sessionState() const = 0;
};

// What a session reaches of the rest of the program; empty fields take the program's own.
struct QXVexaSessionEnvironment {
  std::shared_ptr<platform::dispatch::MainQueue> mainQueue;
  framework::foundation::QXLogSink log;
  VXVirtualDisplayRegistry* registry = nullptr;  // the shared one
  std::function<bool()> isConnected;             // the shared host's
  std::function<bool()> retinaLastEnabled;       // the user default
  std::function<CGSize()> maxDisplayResolution;  // the user default
  // Makes the full-screen region on `screen` the selection; called on the main queue.
  std::function<void(CGSize clientSize, const platform::coregraphics::NSScreen& screen)> moveSelection;
};

// Fills the empty fields of an environment with the program's own.
QXVexaSessionEnvironment QXVexaSessionProgramEnvironment(QXVexaSessionEnvironment environment);

class QXVexaSessionTask : public framework::foundation::QXAsyncOperation {
 public:
  using Began = std::function<void()>;
  using Completed = std::function<void(const VXResult&)>;

  // The completion handler also finishes the task for the queue, after the given one has run.
  QXVexaSessionTask(Began began, Completed completed);

  void setDelegate(std::weak_ptr<QXVexaSessionTaskDelegate> delegate) { delegate_ = std::move(delegate); }
  std::shared_ptr<QXVexaSessionTaskDelegate> delegate() const { return delegate_.lock(); }

 protected:
  void began() const {
    if (began_) began_();
  }
  void completed(const VXResult& result);

 private:
  std::weak_ptr<QXVexaSessionTaskDelegate> delegate_;
  Began began_;
  Completed completed_;
};

class QXVexaSessionEnableTask final : public QXVexaSessionTask {
 public:
  QXVexaSessionEnableTask(CGSize screenSize, bool retinaEnabled, double refreshRate, Began began, Completed completed,
                          const QXVexaSessionEnvironment& environment);

  CGSize screenSize() const { return screenSize_; }
  double refreshRate() const { return refreshRate_; }
  bool retinaEnabled() const { return retinaEnabled_; }
  CGSize physicalSize() const { return physicalSize_; }
  // The display the task asks for: landscape, the product's name and identity, one rate.
  std::shared_ptr<const VXVirtualDisplayConfiguration> displayConfig() const;

 protected:
  void main() override;

 private:
  void moveOrivaneToVexaDisplay(const std::function<void(const VXResult&)>& completion);

  CGSize screenSize_;
  bool retinaEnabled_;
  double refreshRate_;
  CGSize physicalSize_;
  QXVexaSessionEnvironment environment_;
  framework::foundation::QXLogWriter log_;
};

class QXVexaSessionDisableTask final : public QXVexaSessionTask {
 public:
  QXVexaSessionDisableTask(Began began, Completed completed, const QXVexaSessionEnvironment& environment);

 protected:
  void main() override;

 private:
  QXVexaSessionEnvironment environment_;
  framework::foundation::QXLogWriter log_;
};

class QXVexaSession final : public QXVexaSessionTaskDelegate, public std::enable_shared_from_this<QXVexaSession> {
 public:
  using Completion = std::function<void(bool)>;

  static std::shared_ptr<QXVexaSession> create(std::weak_ptr<QXVexaSessionDelegate> delegate,
                                               std::shared_ptr<VXVirtualVexaDisplay> virtualVexa,
                                               std::shared_ptr<QXVexaService> vexaService,
                                               QXVexaSessionEnvironment environment = {});
  QXVexaSession(std::weak_ptr<QXVexaSessionDelegate> delegate, std::shared_ptr<VXVirtualVexaDisplay> virtualVexa,
                std::shared_ptr<QXVexaService> vexaService, QXVexaSessionEnvironment environment);

  QXVexaSessionState state() const { return state_.load(); }
  void setState(QXVexaSessionState state);
  QXVexaSessionState sessionState() const override { return state(); }
  std::optional<platform::foundation::QXError> sessionError() const;
  const std::shared_ptr<QXVexaService>& vexaService() const { return vexaService_; }
  const std::shared_ptr<VXVirtualVexaDisplay>& virtualVexa() const { return virtualVexa_; }
  const QXVexaOperationQueue& operationQueue() const { return operationQueue_; }
  const QXVexaSessionEnvironment& environment() const { return environment_; }

  void enableDisplay(Completion completion);
  void enableDisplayWithRetinaEnabled(bool retinaEnabled, Completion completion);
  void disableDisplay(Completion completion);
  // A pending delay stands (and the new completion is dropped).
  void disableDisplayAfterDelay(platform::dispatch::Duration delay, Completion completion);
  bool hasPendingDelayedDisable() const;

 private:
  bool canEnableDisplay() const;
  void handleSessionErrorResult(const VXResult& result);
  template <typename Task>
  void cancelVexaSessionTasksOfClass();
  void invalidateDelayedDisable();

  std::weak_ptr<QXVexaSessionDelegate> delegate_;
  std::shared_ptr<VXVirtualVexaDisplay> virtualVexa_;
  std::shared_ptr<QXVexaService> vexaService_;
  QXVexaSessionEnvironment environment_;
  framework::foundation::QXLogWriter log_;
  std::atomic<QXVexaSessionState> state_ = QXVexaSessionState::Ready;
  mutable std::mutex lock_;  // the error and the delayed disable
  std::optional<platform::foundation::QXError> sessionError_;
  std::shared_ptr<std::atomic<bool>> delayedDisable_;
  platform::dispatch::Cancellable delayedDisableTimer_;
  QXVexaOperationQueue operationQueue_;
};

std::string_view QXVexaSessionStateName(QXVexaSessionState state);

}  // namespace app::vexa
