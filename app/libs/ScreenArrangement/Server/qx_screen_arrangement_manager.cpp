/*
 * Keeps the runtime tree's display list and selected index in step with the system, and moves the
 * Vexa display beside another screen on request. Display callbacks are posted to the main queue
 * and lead to updateScreenRuntime, which stores a changed list and then its index. Between host
 * connect and disconnect the index and the selection follow each other: a new selection writes the
 * index, and a new index selects that screen. A move request, also posted, ends mirroring, picks a
 * target, computes an origin with y pointing down and applies it as one display configuration.
 */
#include "app/libs/ScreenArrangement/Server/qx_screen_arrangement_manager.h"

#include <fmt/format.h>

#include <cmath>
#include <filesystem>

#include "app/libs/L10n/Foundation/qx_localized_format.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_screen_system.h"
#include "app/libs/RuntimeSystem_v2/Global/Subsystem/tr_vexa_system.h"
#include "app/libs/RuntimeSystem_v2/Global/tr_global.h"
#include "app/libs/SelectionManager/qx_selection_manager.h"
#include "app/libs/Vexa/VirtualDisplay/vx_virtual_display_registry.h"
#include "framework/Networking/Connectivity/qx_host.h"
#include "platform/workspace/applications.h"

namespace app::screen_arrangement {

namespace cg = platform::coregraphics;
using framework::foundation::QXLogLevel;
using runtime_system::TRRuntimeScreen;
using runtime_system::TRScreensRepository;

namespace {

// Handed to openFile, whose default ignores the path and looks for a desktop entry instead; a
// supplied openFile does receive it.
constexpr const char* kDisplaySettingsFile = "/System/Library/PreferencePanes/Displays.prefPane";

// The desktops' display settings, tried in this order.
constexpr const char* kDisplaySettingsEntries[] = {
    "gnome-display-panel.desktop", "kcm_kscreen.desktop", "xfce-display-settings.desktop",
    "lxqt-config-monitor.desktop", "mate-display-properties.desktop", "arandr.desktop"};

// The search ends at the first entry that exists and whose launch reports true, so a failed launch
// moves on to the next. All names are tried under /usr/local before any under /usr. The error code
// passed to exists keeps an unreadable folder from throwing.
void openDisplaySettings(const framework::foundation::QXLogWriter& log) {
  for (const char* root : {"/usr/local/share/applications", "/usr/share/applications"}) {
    for (const char* entry : kDisplaySettingsEntries) {
      const std::string path = std::string(root) + "/" + entry;
      std::error_code ec;
      if (std::filesystem::exists(path, ec) && platform::workspace::system_applications()->launch(path)) return;
    }
  }
  log.write(QXLogLevel::Info, "No display settings application is installed");
}

// The region moves to `screen` keeping its client size, until the screen manager takes this over.
// A region already on that screen stays as it is: the index this manager writes for the screen
// it is on would otherwise replace the product display's full-screen region with a centred one.
class SelectionScreenManager final : public QXArrangementScreenManager {
 public:
  explicit SelectionScreenManager(selection_manager::QXSelectionManager& selections) : selections_(selections) {}
  void setSelectedScreen(const NSScreen& screen) override {
    const auto& current = selections_.screenSelection();
    if (current->screen() == screen) return;
    auto moved = screen_manager_ui::QXScreenSelection::defaultSelectionForClientSize(current->clientSize(), screen);
    // When no region can be made for that size, the current selection stays.
    if (moved) selections_.setScreenSelection(moved);
  }

 private:
  selection_manager::QXSelectionManager& selections_;
};

double maxX(const cg::Rect& r) { return r.x + r.width; }
double maxY(const cg::Rect& r) { return r.y + r.height; }

std::string describe(const TRScreensRepository& screens) {
  std::string out = "(";
  for (const auto& s : screens) {
    // The text starts as one bracket, so a size above 1 means an entry is already there and a
    // comma is due. Doubled braces print as single ones, giving for example frame={{0, 0}, {1920,
    // 1080}}.
    out += fmt::format("{}<TRRuntimeScreen id={} name={} vendor={} frame={{{{{}, {}}}, {{{}, {}}}}} mirrored={}>",
                       out.size() > 1 ? ", " : "", s->displayID, s->localizedName.value_or("(null)"), s->vendor,
                       s->frame.origin.x, s->frame.origin.y, s->frame.size.width, s->frame.size.height,
                       s->isMirrored ? "YES" : "NO");
  }
  return out + ")";
}

}  // namespace

std::shared_ptr<QXArrangementScreenManager> selectionScreenManager(selection_manager::QXSelectionManager& selections) {
  return std::make_shared<SelectionScreenManager>(selections);
}

// Made and started on first use; initialisation of a local static runs once even if several
// threads arrive together.
std::shared_ptr<QXScreenArrangementManager> QXScreenArrangementManager::sharedManager() {
  static const std::shared_ptr<QXScreenArrangementManager> shared = make({});
  return shared;
}

// Starting is a separate step because weak_from_this is empty until a shared_ptr owns the object.
// Registered from the constructor, the callbacks would hold a weak pointer that never locks.
std::shared_ptr<QXScreenArrangementManager> QXScreenArrangementManager::make(QXScreenArrangementEnvironment environment) {
  auto manager = std::make_shared<QXScreenArrangementManager>(std::move(environment));
  manager->start();
  return manager;
}

// Fills each empty entry of the environment with the system-wide object, so a caller can replace
// just the parts it needs.
QXScreenArrangementManager::QXScreenArrangementManager(QXScreenArrangementEnvironment environment)
    : env_(std::move(environment)), log_(env_.log) {
  if (!env_.mainQueue) env_.mainQueue = platform::dispatch::main_queue();
  if (!env_.displayManager) env_.displayManager = &vexa::VXSystemDisplayManager::sharedInstance();
  if (!env_.tree) env_.tree = &runtime_system::TRGlobal::globalSystem();
  if (!env_.center) env_.center = &platform::foundation::NotificationCenter::defaultCenter();
  if (!env_.reconfiguration) env_.reconfiguration = cg::system_reconfiguration_events();
  if (!env_.displays) env_.displays = cg::screen_display_list();
  if (!env_.screens) env_.screens = [] { return cg::NSScreens(); };
  // An id of 0 stands for no virtual display, and the methods below test for it.
  if (!env_.vexaDisplayID) {
    env_.vexaDisplayID = [] {
      auto current = vexa::VXVirtualDisplayRegistry::shared().currentDisplay();
      return current ? current->displayID() : 0u;
    };
  }
  if (!env_.selectionScreen) {
    env_.selectionScreen = [] { return selection_manager::QXSelectionManager::shared().screenSelection()->screen(); };
  }
  if (!env_.screenManager) env_.screenManager = selectionScreenManager(selection_manager::QXSelectionManager::shared());
  if (!env_.openFile) {
    env_.openFile = [log = log_](const std::string&) { openDisplaySettings(log); };
  }
}

void QXScreenArrangementManager::start() {
  // Weak captures keep the registrations from holding the manager alive. Display callbacks only
  // post their refresh, whereas the two host notifications are handled within the notification
  // call itself.
  std::weak_ptr<QXScreenArrangementManager> weak = weak_from_this();
  reconfiguration_ = env_.reconfiguration->register_callback([weak](cg::DisplayId, std::uint32_t) {
    if (auto self = weak.lock()) self->onMain([](QXScreenArrangementManager& m) { m.updateScreenRuntime(); });
  });
  connected_ = env_.center->addObserverForName(std::string(framework::networking::connectivity::QXHostDidConnectNotification),
                                               [weak](const auto&) {
                                                 if (auto self = weak.lock()) self->hostDidConnect();
                                               });
  disconnected_ = env_.center->addObserverForName(
      std::string(framework::networking::connectivity::QXHostDidDisconnectNotification), [weak](const auto&) {
        if (auto self = weak.lock()) self->hostDidDisconnect();
      });
}

QXScreenArrangementManager::~QXScreenArrangementManager() {
  // Dropped by hand so that the display callback ends before the remaining members are destroyed,
  // whatever order they are declared in.
  reconfiguration_.reset();
  // The key-path observation is held weakly by the node and pruned once this object is gone.
}

// A task whose manager is gone by the time it runs is skipped. While it runs, the locked pointer
// keeps the manager alive.
void QXScreenArrangementManager::onMain(std::function<void(QXScreenArrangementManager&)> task) {
  env_.mainQueue->post([weak = weak_from_this(), task = std::move(task)] {
    if (auto self = weak.lock()) task(*self);
  });
}

void QXScreenArrangementManager::hostDidConnect() {
  // Refreshes first, so that on a first connect the index observer is added only after this call
  // has written its index.
  updateScreenRuntime();
  std::weak_ptr<QXScreenArrangementManager> weak = weak_from_this();
  selectionChanged_ = env_.center->addObserverForName(
      std::string(selection_manager::QXSelectionManager::ScreenSelectionDidChangeNotification), [weak](const auto&) {
        if (auto self = weak.lock()) self->updateSelectedScreenRuntime(false);
      });
  // A second connect without a disconnect replaces the selection observer above but must not add
  // this one again; the flag pairs one add with one remove.
  if (!observingIndex_) {
    env_.tree->screen()->addObserver(shared_from_this(), "selectedScreenIndex");
    observingIndex_ = true;
  }
}

// Ends just the link between selection and index. Display changes go on refreshing the list with
// no host connected.
void QXScreenArrangementManager::hostDidDisconnect() {
  selectionChanged_ = {};
  if (observingIndex_) {
    env_.tree->screen()->removeObserver(shared_from_this(), "selectedScreenIndex");
    observingIndex_ = false;
  }
}

void QXScreenArrangementManager::systemDidChangeKeypath(runtime_system::QXCoreStateSystem& system,
                                                        const std::string& keypath) {
  // Also reached for index changes that this class writes itself. The loop still ends: the default
  // screen manager ignores a region already on that screen, and updateSelectedScreenRuntime does
  // not write an index that is already set.
  if (&system != env_.tree->screen().get() || keypath != "selectedScreenIndex") return;
  if (auto screen = selectedScreen()) env_.screenManager->setSelectedScreen(*screen);
}

// Reduces the hardware vendor number to the tree's few values: Vexa's own, 1 for Apple and 0 for
// the rest.
std::uint32_t QXScreenArrangementManager::vendorForScreen(const vexa::VXSystemDisplay& display) {
  if (display.vendorID() == kVexaVirtualDisplayVendorNumber) return runtime_system::kTRVexaScreenVendor;
  if (display.vendorID() == kAppleDisplayVendorNumber) return 1;
  return 0;
}

void QXScreenArrangementManager::updateScreenRuntime() {
  std::vector<TRScreensRepository::ScreenPtr> list;
  // No answer from the display manager is treated as no displays.
  const auto displays = env_.displayManager->availableDisplays().value_or(std::vector<vexa::VXSystemDisplayPtr>{});
  for (std::size_t i = 0; i < displays.size(); ++i) {
    const auto& d = *displays[i];
    auto screen = std::make_shared<TRRuntimeScreen>();
    // Unnamed displays are numbered by position from 1, so the third in the list gets 3 even if
    // the first two have names.
    screen->localizedName = d.name() ? *d.name()
                                     : QXLocalizedFormat("zoomMove/UnknownDisplayName", static_cast<std::int64_t>(i + 1));
    screen->frame = d.bounds();
    screen->vendor = vendorForScreen(d);
    screen->displayID = static_cast<std::uint32_t>(d.identifier()->integer());
    screen->isMirrored = d.isMirroring();
    list.push_back(std::move(screen));
  }
  auto repository = std::make_shared<TRScreensRepository>(std::move(list));
  const auto node = env_.tree->screen();
  const auto current = node->allScreens();
  // Compares contents, not pointers, so a callback that changed nothing here ends without a log
  // line, a write or a new index.
  if (current && *current == *repository) return;
  log_.write(QXLogLevel::Info, "*** Updating screens: " + describe(*repository));
  // The list has to be stored before the index is updated, because the next call reads it back
  // from the node and the index is a position in it.
  node->setAllScreens(repository);
  updateSelectedScreenRuntime(true);
}

// With preferVexa, used after a list change, the virtual display is chosen if it is among the
// current screens. Without it, or when that display is not found, the screen of the current
// selection decides.
void QXScreenArrangementManager::updateSelectedScreenRuntime(bool preferVexa) {
  std::optional<NSScreen> target;
  if (preferVexa) {
    if (const std::uint32_t id = env_.vexaDisplayID()) {
      for (const auto& s : env_.screens()) {
        if (s.displayID == id) target = s;
      }
    }
  }
  if (!target) target = env_.selectionScreen();
  if (!target) return;
  const auto node = env_.tree->screen();
  const auto screens = node->allScreens();
  if (!screens) return;
  // The index counts positions in the tree's list, which may be ordered differently from the
  // system's screens, so entries are matched by display id. With ids 5, 9 and 12 and a target of
  // 9, the index becomes 1. If no id matches, the old index stays.
  for (std::size_t i = 0; i < screens->count(); ++i) {
    if ((*screens)[i]->displayID != target->displayID) continue;
    if (node->selectedScreenIndex() != static_cast<std::int32_t>(i)) node->setSelectedScreenIndex(static_cast<std::int32_t>(i));
    return;
  }
}

// Finds the live screen with the same display id as the tree's selected entry. The result is empty
// if nothing is selected or that display is no longer among the screens.
std::optional<NSScreen> QXScreenArrangementManager::selectedScreen() const {
  const auto selected = env_.tree->screen()->selectedScreen();
  if (!selected) return std::nullopt;
  for (const auto& s : env_.screens()) {
    if (s.displayID == selected->displayID) return s;
  }
  return std::nullopt;
}

// Converts a frame measured upwards from the bottom left into one measured downwards from the top
// left of the primary screen, the one at 0,0. With a primary height of 1080, a 720 high screen at
// y 1080, directly above it, gets 1080 - 1080 - 720 = -720. If no screen lies at 0,0, the height
// counts as 0.
cg::Rect QXScreenArrangementManager::CGDisplayFrameForScreen(const NSScreen& screen, const std::vector<NSScreen>& screens) {
  double primaryHeight = 0.0;
  for (const auto& s : screens) {
    if (s.frame.x == 0.0 && s.frame.y == 0.0) {
      primaryHeight = s.frame.height;
      break;
    }
  }
  const cg::Rect& f = screen.frame;
  return {f.x, primaryHeight - f.y - f.height, f.width, f.height};
}

// Gives each candidate a reach towards the wanted side and keeps the largest. For left, screens at
// x 0 and -1280 reach 0 and 1280, so the second wins. An unknown direction or an empty candidate
// list gives no result.
std::optional<NSScreen> QXScreenArrangementManager::screenFurthestInDirection(std::uint64_t direction,
                                                                              const std::vector<NSScreen>& candidates,
                                                                              const std::vector<NSScreen>& screens) {
  if (direction > QXDirectionBottom) return std::nullopt;
  std::optional<NSScreen> best;
  double extreme = 0.0;
  for (const auto& c : candidates) {
    const cg::Rect f = CGDisplayFrameForScreen(c, screens);
    // Larger is further: the left and top extremes are negated.
    const double reach = direction == QXDirectionLeft    ? -f.x
                         : direction == QXDirectionRight ? maxX(f)
                         : direction == QXDirectionTop   ? -f.y
                                                         : maxY(f);
    // The first candidate is taken whatever its reach, which can be negative: a lone screen at x
    // 1920 reaches -1920 to the left and would lose to the starting 0. On a tie the earlier one
    // stays.
    if (!best || reach > extreme) {
      best = c;
      extreme = reach;
    }
  }
  return best;
}

// Places v against an edge of t. The direction picks the edge and the alignment the position along
// it; top and leading both mean its start, bottom and trailing its end, and the remaining value
// centres. For t of 1920x1080 at 0,0 and v of 1280x800, right and centred gives x 1920 and y 540 -
// 400 = 140.
std::optional<CGPoint> QXScreenArrangementManager::originBeside(std::uint64_t direction, std::uint64_t alignment,
                                                                const cg::Rect& v, const cg::Rect& t) {
  if (direction > QXDirectionBottom || alignment > QXAlignmentTrailing) return std::nullopt;
  const bool flushStart = alignment == QXAlignmentTop || alignment == QXAlignmentLeading;
  const bool flushEnd = alignment == QXAlignmentBottom || alignment == QXAlignmentTrailing;
  CGPoint p;
  if (direction == QXDirectionLeft || direction == QXDirectionRight) {
    p.x = direction == QXDirectionLeft ? t.x - v.width : maxX(t);
    p.y = flushStart ? t.y : flushEnd ? maxY(t) - v.height : (t.y + t.height * 0.5) - v.height * 0.5;
  } else {
    p.y = direction == QXDirectionTop ? t.y - v.height : maxY(t);
    p.x = flushStart ? t.x : flushEnd ? maxX(t) - v.width : (t.x + t.width * 0.5) - v.width * 0.5;
  }
  // Centring can leave half a pixel. Truncation goes towards zero, so -60.5 becomes -60 and 60.5
  // becomes 60.
  return CGPoint{std::trunc(p.x), std::trunc(p.y)};
}

void QXScreenArrangementManager::didReceiveMoveVexaScreenInDirection(std::uint64_t direction, std::uint64_t alignment) {
  onMain([direction, alignment](QXScreenArrangementManager& m) { m.move(direction, alignment); });
}

void QXScreenArrangementManager::didReceiveDisplaySystemPreferences() {
  onMain([](QXScreenArrangementManager& m) { m.env_.openFile(kDisplaySettingsFile); });
}

// True when there is nothing to undo, either because there is no virtual display or because it is
// not mirroring; otherwise the result of the batch change.
bool QXScreenArrangementManager::disableMirroringIfNeeded() {
  const auto display = env_.displayManager->tessaVirtualDisplay();
  if (!display || !display->isMirroring()) return true;
  const vexa::VXDisplayID id = display->identifier();
  return env_.displayManager->batchChanges(
      [&](vexa::VXSystemDisplayManagerBaseBatchProcessor& p) { return p.mirrorDisplays({id}, nullptr); });
}

void QXScreenArrangementManager::move(std::uint64_t direction, std::uint64_t alignment) {
  if (alignment > QXAlignmentTrailing) {
    log_.write(QXLogLevel::Info, fmt::format("Unknown alignment {}. Not moving Vexa screen", alignment));
    return;
  }
  // Comes before the id and the screens are read, so the frames used below are not taken before
  // the change. The result is not checked, and the move goes on either way.
  disableMirroringIfNeeded();
  const std::uint32_t vexaID = env_.vexaDisplayID();
  const auto screens = env_.screens();
  std::optional<NSScreen> own;
  std::vector<NSScreen> candidates;
  // The virtual display is kept out of the candidates so that it cannot be picked as its own
  // target. With an id of 0 every screen becomes a candidate and the search ends in the error
  // below.
  for (const auto& s : screens) {
    if (vexaID != 0 && s.displayID == vexaID) {
      own = s;
    } else {
      candidates.push_back(s);
    }
  }
  if (!own) {
    log_.write(QXLogLevel::Error, "Couldn't find Vexa display to move");
    return;
  }
  // Empty for an unknown direction as well as when there is no other screen, so both cases end in
  // the same message.
  const auto target = screenFurthestInDirection(direction, candidates, screens);
  if (!target) {
    log_.write(QXLogLevel::Info, "No screen provided. Not moving Vexa screen");
    return;
  }
  if (*target == *own) {
    log_.write(QXLogLevel::Error, "Can't position Vexa relative to itself");
    return;
  }
  const cg::Rect v = CGDisplayFrameForScreen(*own, screens);
  // This has a value whenever it is reached: the alignment was checked at the top, and an unknown
  // direction has already returned for want of a target. Loosening either check would make the
  // dereference below invalid.
  const auto origin = originBeside(direction, alignment, v, CGDisplayFrameForScreen(*target, screens));
  if (origin->x == v.x && origin->y == v.y) {
    log_.write(QXLogLevel::Info, "Vexa frame already in correct position");
    return;
  }
  moveVexaScreenOrigin(*origin);
}

void QXScreenArrangementManager::moveVexaScreenOrigin(CGPoint origin) {
  const std::uint32_t id = env_.vexaDisplayID();
  if (id == 0) {
    log_.write(QXLogLevel::Error, "Can't move vexa, vexa display not found");
    return;
  }
  const auto vexaNode = env_.tree->vexa();
  // Marks the tree as reconfiguring for the length of the change. There is no return before the
  // flag is cleared at the end, so a failure clears it too; an early return added in between would
  // leave it set.
  vexaNode->setReconfiguring(true);
  cg::DisplayList& list = *env_.displays;
  std::int32_t status = list.begin_configuration();
  if (status == cg::kSuccess) {
    status = list.configure_display_origin(id, static_cast<std::int32_t>(origin.x), static_cast<std::int32_t>(origin.y));
    // The change lasts the window-system session (there is no permanent option on X11).
    if (status == cg::kSuccess) status = list.complete_configuration();
    // Reached only after a successful begin, so a failed origin or completion does not leave the
    // configuration open, and a failed begin is not cancelled.
    if (status != cg::kSuccess) list.cancel_configuration();
  }
  if (status != cg::kSuccess) {
    log_.write(QXLogLevel::Error, fmt::format("Error moving Vexa display: {}", status));
  } else {
    log_.write(QXLogLevel::Info, "Successfully moved vexa display!");
  }
  vexaNode->setReconfiguring(false);
}

}  // namespace app::screen_arrangement
