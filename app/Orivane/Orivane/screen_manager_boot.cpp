/*
 * Holds the shared screen manager for the program and routes calls between it, the application's
 * callbacks, the event-rendering units and Qt. The manager is made on first need: attachTo and
 * initialize both go through create, so whichever comes first makes it. initialize wraps the
 * callbacks in two small adapters, one for the screen manager and one for the shared selection
 * manager, and then starts the manager. The plain forwarding methods do nothing, or answer false,
 * while there is no manager.
 */
#include "app/Orivane/Orivane/screen_manager_boot.h"

#include <QGuiApplication>
#include <QPushButton>
#include <QWidget>

#include "app/libs/Event/OrivaneRendering/qx_cursor_unit.h"
#include "app/libs/Event/OrivaneRendering/qx_orivane_event_rendering.h"
#include "app/libs/Event/OrivaneRendering/qx_pen_unit.h"
#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"
#include "app/libs/ScreenManagerUI/Orivane/qx_proportional_resize_binding.h"
#include "app/libs/ScreenManagerUI/ScreenManager/qx_screen_manager.h"
#include "app/libs/ScreenManagerUI/ScreenManager/qx_screen_parameters_notifier.h"
#include "platform/coregraphics/display_reconfiguration.h"
#include "platform/dispatch/main_queue.h"

namespace app::orivane {
namespace {

using app::screen_manager_ui::QXScreenManager;
using app::selection_manager::QXSelectionManager;

}  // namespace

// The delegate's answers, as the delegate's callbacks give them.
class ScreenManagerBoot::Delegate final : public app::screen_manager_ui::QXScreenManagerDelegate {
 public:
  // Forwards each question and notice to the callbacks and drops the manager argument, which the
  // callbacks do not take.
  explicit Delegate(std::shared_ptr<QXAppDelegateCallbacks> callbacks) : callbacks_(std::move(callbacks)) {}
  bool screenManagerShouldActivate(QXScreenManager&) override { return callbacks_->screenManagerShouldActivate(); }
  void screenManagerAnimationWillBegin(QXScreenManager&) override { callbacks_->screenManagerAnimationWillBegin(); }
  void screenManagerAnimationDidEnd(QXScreenManager&) override { callbacks_->screenManagerAnimationDidEnd(); }

 private:
  std::shared_ptr<QXAppDelegateCallbacks> callbacks_;
};

// The selection manager's delegate: the delegate's callbacks, and the manager's new-selection call
// that the callbacks make through a screen manager they are not given.
class ScreenManagerBoot::SelectionDelegate final : public app::selection_manager::QXSelectionManagerDelegate {
 public:
  // The adapter shares ownership of the manager, so the manager lives at least as long as the
  // adapter does.
  SelectionDelegate(std::shared_ptr<QXAppDelegateCallbacks> callbacks, std::shared_ptr<QXScreenManager> manager)
      : callbacks_(std::move(callbacks)), manager_(std::move(manager)) {}
  void selectionManagerSelectionWillChangeWithSm(QXSelectionManager& sm) override {
    callbacks_->selectionManagerSelectionWillChangeWithSm(sm);
  }
  void selectionManagerNewSelectionSetWithSm(QXSelectionManager& sm) override {
    callbacks_->selectionManagerNewSelectionSetWithSm(sm);
    // The manager hears of a new selection only after the callbacks have returned, so whatever
    // they do with the selection comes first.
    manager_->onSelectionManagerNewSelectionSet();
  }
  void selectionManagerSelectionDidChangeWithSm(QXSelectionManager& sm) override {
    callbacks_->selectionManagerSelectionDidChangeWithSm(sm);
  }

 private:
  std::shared_ptr<QXAppDelegateCallbacks> callbacks_;
  std::shared_ptr<QXScreenManager> manager_;
};

ScreenManagerBoot::ScreenManagerBoot() = default;

ScreenManagerBoot::~ScreenManagerBoot() {
  // When initialize never ran, or found no GUI application, the connection is a default one and
  // this does nothing.
  QObject::disconnect(applicationState_);
  // The binding was built on a reference to the manager's orivane object, so it goes before the
  // manager is let go.
  proportionalResize_.reset();
  if (!manager_) return;
  // The selection manager is shared and not owned here, so the adapter, which leads to the
  // callbacks and the manager, is detached from it explicitly.
  QXSelectionManager::shared().setDelegate({});
  notifier_.reset();
  manager_.reset();
  QXScreenManager::releaseSharedScreenManager();
}

void ScreenManagerBoot::create() {
  // Makes repeated calls harmless: load and the fetch of the shared manager run once for this
  // object.
  if (manager_) return;
  QXScreenManager::load();
  manager_ = QXScreenManager::sharedScreenManager();
}

void ScreenManagerBoot::attachTo(app::event_rendering::QXOrivaneEventRendering& rendering) {
  create();
  rendering.setScreenManager(manager_);
  namespace er = app::event_rendering;
  // A unit that is absent or of another type gives null from the cast and is passed over; the
  // remaining wiring still takes place.
  if (const auto pen = std::dynamic_pointer_cast<er::QXPenUnit>(rendering.unit(er::QXRenderUnitKind::pen))) {
    pen->setDelegate(manager_);
  }
  if (const auto cursor = std::dynamic_pointer_cast<er::QXCursorUnit>(rendering.debugCursorUnit())) {
    cursor->setDelegate(manager_);
  }
}

void ScreenManagerBoot::initialize(std::shared_ptr<QXAppDelegateCallbacks> callbacks, QMenu* appMenu,
                                   std::function<void()> preferencesAction, bool fullscreen) {
  create();
  // Without callbacks both managers keep the delegates they had. The adapters are also stored as
  // members, so they live as long as this object unless a later call replaces them.
  if (callbacks) {
    delegate_ = std::make_shared<Delegate>(callbacks);
    manager_->setDelegate(delegate_);
    selectionDelegate_ = std::make_shared<SelectionDelegate>(callbacks, manager_);
    QXSelectionManager::shared().setDelegate(selectionDelegate_);
  }
  if (appMenu) manager_->orivane()->setAppMenu(appMenu);
  // Made once: a second initialize keeps the existing binding, while the notifier below is built
  // anew each time.
  if (!proportionalResize_) {
    proportionalResize_ = std::make_unique<app::screen_manager_ui::QXProportionalResizeBinding>(
        app::runtime_system::TRGlobal::globalSystem().orivane(), *manager_->orivane());
  }
  notifier_ = std::make_unique<app::screen_manager_ui::QXScreenParametersNotifier>(
      platform::coregraphics::system_reconfiguration_events(), platform::dispatch::main_queue(),
      platform::foundation::NotificationCenter::defaultCenter());
  // The delegates, the menu, the binding and the notifier are in place by now, so whatever the
  // manager does while starting can already reach them.
  manager_->initialize();
  if (auto* view = manager_->orivane()->selectionView(); view && preferencesAction) {
    QPushButton* button = view->toolbarViewController().preferencesButton();
    // Removes every connection of the clicked signal, so a click runs the given action alone.
    // Without it an earlier handler, or the action of an earlier initialize, would run as well.
    QObject::disconnect(button, &QPushButton::clicked, nullptr, nullptr);
    QObject::connect(button, &QPushButton::clicked, button, [action = std::move(preferencesAction)] { action(); });
  }
  auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  if (application) {
    // The handler holds the manager weakly, so the connection does not keep it alive, and a state
    // change after its end is ignored.
    std::weak_ptr<QXScreenManager> weak = manager_;
    applicationState_ = QObject::connect(application, &QGuiApplication::applicationStateChanged, application,
                                         [weak](Qt::ApplicationState state) {
                                           const auto manager = weak.lock();
                                           if (!manager) return;
                                           if (state == Qt::ApplicationActive) {
                                             // A manager that is already active is not activated
                                             // again. Every state other than ApplicationActive,
                                             // such as inactive or hidden, takes the other branch.
                                             if (!manager->isActive()) manager->activate();
                                           } else {
                                             manager->deactivate();
                                           }
                                         });
  }
  // Comes after the manager's own start. False leaves the mode alone; it does not force full
  // screen off.
  if (fullscreen) manager_->setFullscreen(true);
}

bool ScreenManagerBoot::isActive() const { return manager_ && manager_->isActive(); }

bool ScreenManagerBoot::isFullscreen() const { return manager_ && manager_->isFullscreen(); }

void ScreenManagerBoot::setFullscreen(bool fullscreen) {
  if (manager_) manager_->setFullscreen(fullscreen);
}

void ScreenManagerBoot::activate(bool active) {
  if (!manager_) return;
  if (active) {
    manager_->activate();
  } else {
    manager_->deactivate();
  }
}

void ScreenManagerBoot::closeAndDeactivate() {
  if (manager_) manager_->closeAndDeactivateApplication();
}

}  // namespace app::orivane
