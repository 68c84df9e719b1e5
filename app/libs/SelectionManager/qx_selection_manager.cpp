/*
 * Holds the current screen selection and replaces it through setScreenSelection, which filters,
 * may override, adjusts and then announces the new value. A selection that is refused or equal to
 * the current one leaves the state alone and tells nobody. An accepted one is announced twice,
 * before and after it is stored, each time to the observers, then the delegate, then the
 * notification center. Environment entries left empty fall back to process-wide services, looked
 * up at each use.
 */
#include "app/libs/SelectionManager/qx_selection_manager.h"

#include "app/libs/SelectionManager/ns_screen_extra.h"
#include "app/libs/Vexa/VirtualDisplay/vx_virtual_display_registry.h"
#include "framework/Foundation/qx_geometry.h"
#include "framework/Foundation/qx_identity.h"
#include <fmt/format.h>

#include "app/libs/ScreenManagerUI/qx_screen_log.h"

namespace app::selection_manager {
namespace {

using app::screen_manager_ui::QXLogLevel;
using app::screen_manager_ui::screenLog;

using framework::foundation::QXStringFromSize;

// Accepts null because setScreenSelection logs its argument before checking it.
std::string describe(const QXScreenSelection::Ptr& selection) {
  return selection ? selection->description() : "(null)";
}

// Width of the product display's selection when the client reported none.
constexpr double kFallbackClientWidth = 768.0;

}  // namespace

QXSelectionManager& QXSelectionManager::shared() {
  // Built on first use. The product display's id is supplied as a function, so each lookup asks
  // the registry for the current one.
  static QXSelectionManager manager([] {
    QXSelectionManagerEnvironment environment;
    environment.productDisplayID = [] { return app::vexa::VXVirtualDisplayRegistry::shared().currentDisplayID(); };
    return environment;
  }());
  return manager;
}

// Starting from the default selection gives setScreenSelection something to compare with, since it
// dereferences screenSelection_ without a null check.
QXSelectionManager::QXSelectionManager(QXSelectionManagerEnvironment environment)
    : environment_(std::move(environment)), screenSelection_(QXScreenSelection::defaultSelection()) {}

bool QXSelectionManager::isMainThread() const {
  const auto queue = environment_.mainQueue ? environment_.mainQueue : platform::dispatch::main_queue();
  return queue->isMainThread();
}

platform::foundation::NotificationCenter& QXSelectionManager::center() const {
  return environment_.notificationCenter ? *environment_.notificationCenter
                                         : platform::foundation::NotificationCenter::defaultCenter();
}

std::optional<platform::coregraphics::NSScreen> QXSelectionManager::productScreen() const {
  const auto id = environment_.productDisplayID ? environment_.productDisplayID() : std::nullopt;
  // No id, id 0 and an id missing from the current screens all give the same answer: no product
  // screen.
  if (!id || *id == 0) return std::nullopt;
  for (const auto& screen : platform::coregraphics::NSScreens()) {
    if (displayID(screen) == *id) return screen;
  }
  return std::nullopt;
}

void QXSelectionManager::setScreenSelection(const QXScreenSelection::Ptr& selection) {
  // The selection is changed without a lock, so a call from another thread is logged and dropped;
  // it is not passed on to the main queue.
  if (!isMainThread()) {
    screenLog(QXLogLevel::Error, fmt::format("[EARLY RETURN] screenSelection set off the main thread: {}", describe(selection)));
    return;
  }
  // The tablet's input records set selections at will: these lines are limited.
  static sorvik_utils::log::RateLimit setLimit, aboutLimit, safeLimit, sameLimit;
  screenLog(setLimit, QXLogLevel::Info,
            [&] { return fmt::format("QXSelectionManager.screenSelection (set) newSS:{}", describe(selection)); });
  if (!selection) {
    screenLog(QXLogLevel::Error, "[EARLY RETURN] screenSelection is nil");
    return;
  }
  QXScreenSelection::Ptr next = selection;
  const auto product = productScreen();
  const bool vexaDisplay = environment_.vexaDisplay ? environment_.vexaDisplay() : framework::foundation::VexaDisplay();
  // The test of product matters: two empty optionals compare equal, so without it a selection with
  // no screen would count as being on an absent product display.
  if (vexaDisplay || (product && next->screen() == product)) {
    screenLog(QXLogLevel::Info, "Override SS because it's Vexa");
    auto clientSize = next->clientSize();
    if (clientSize.width < 10 || clientSize.height < 10) {
      screenLog(QXLogLevel::Error, "clientSize is not valid (CGSizeZero)");
      clientSize.width = kFallbackClientWidth;
    }
    screenLog(QXLogLevel::Info, fmt::format("clientSize: {}", QXStringFromSize(clientSize)));
    auto screen = product;
    // Reached when vexaDisplay alone forced the override and the product display is not among the
    // screens.
    if (!screen) {
      screenLog(QXLogLevel::Info, "vexaScreen is nil, are we in App Store TestMode?");
      screen = platform::coregraphics::NSMainScreen();
    }
    screenLog(QXLogLevel::Info, fmt::format("vexaScreen: {}", QXScreenDescription(screen)));
    // Only the client size survives from the caller's selection; its frame and screen are
    // replaced. The caller's object is not modified, as next is just pointed at another one.
    next = QXScreenSelection::fullscreenSelectionForClientSize(clientSize, screen);
  }
  // A side that is not positive would make every mapped point NaN.
  if (!(next->clientSize().width > 0) || !(next->clientSize().height > 0)) {
    // The condition is written as "not greater than zero" so that NaN is refused along with zero
    // and negative sides.
    screenLog(QXLogLevel::Error, fmt::format("[EARLY RETURN] clientSize ({}) is not positive", QXStringFromSize(next->clientSize())));
    return;
  }
  screenLog(aboutLimit, QXLogLevel::Info, [&] { return fmt::format("About to Set SS: {}", describe(next)); });
  // Compares the overridden but not yet adjusted selection with the stored, adjusted one. An equal
  // selection returns here, before its screen is checked for validity.
  if (next->isEqual(*screenSelection_)) {
    screenLog(sameLimit, QXLogLevel::Info, [] { return std::string("[EARLY RETURN] No diff in _screenSelection"); });
    return;
  }
  // A selection naming a display that has since been unplugged is dropped here, and the previous
  // selection stays in force.
  if (!isValid(next->screen())) {
    screenLog(QXLogLevel::Error, fmt::format("[EARLY RETURN] Screen ({}) is not valid", QXScreenDescription(next->screen())));
    return;
  }
  auto safe = next->safeScreenSelection();
  screenLog(safeLimit, QXLogLevel::Info, [&] { return fmt::format("safeSS: {}", describe(safe)); });
  // Runs before the assignment, so whoever is told of the coming change still reads the old
  // selection from the manager.
  selectionWillChange();
  screenSelection_ = std::move(safe);
  // Comes after the store and before the did-change round, so the delegate reads the new selection
  // and has acted on it by the time observers hear of the change.
  if (const auto d = delegate()) d->selectionManagerNewSelectionSetWithSm(*this);
  selectionDidChange();
}

void QXSelectionManager::selectionWillChange() {
  tellObservers(Change::Will);
  if (const auto d = delegate()) d->selectionManagerSelectionWillChangeWithSm(*this);
  center().postNotificationName(std::string(ScreenSelectionWillChangeNotification));
}

void QXSelectionManager::selectionDidChange() {
  tellObservers(Change::Did);
  if (const auto d = delegate()) d->selectionManagerSelectionDidChangeWithSm(*this);
  center().postNotificationName(std::string(ScreenSelectionDidChangeNotification));
}

platform::foundation::NotificationRegistration QXSelectionManager::observeScreenSelection(Observer observer) {
  // Ids only rise, and the map is ordered by id, so observers are called in the order they
  // registered.
  const std::uint64_t id = nextObserver_++;
  observers_->emplace(id, std::move(observer));
  std::weak_ptr<std::map<std::uint64_t, Observer>> table = observers_;
  // A shared_ptr holding null still runs its deleter when the last owner lets go, and that removes
  // the observer. The table is held weakly, so a registration may outlive the manager.
  return platform::foundation::NotificationRegistration(std::shared_ptr<void>(nullptr, [table, id](void*) {
    if (const auto observers = table.lock()) observers->erase(id);
  }));
}

void QXSelectionManager::tellObservers(Change change) const {
  // A copy, so an observer may release its own registration.
  const auto observers = *observers_;
  // Because the round walks the copy, an observer removed during it is still called this time, and
  // one added during it first hears the next change.
  for (const auto& [id, observer] : observers) observer(change);
}

}  // namespace app::selection_manager
