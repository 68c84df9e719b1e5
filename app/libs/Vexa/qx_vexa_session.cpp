/*
 * Turns requests to show or remove the virtual display into queued tasks and tracks the outcome as
 * the session's state. A request is checked against the connection and the service's init flag,
 * calls off any waiting delayed disable, cancels tasks of the opposite kind and then queues its
 * own. The task reports Configuring when it begins, calls the display registry, and its completion
 * moves the session to Enabled, Ready or Error before the caller hears the answer. Tasks reach the
 * session through weak pointers only, so a queued task does not keep it alive. One mutex guards
 * the stored error and the delayed disable; the state itself is atomic.
 */
#include "app/libs/Vexa/qx_vexa_session.h"

#include <fmt/format.h>

#include <algorithm>

#include "app/libs/ScreenManagerUI/qx_screen_selection.h"
#include "app/libs/SelectionManager/qx_selection_manager.h"
#include "app/libs/Vexa/VirtualDisplay/vx_user_defaults.h"
#include "framework/Foundation/qx_geometry.h"
#include "framework/Networking/Connectivity/API/connectivity_host.h"
#include "platform/foundation/user_defaults.h"

namespace app::vexa {
namespace {

using framework::foundation::QXLogLevel;

const char* yesNo(bool value) { return value ? "YES" : "NO"; }

}  // namespace

std::string_view QXVexaSessionStateName(QXVexaSessionState state) {
  switch (state) {
    case QXVexaSessionState::RequiresSetup: return "RequiresSetup";
    case QXVexaSessionState::Ready: return "Ready";
    case QXVexaSessionState::Configuring: return "Configuring";
    case QXVexaSessionState::Enabled: return "Enabled";
    case QXVexaSessionState::Error: return "Error";
  }
  return "Unknown";
}

// Fields the caller has set are kept, so a caller can replace one dependency and leave the rest to
// the program.
QXVexaSessionEnvironment QXVexaSessionProgramEnvironment(QXVexaSessionEnvironment environment) {
  if (!environment.mainQueue) environment.mainQueue = platform::dispatch::main_queue();
  if (environment.registry == nullptr) environment.registry = &VXVirtualDisplayRegistry::shared();
  if (!environment.isConnected) {
    // The host is fetched at each call, so the answer follows the current connection; no host
    // counts as not connected.
    environment.isConnected = [] {
      const auto host = framework::networking::connectivity::ConnectivityHost::sharedInstance();
      return host && host->isConnected();
    };
  }
  if (!environment.retinaLastEnabled) {
    // Read when called, not when the session is built, so a changed preference applies from the
    // next enable.
    environment.retinaLastEnabled = [] { return retinaLastEnabled(*platform::foundation::standardUserDefaults()); };
  }
  if (!environment.maxDisplayResolution) {
    environment.maxDisplayResolution = [] {
      return maxDisplayResolution(*platform::foundation::standardUserDefaults());
    };
  }
  if (!environment.moveSelection) {
    environment.moveSelection = [](CGSize clientSize, const platform::coregraphics::NSScreen& screen) {
      namespace ui = app::screen_manager_ui;
      app::selection_manager::QXSelectionManager::shared().setScreenSelection(
          ui::QXScreenSelection::fullscreenSelectionForClientSize(clientSize, screen));
    };
  }
  return environment;
}

// Wrapping the handler lets completed() call it without a check even when none was given.
QXVexaSessionTask::QXVexaSessionTask(Began began, Completed completed) : began_(std::move(began)) {
  completed_ = [given = std::move(completed)](const VXResult& result) {
    if (given) given(result);
  };
}

// The order matters: the queue may start the next task as soon as this one is finished, so the
// session's state must be settled first. Otherwise the next task's Configuring could be
// overwritten by this task's Enabled or Ready.
void QXVexaSessionTask::completed(const VXResult& result) {
  completed_(result);
  completeOperation();
}

QXVexaSessionEnableTask::QXVexaSessionEnableTask(CGSize screenSize, bool retinaEnabled, double refreshRate, Began began,
                                                 Completed completed, const QXVexaSessionEnvironment& environment)
    : QXVexaSessionTask(std::move(began), std::move(completed)),
      screenSize_(screenSize),
      retinaEnabled_(retinaEnabled),
      refreshRate_(refreshRate),
      environment_(environment),
      log_(environment.log) {}

std::shared_ptr<const VXVirtualDisplayConfiguration> QXVexaSessionEnableTask::displayConfig() const {
  // The longer side becomes the width whichever way the client is held: 834 x 1194 gives 1194 x
  // 834. The move of the selection uses screenSize_ as it was received.
  const CGSize landscape{std::max(screenSize_.width, screenSize_.height), std::min(screenSize_.width, screenSize_.height)};
  return std::make_shared<const VXVirtualDisplayConfiguration>(
      landscape, physicalSize_, retinaEnabled_ ? 2.0 : 1.0, kVXProductDisplayName, kVXProductVendorID,
      kVXProductProductID, kVXProductSerialNumber, std::vector<double>{refreshRate_},
      environment_.maxDisplayResolution ? environment_.maxDisplayResolution() : CGSize{}, environment_.log);
}

// Reports the start first, so the session shows Configuring while the registry works. The
// registry's result alone decides how the task ends; the move that follows is only logged, so a
// display that was enabled still counts as a success when the selection could not be moved.
void QXVexaSessionEnableTask::main() {
  began();
  const auto config = displayConfig();
  const CGSize pixels = config->resolution();
  log_.write(QXLogLevel::Info, fmt::format("Enabling virtual display with {:0.1f} x {:0.1f} @ {:0.1f}", pixels.width,
                                           pixels.height, config->scale()));
  const VXResult result = environment_.registry->enableDisplayWithConfig(config);
  if (!result.isSuccess()) log_.write(QXLogLevel::Error, "Failed to enable virtual display: " + result.localizedError());
  // Capturing this is sound because moveOrivaneToVexaDisplay calls its completion before it
  // returns, on both of its paths. Deferring that call would need the task kept alive.
  moveOrivaneToVexaDisplay([this, result](const VXResult& moved) {
    if (moved.isSuccess()) log_.write(QXLogLevel::Info, "Move Orivane to Vexa Display Success");
    else log_.write(QXLogLevel::Error, "Move Orivane Failure: " + moved.localizedError());
    completed(result);
  });
}

// Success here means that a screen was found and the move was posted, not that the selection has
// changed. With no current display, or one that has no screen yet, it answers notEnabled and posts
// nothing.
void QXVexaSessionEnableTask::moveOrivaneToVexaDisplay(const std::function<void(const VXResult&)>& completion) {
  const auto display = environment_.registry->currentDisplay();
  const auto screen = display ? display->screen() : std::nullopt;
  if (!screen) {
    completion(VXResult::fromCode(VXResultCode::notEnabled));
    return;
  }
  // Everything the block needs is copied into it, since the task may be finished and released
  // before the main queue gets to it.
  environment_.mainQueue->post([move = environment_.moveSelection, size = screenSize_, screen = *screen] {
    if (move) move(size, screen);
  });
  completion(VXResult::success());
}

QXVexaSessionDisableTask::QXVexaSessionDisableTask(Began began, Completed completed,
                                                   const QXVexaSessionEnvironment& environment)
    : QXVexaSessionTask(std::move(began), std::move(completed)), environment_(environment), log_(environment.log) {}

void QXVexaSessionDisableTask::main() {
  const auto owner = delegate();
  // The state is only logged. The disable goes ahead whatever it is, and a session already gone is
  // reported as Ready.
  const QXVexaSessionState state = owner ? owner->sessionState() : QXVexaSessionState::Ready;
  log_.write(QXLogLevel::Info,
             fmt::format("QXVexaSessionDisableTask main, session state: {}", static_cast<std::uint64_t>(state)));
  if (state == QXVexaSessionState::Ready) {
    log_.write(QXLogLevel::Info, "Session state is already Ready, but attempting disable anyway (defensive)");
  }
  began();
  VXResult result = environment_.registry->disableDisplay();
  if (result.isSuccess()) {
    log_.write(QXLogLevel::Info, "Disable Display Success");
  } else if (result.error() == VXResultCode::notEnabled) {
    log_.write(QXLogLevel::Info, "Display already disabled (notEnabled), treating as success");
    result = VXResult::success();
  } else {
    log_.write(QXLogLevel::Error, "Disable Display Failure: " + result.localizedError());
  }
  completed(result);
}

// The tasks and the delayed disable use weak_from_this(), which is empty unless a shared_ptr owns
// the session. Creating it here ensures that; with an empty pointer the state would never follow
// the tasks.
std::shared_ptr<QXVexaSession> QXVexaSession::create(std::weak_ptr<QXVexaSessionDelegate> delegate,
                                                     std::shared_ptr<VXVirtualVexaDisplay> virtualVexa,
                                                     std::shared_ptr<QXVexaService> vexaService,
                                                     QXVexaSessionEnvironment environment) {
  return std::make_shared<QXVexaSession>(std::move(delegate), std::move(virtualVexa), std::move(vexaService),
                                         std::move(environment));
}

// The environment is completed before log_ is built from it, which relies on environment_ being
// declared first.
QXVexaSession::QXVexaSession(std::weak_ptr<QXVexaSessionDelegate> delegate,
                             std::shared_ptr<VXVirtualVexaDisplay> virtualVexa,
                             std::shared_ptr<QXVexaService> vexaService, QXVexaSessionEnvironment environment)
    : delegate_(std::move(delegate)),
      virtualVexa_(std::move(virtualVexa)),
      vexaService_(std::move(vexaService)),
      environment_(QXVexaSessionProgramEnvironment(std::move(environment))),
      log_(environment_.log) {}

void QXVexaSession::setState(QXVexaSessionState state) {
  // The exchange stores the state and yields the old one in a single step, so setting the same
  // state again tells nobody, and two threads setting the same new state produce one notification.
  // The delegate is called with the new state already readable.
  if (state_.exchange(state) == state) return;
  if (auto delegate = delegate_.lock()) delegate->vexaSessionDidChangeState(*this, state);
}

std::optional<platform::foundation::QXError> QXVexaSession::sessionError() const {
  std::lock_guard held(lock_);
  return sessionError_;
}

// Both conditions are evaluated even when the first fails, so the log names each reason for a
// refusal.
bool QXVexaSession::canEnableDisplay() const {
  const bool connected = environment_.isConnected();
  if (!connected) log_.write(QXLogLevel::Info, "__canEnableDisplay: Client/server connection is not active");
  const bool initialised = vexaService_ && vexaService_->didInit();
  if (!initialised) log_.write(QXLogLevel::Info, "__canEnableDisplay: Vexa service not initialized");
  const bool answer = connected && initialised;
  log_.write(QXLogLevel::Info, fmt::format("__canEnableDisplay returning: {}", yesNo(answer)));
  return answer;
}

void QXVexaSession::enableDisplay(Completion completion) {
  log_.write(QXLogLevel::Info,
             fmt::format("enableDisplay called, current state: {}", static_cast<std::uint64_t>(state())));
  if (state() == QXVexaSessionState::RequiresSetup || !canEnableDisplay()) {
    // Asked again for the log line, because in RequiresSetup the condition above stops before
    // reaching it.
    const bool canEnable = canEnableDisplay();
    log_.write(QXLogLevel::Info, fmt::format("Vexa Session not ready to enable display (state={}, canEnable={})",
                                             static_cast<std::uint64_t>(state()), yesNo(canEnable)));
    if (completion) completion(false);
    return;
  }
  const CGSize size = vexaService_->clientScreenSize();
  // Zero is also what the service stores when the init message's size was missing or malformed, so
  // an initialised service does not guarantee a usable size.
  if (size.width == 0 && size.height == 0) {
    log_.write(QXLogLevel::Error, "clientScreenSize is NSZeroSize. This is not good");
    // Answered all the same: a caller waiting on the completion (the fallback to Mirror) would
    // otherwise wait for ever.
    if (completion) completion(false);
    return;
  }
  log_.write(QXLogLevel::Info, "clientScreenSize is " + framework::foundation::QXStringFromSize(size));
  enableDisplayWithRetinaEnabled(environment_.retinaLastEnabled(), std::move(completion));
}

// Cancelling the timer may come too late for a block already on its way, so the shared flag is
// cleared as well; the block tests that flag and does nothing when it is false. The completion of
// the request called off is dropped with it.
void QXVexaSession::invalidateDelayedDisable() {
  std::lock_guard held(lock_);
  if (delayedDisable_) delayedDisable_->store(false);
  delayedDisableTimer_.cancel();
  delayedDisable_.reset();
}

void QXVexaSession::enableDisplayWithRetinaEnabled(bool retinaEnabled, Completion completion) {
  // Checked here as well because this method can be called directly, without passing through
  // enableDisplay.
  if (state() == QXVexaSessionState::RequiresSetup || !canEnableDisplay()) {
    log_.write(QXLogLevel::Info, "Session not ready to enable display");
    if (completion) completion(false);
    return;
  }
  // Done only once the request is accepted: a refused enable leaves a pending delayed disable in
  // place.
  invalidateDelayedDisable();
  log_.write(QXLogLevel::Info, "Issuing enable display task now...");
  // The session owns the queue, the queue holds the task and the task holds these callbacks; a
  // strong pointer here would close that circle and keep the session alive while the task is
  // queued.
  std::weak_ptr<QXVexaSession> weak = weak_from_this();
  auto task = std::make_shared<QXVexaSessionEnableTask>(
      vexaService_->clientScreenSize(), retinaEnabled, vexaService_->clientScreenRefresh(),
      [weak] {
        if (auto self = weak.lock()) self->setState(QXVexaSessionState::Configuring);
      },
      [weak, completion = std::move(completion)](const VXResult& result) {
        // The state changes before the caller is answered, so a completion that reads state() sees
        // Enabled or Error. The caller is answered even if the session has gone in the meantime.
        if (auto self = weak.lock()) {
          if (result.isSuccess()) self->setState(QXVexaSessionState::Enabled);
          else self->handleSessionErrorResult(result);
        }
        if (completion) completion(result.isSuccess());
      },
      environment_);
  // Only disable tasks are cancelled; earlier enable tasks stay and run in turn, so two enables in
  // a row are both carried out. A disable that has already begun is not interrupted by its own
  // code, and the new task waits behind it.
  cancelVexaSessionTasksOfClass<QXVexaSessionDisableTask>();
  task->setDelegate(weak);
  operationQueue_.addOperation(task);
}

void QXVexaSession::disableDisplay(Completion completion) {
  log_.write(QXLogLevel::Info,
             fmt::format("disableDisplay called, current state: {}", static_cast<std::uint64_t>(state())));
  // Unlike enabling, this needs neither a connection nor an initialised service, so the display
  // can still be removed after the peer has gone.
  if (state() == QXVexaSessionState::RequiresSetup) {
    log_.write(QXLogLevel::Info, "Session not ready to disable display (state=RequiresSetup)");
    if (completion) completion(false);
    return;
  }
  invalidateDelayedDisable();
  std::weak_ptr<QXVexaSession> weak = weak_from_this();
  // A copy of the log writer goes into the callbacks, so they can still write after the session is
  // destroyed.
  const framework::foundation::QXLogWriter log = log_;
  auto task = std::make_shared<QXVexaSessionDisableTask>(
      [weak, log] {
        log.write(QXLogLevel::Info, "Disable task began, setting state to Configuring");
        if (auto self = weak.lock()) self->setState(QXVexaSessionState::Configuring);
      },
      [weak, log, completion = std::move(completion)](const VXResult& result) {
        if (auto self = weak.lock()) {
          if (result.isSuccess()) {
            log.write(QXLogLevel::Info, "Disable task completed successfully, setting state to Ready");
            self->setState(QXVexaSessionState::Ready);
          } else {
            log.write(QXLogLevel::Error, "Disable task failed: " + result.localizedError());
            self->handleSessionErrorResult(result);
          }
        }
        if (completion) completion(result.isSuccess());
      },
      environment_);
  // The mirror of the enable path: enables still waiting are cancelled before this task joins the
  // queue, so none of them can bring the display back after it.
  cancelVexaSessionTasksOfClass<QXVexaSessionEnableTask>();
  task->setDelegate(weak);
  operationQueue_.addOperation(task);
}

void QXVexaSession::disableDisplayAfterDelay(platform::dispatch::Duration delay, Completion completion) {
  // Held across the check, the new flag and the timer, so invalidateDelayedDisable sees either the
  // whole request or none of it. The posted block must not run inside this call: it leads to
  // disableDisplay, which takes the same mutex.
  std::lock_guard held(lock_);
  if (delayedDisable_ && delayedDisable_->load()) return;
  auto valid = std::make_shared<std::atomic<bool>>(true);
  delayedDisable_ = valid;
  std::weak_ptr<QXVexaSession> weak = weak_from_this();
  delayedDisableTimer_ =
      environment_.mainQueue->postAfter(delay, [weak, valid, completion = std::move(completion)]() mutable {
        // The exchange lets one side claim the request: a block whose flag was already cleared
        // returns, and one that wins marks the request as spent. hasPendingDelayedDisable() is
        // therefore false by the time disableDisplay runs.
        if (!valid->exchange(false)) return;
        if (auto self = weak.lock()) self->disableDisplay(std::move(completion));
      });
}

bool QXVexaSession::hasPendingDelayedDisable() const {
  std::lock_guard held(lock_);
  // The pointer can outlive its request, because a fired block clears the flag before the pointer
  // is reset; both have to be tested.
  return delayedDisable_ && delayedDisable_->load();
}

void QXVexaSession::handleSessionErrorResult(const VXResult& result) {
  if (result.isSuccess()) {
    log_.assertion("!result.isSuccess", "Don't call __handleSessionErrorResult with a successful result");
  }
  const std::string text = result.localizedError();
  log_.write(QXLogLevel::Error, "Vexa Session Did Encounter Error: " + text);
  {
    // The error is stored before the state changes, so a delegate told of Error finds it in
    // sessionError(). The lock is released first because that getter takes it too, and the
    // delegate is called on this same thread.
    std::lock_guard held(lock_);
    sessionError_ = platform::foundation::QXError{"QXVexaSession", 0, text};
  }
  setState(QXVexaSessionState::Error);
}

template <typename Task>
void QXVexaSession::cancelVexaSessionTasksOfClass() {
  static_assert(std::is_base_of_v<QXVexaSessionTask, Task>);
  // operations() returns a copy of the list, so cancelling, which may finish an operation and
  // change the queue, does not disturb the loop. The copy includes the running operation, and the
  // cast picks out those of the requested class.
  for (const auto& operation : operationQueue_.operations()) {
    if (dynamic_cast<Task*>(operation.get()) != nullptr) operation->cancel();
  }
}

}  // namespace app::vexa
