// The one current screen selection of the application and its validated setter: the product
// display's override, the equal-selection early return, the refusal of invalid screens, a
// non-positive client size or a call off the main thread, the repaired copy stored, and the
// announcements (observers of "screenSelection", the delegate, the notifications) around the
// change. Main thread only; the notifications are posted synchronously on it.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string_view>

#include "app/libs/ScreenManagerUI/qx_screen_selection.h"
#include "platform/dispatch/main_queue.h"
#include "platform/foundation/notification_center.h"

namespace app::selection_manager {

using app::screen_manager_ui::QXScreenSelection;

class QXSelectionManager;

// Each operation is optional: the defaults do nothing.
class QXSelectionManagerDelegate {
 public:
  virtual ~QXSelectionManagerDelegate() = default;
  virtual void selectionManagerSelectionWillChangeWithSm(QXSelectionManager&) {}
  virtual void selectionManagerNewSelectionSetWithSm(QXSelectionManager&) {}
  virtual void selectionManagerSelectionDidChangeWithSm(QXSelectionManager&) {}
};

// What the manager asks of the rest of the program; empty fields take the program's own.
struct QXSelectionManagerEnvironment {
  // Whose isMainThread decides where the setter may run (the program's main queue by default).
  std::shared_ptr<platform::dispatch::MainQueue> mainQueue;
  // The default center by default.
  platform::foundation::NotificationCenter* notificationCenter = nullptr;
  // The display id of the product's virtual display; none by default (the program's own manager
  // reads the virtual display registry).
  std::function<std::optional<std::uint32_t>()> productDisplayID;
  // Whether the running application is the display product (the identity predicate by default).
  std::function<bool()> vexaDisplay;
};

class QXSelectionManager {
 public:
  static constexpr std::string_view ScreenSelectionWillChangeNotification =
      "QXSelectionManagerScreenSelectionWillChangeNotification";
  static constexpr std::string_view ScreenSelectionDidChangeNotification =
      "QXSelectionManagerScreenSelectionDidChangeNotification";
  static constexpr std::string_view ScreenSelectionKey = "screenSelection";

  enum class Change { Will, Did };
  using Observer = std::function<void(Change)>;

  // The program's manager, made at the first call (once, from any thread).
  static QXSelectionManager& shared();
  // Starts with the default selection (1024 x 768 on the main screen).
  explicit QXSelectionManager(QXSelectionManagerEnvironment environment = {});

  // Never null.
  const QXScreenSelection::Ptr& screenSelection() const { return screenSelection_; }
  void setScreenSelection(const QXScreenSelection::Ptr& selection);

  // Observers of "screenSelection", then the delegate, then the notification.
  void selectionWillChange();
  void selectionDidChange();

  std::shared_ptr<QXSelectionManagerDelegate> delegate() const { return delegate_.lock(); }
  void setDelegate(std::weak_ptr<QXSelectionManagerDelegate> delegate) { delegate_ = std::move(delegate); }

  // Key-value observation of "screenSelection": told before and after each change, until released.
  [[nodiscard]] platform::foundation::NotificationRegistration observeScreenSelection(Observer observer);

  // The screen of the product's virtual display, none without one.
  std::optional<platform::coregraphics::NSScreen> productScreen() const;

 private:
  bool isMainThread() const;
  platform::foundation::NotificationCenter& center() const;
  void tellObservers(Change change) const;

  QXSelectionManagerEnvironment environment_;
  std::weak_ptr<QXSelectionManagerDelegate> delegate_;
  QXScreenSelection::Ptr screenSelection_;
  std::shared_ptr<std::map<std::uint64_t, Observer>> observers_ = std::make_shared<std::map<std::uint64_t, Observer>>();
  std::uint64_t nextObserver_ = 0;
};

}  // namespace app::selection_manager
